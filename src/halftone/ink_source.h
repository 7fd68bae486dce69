// Where the band kernels get a line's ink amounts: from the band's RGB
// pixels through the colour conversion, or (benchmarks and tests) from ink
// amounts given directly. The kernels take the pixels of a line in chunks,
// converted ahead of the dot loop so that loop runs without calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/halftone_state.h"
#include "base/records.h"
#include "color/color.h"

namespace ztk {

inline constexpr int32_t kInkChunk = 256;  // pixels converted ahead of the dot loop

enum class InkCorrection { kDiffusion, kDither };

// RGB pixels of a band through the colour conversion. The last RGB and its
// ink are remembered for the whole call, starting as white with no ink, so a
// run of equal pixels is converted once and white before the first colour
// never.
template <InkCorrection kCorrection>
class RgbInkSource {
public:
    static constexpr bool kConverts = true;

    RgbInkSource(PrintContext* pContext, const RasterBand* pBand, int32_t nFirstPixel)
        : m_pContext(pContext),
          m_pBand(pBand),
          m_nFirstPixel(nFirstPixel),
          m_bBlackOnly(pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly),
          m_bGrey(pContext->nColorMode == 1) {
        if (m_bGrey) {
            // In mono every step of the conversion and correction depends on
            // the pixel's luminance alone, so the band's 256 possible inks are
            // worked out once, from the grey pixel of each luminance.
            for (int32_t nLum = 0; nLum < 256; ++nLum) {
                const uint8_t aGrey[3] = {static_cast<uint8_t>(nLum), static_cast<uint8_t>(nLum),
                                          static_cast<uint8_t>(nLum)};
                m_aGreyInk[nLum] = ConvertOne(aGrey);
            }
        }
    }

    // Pixels nFirstPixel + i .. + nCount - 1 of band line nLine into pBuf,
    // converted in the order the pass meets them.
    const InkPixel* Fetch(int32_t nLine, int32_t i, int32_t nCount, bool bReverse, InkPixel* pBuf) {
        const uint8_t* pLine = m_pBand->pData + static_cast<std::ptrdiff_t>(nLine) * m_pBand->nBytesPerLine +
                               static_cast<std::ptrdiff_t>(m_nFirstPixel + i) * 3;
        if (!m_bGrey) {
            // Colour: the whole run at once. Every pixel's ink is its own
            // conversion, as the remembered colour would give, except white
            // before the call's first colour, which stays without ink.
            int32_t nFrom = 0;
            int32_t nTo = nCount;
            if (!m_bSeenColour) {
                const int32_t nWhite = ClearLeadingWhite(pLine, nCount, bReverse, pBuf);
                (bReverse ? nTo : nFrom) = bReverse ? nCount - nWhite : nWhite;
            }
            if (nFrom < nTo) {
                ConvertRowToInk(pLine + 3 * nFrom, nTo - nFrom, pBuf + nFrom,
                                kCorrection == InkCorrection::kDiffusion ? RowCorrection::kDiffusion
                                                                         : RowCorrection::kDither,
                                m_pContext);
            }
            return pBuf;
        }
        if (bReverse) {
            for (int32_t k = nCount - 1; k >= 0; --k) {
                pBuf[k] = Convert(pLine + 3 * k);
            }
        } else {
            for (int32_t k = 0; k < nCount; ++k) {
                pBuf[k] = Convert(pLine + 3 * k);
            }
        }
        return pBuf;
    }

private:
    InkPixel Convert(const uint8_t* pRgb) {
        if (pRgb[0] != m_aRgb[0] || pRgb[1] != m_aRgb[1] || pRgb[2] != m_aRgb[2]) {
            if (m_bGrey) {
                m_ink = m_aGreyInk[(30 * pRgb[0] + 59 * pRgb[1] + 11 * pRgb[2]) / 100];
            } else {
                m_ink = ConvertOne(pRgb);
            }
            std::memcpy(m_aRgb, pRgb, 3);
        }
        return m_ink;
    }

    // White pixels met before the first colour of the call print no ink and
    // are not converted. The number of them, in the order the pass meets them.
    int32_t ClearLeadingWhite(const uint8_t* pLine, int32_t nCount, bool bReverse, InkPixel* pBuf) {
        for (int32_t j = 0; j < nCount; ++j) {
            const int32_t k = bReverse ? nCount - 1 - j : j;
            const uint8_t* pRgb = pLine + 3 * k;
            if (pRgb[0] != 255 || pRgb[1] != 255 || pRgb[2] != 255) {
                m_bSeenColour = true;
                return j;
            }
            pBuf[k] = InkPixel{0, 0, 0, 0};
        }
        return nCount;
    }

    InkPixel ConvertOne(const uint8_t* pRgb) {
        InkPixel raw{};
        InkPixel ink{};
        ConvertRgbToInk(pRgb, &raw, m_pContext);
        if (m_bBlackOnly) {
            const uint16_t* pMono = reinterpret_cast<const uint16_t*>(m_pContext->pMonoInk);
            ink = InkPixel{0, 0, 0, pMono[raw.nBlack & 0xFF]};
        } else if constexpr (kCorrection == InkCorrection::kDiffusion) {
            CorrectInkDiffusion(&raw, &ink, m_pContext);
        } else {
            CorrectInkDither(&raw, &ink, m_pContext);
        }
        return ink;
    }

    PrintContext* m_pContext;
    const RasterBand* m_pBand;
    int32_t m_nFirstPixel;
    bool m_bBlackOnly;
    bool m_bGrey;
    bool m_bSeenColour = false;
    uint8_t m_aRgb[3] = {255, 255, 255};
    InkPixel m_ink{0, 0, 0, 0};
    InkPixel m_aGreyInk[256];
};

// Ink amounts given as nLines rows of nPixelCount, the first row for the
// call's first line.
class GivenInkSource {
public:
    static constexpr bool kConverts = false;

    GivenInkSource(const InkPixel* pInk, int32_t nStartLine, int32_t nPixelCount)
        : m_pInk(pInk), m_nStartLine(nStartLine), m_nPixelCount(nPixelCount) {}

    const InkPixel* Fetch(int32_t nLine, int32_t i, int32_t, bool, InkPixel*) const {
        return m_pInk + static_cast<std::ptrdiff_t>(nLine - m_nStartLine) * m_nPixelCount + i;
    }

private:
    const InkPixel* m_pInk;
    int32_t m_nStartLine;
    int32_t m_nPixelCount;
};

// The two passes over each input line of the 1200-dpi kernels read the same
// pixels: the first converts the whole line, the second reads it back. A run
// longer than the widest plane row is converted by each pass.
inline constexpr int32_t kLineCachePixels = 6176;

template <class Source>
class LineInkCache {
public:
    static constexpr bool kConverts = false;

    LineInkCache(Source& source, int32_t nPixelCount) : m_source(source), m_nPixelCount(nPixelCount) {}

    const InkPixel* Fetch(int32_t nLine, int32_t i, int32_t nCount, bool bReverse, InkPixel* pBuf) {
        if (m_nPixelCount > kLineCachePixels) {
            return m_source.Fetch(nLine, i, nCount, bReverse, pBuf);
        }
        if (!m_bHeld || nLine != m_nLine) {
            m_source.Fetch(nLine, 0, m_nPixelCount, bReverse, m_aInk);
            m_nLine = nLine;
            m_bHeld = true;
        }
        return m_aInk + i;
    }

private:
    Source& m_source;
    int32_t m_nPixelCount;
    int32_t m_nLine = 0;
    bool m_bHeld = false;
    InkPixel m_aInk[kLineCachePixels];
};

}  // namespace ztk
