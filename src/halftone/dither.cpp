// Ordered dither: every ink amount against one entry of the 128 x 128
// threshold matrix tiled over the page, one bit per dot, then black clears
// the colour dots under it. The matrix row follows the page line, so groups
// and bands continue the tile without a seam; nothing else is kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/halftone_state.h"
#include "base/records.h"
#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/halftone_tables.h"
#include "halftone/ink_source.h"

namespace ztk {
namespace {

template <class Source>
int32_t Dither(PrintContext* pContext, Source& source, int32_t nStartLine, int32_t nLines,
               int32_t nFirstPixel, int32_t nPixelCount) {
    nPixelCount = std::max(nPixelCount, int32_t{0});
    const int32_t t = static_cast<int32_t>(pContext->nDotRepeat);
    const int32_t nPitch = pContext->nPlanePitch;
    const int32_t x0 = nFirstPixel * t;
    const int32_t x1 = (nFirstPixel + nPixelCount) * t - 1;
    const int32_t nBytes = (x1 - x0 + 1 + x0 % 8 + 7) / 8;
    int32_t r = (pContext->nBandIndex * pContext->nBandHeight + nStartLine) % 128;
    int32_t nResult = 0;
    InkPixel aBuf[kInkChunk];
    for (int32_t k = 0; k < nLines; ++k) {
        uint8_t* pLine = pContext->pPlaneBuffer + static_cast<std::ptrdiff_t>(k) * 4 * nPitch;
        uint8_t* pCursor = pLine + x0 / 8;
        const uint8_t* pRow = kDitherMatrix[static_cast<size_t>(r)].data();
        uint32_t nC = 0;
        uint32_t nM = 0;
        uint32_t nY = 0;
        uint32_t nK = 0;
        int32_t j = x0 % 8;
        int32_t x = x0;
        for (int32_t i0 = 0; i0 < nPixelCount; i0 += kInkChunk) {
            const int32_t nCount = std::min(kInkChunk, nPixelCount - i0);
            const InkPixel* pInk = source.Fetch(nStartLine + k, i0, nCount, false, aBuf);
            for (int32_t i = 0; i < nCount; ++i) {
                const InkPixel ink = pInk[i];
                for (int32_t d = 0; d < t; ++d, ++x) {
                    const uint32_t nThreshold = 4u * pRow[x & 127];
                    nC = (nC << 1) | (ink.nCyan > nThreshold ? 1u : 0u);
                    nM = (nM << 1) | (ink.nMagenta > nThreshold ? 1u : 0u);
                    nY = (nY << 1) | (ink.nYellow > nThreshold ? 1u : 0u);
                    nK = (nK << 1) | (ink.nBlack > nThreshold ? 1u : 0u);
                    if (++j == 8) {
                        pCursor[0] = static_cast<uint8_t>(nC);
                        pCursor[nPitch] = static_cast<uint8_t>(nM);
                        pCursor[2 * nPitch] = static_cast<uint8_t>(nY);
                        pCursor[3 * nPitch] = static_cast<uint8_t>(nK);
                        ++pCursor;
                        j = 0;
                    }
                }
            }
        }
        if (j != 0) {
            const int nShift = 8 - j;
            pCursor[0] = static_cast<uint8_t>(nC << nShift);
            pCursor[nPitch] = static_cast<uint8_t>(nM << nShift);
            pCursor[2 * nPitch] = static_cast<uint8_t>(nY << nShift);
            pCursor[3 * nPitch] = static_cast<uint8_t>(nK << nShift);
        }
        // Black prints alone: its dots clear the colour dots under them.
        uint8_t* pByte = pLine + x0 / 8;
        for (int32_t b = 0; b < nBytes; ++b, ++pByte) {
            const uint8_t nBlack = pByte[3 * nPitch];
            nResult |= pByte[0] | pByte[nPitch] | pByte[2 * nPitch] | nBlack;
            pByte[0] = static_cast<uint8_t>(pByte[0] & ~nBlack);
            pByte[nPitch] = static_cast<uint8_t>(pByte[nPitch] & ~nBlack);
            pByte[2 * nPitch] = static_cast<uint8_t>(pByte[2 * nPitch] & ~nBlack);
        }
        r = (r + 1) % 128;
    }
    return nResult;
}

}  // namespace

int32_t DitherBand(PrintContext* pContext, int32_t nStartLine, int32_t, RasterBand* pBand,
                   int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    RgbInkSource<InkCorrection::kDither> source(pContext, pBand, nFirstPixel);
    return Dither(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

int32_t DitherInk(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                  int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    GivenInkSource source(pInk, nStartLine, nPixelCount);
    return Dither(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

}  // namespace ztk
