// Ordered dither: every ink amount against one entry of the 128 x 128
// threshold matrix tiled over the page, one bit per dot, then black clears
// the colour dots under it. The matrix row follows the page line, so groups
// and bands continue the tile without a seam; nothing else is kept.
#include <algorithm>
#include <array>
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

// The four ink amounts of a pixel sit in four 16-bit lanes of one word, so
// one addition compares all four with the threshold: amount + 0x7FFF - T
// reaches the lane's top bit exactly when the amount exceeds T. Amounts are
// 10-bit and T at most 1,012, so no lane carries into the next.
constexpr uint64_t kLaneTops = 0x8000800080008000ull;
constexpr std::array<uint64_t, 256> kBias = [] {
    std::array<uint64_t, 256> a{};
    for (uint64_t m = 0; m < 256; ++m) {
        a[m] = 0x7FFF7FFF7FFF7FFFull - 4 * m * 0x0001000100010001ull;
    }
    return a;
}();

// The lanes' bytes (cyan, magenta, yellow, black) into the four rows.
inline void StoreLanes(uint8_t* pAt, int32_t nPitch, uint64_t nBits) {
    pAt[0] = static_cast<uint8_t>(nBits);
    pAt[nPitch] = static_cast<uint8_t>(nBits >> 16);
    pAt[2 * nPitch] = static_cast<uint8_t>(nBits >> 32);
    pAt[3 * nPitch] = static_cast<uint8_t>(nBits >> 48);
}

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
        uint64_t nBits = 0;  // one byte of dots in each 16-bit lane: cyan, magenta, yellow, black
        int32_t j = x0 % 8;
        int32_t x = x0;
        for (int32_t i0 = 0; i0 < nPixelCount; i0 += kInkChunk) {
            const int32_t nCount = std::min(kInkChunk, nPixelCount - i0);
            const InkPixel* pInk = source.Fetch(nStartLine + k, i0, nCount, false, aBuf);
            for (int32_t i = 0; i < nCount; ++i) {
                const uint64_t nInk = pInk[i].nCyan | uint64_t{pInk[i].nMagenta} << 16 |
                                      uint64_t{pInk[i].nYellow} << 32 | uint64_t{pInk[i].nBlack} << 48;
                for (int32_t d = 0; d < t; ++d, ++x) {
                    nBits = (nBits << 1) | (((nInk + kBias[pRow[x & 127]]) & kLaneTops) >> 15);
                    if (++j == 8) {
                        StoreLanes(pCursor++, nPitch, nBits);
                        nBits = 0;
                        j = 0;
                    }
                }
            }
        }
        if (j != 0) {
            StoreLanes(pCursor, nPitch, nBits << (8 - j));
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
