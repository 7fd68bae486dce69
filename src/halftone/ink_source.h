// Where the band kernels get a line's ink amounts: from the band's RGB
// pixels through the colour conversion, or (benchmarks and tests) from ink
// amounts given directly. The kernels take the pixels of a line in chunks,
// converted ahead of the dot loop so that loop runs without calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/halftone_state.h"
#include "base/records.h"
#include "color/color.h"

namespace ztk {

inline constexpr int32_t kInkChunk = 256;  // pixels converted ahead of the dot loop

enum class InkCorrection { kDiffusion, kDither };

// RGB pixels of a band through the colour conversion. Every pixel gets the
// ink of its own conversion, which is what remembering the last colour of
// the call gives, except white met before the call's first colour: that one
// starts remembered, with no ink, and is never converted.
template <InkCorrection kCorrection>
class RgbInkSource {
public:
    static constexpr bool kConverts = true;

    RgbInkSource(PrintContext* pContext, const RasterBand* pBand, int32_t nFirstPixel)
        : m_pContext(pContext),
          m_pBand(pBand),
          m_nFirstPixel(nFirstPixel),
          m_bGrey(pContext->nColorMode == 1) {
        if (m_bGrey) {
            // In mono every step of the conversion and correction depends on
            // the pixel's luminance alone, so the band's 256 possible inks are
            // worked out once, from the grey pixel of each luminance.
            const bool bBlackOnly = pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly;
            for (int32_t nLum = 0; nLum < 256; ++nLum) {
                const uint8_t aGrey[3] = {static_cast<uint8_t>(nLum), static_cast<uint8_t>(nLum),
                                          static_cast<uint8_t>(nLum)};
                m_aGreyInk[nLum] = ConvertGrey(aGrey, bBlackOnly);
            }
        }
    }

    // Pixels nFirstPixel + i .. + nCount - 1 of band line nLine into pBuf;
    // bReverse: the pass meets them from the last to the first.
    const InkPixel* Fetch(int32_t nLine, int32_t i, int32_t nCount, bool bReverse, InkPixel* pBuf) {
        const uint8_t* pLine = m_pBand->pData + static_cast<std::ptrdiff_t>(nLine) * m_pBand->nBytesPerLine +
                               static_cast<std::ptrdiff_t>(m_nFirstPixel + i) * 3;
        int32_t nFrom = 0;
        int32_t nTo = nCount;
        if (!m_bSeenColour) {
            const int32_t nWhite = ClearLeadingWhite(pLine, nCount, bReverse, pBuf);
            (bReverse ? nTo : nFrom) = bReverse ? nCount - nWhite : nWhite;
        }
        if (m_bGrey) {
            for (int32_t k = nFrom; k < nTo; ++k) {
                const uint8_t* pRgb = pLine + 3 * k;
                pBuf[k] = m_aGreyInk[(30 * pRgb[0] + 59 * pRgb[1] + 11 * pRgb[2]) / 100];
            }
        } else if (nFrom < nTo) {
            if (!m_bPrepared) {
                // At the first colour, so that a white band reads no table.
                PrepareRowConversion(m_pContext,
                                     kCorrection == InkCorrection::kDiffusion ? RowCorrection::kDiffusion
                                                                              : RowCorrection::kDither,
                                     &m_conversion);
                m_bPrepared = true;
            }
            ConvertRowToInk(m_conversion, pLine + 3 * nFrom, nTo - nFrom, pBuf + nFrom, m_pContext);
        }
        return pBuf;
    }

private:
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

    // Black-only printing takes black from the mono table and no correction.
    InkPixel ConvertGrey(const uint8_t* pRgb, bool bBlackOnly) {
        InkPixel raw{};
        InkPixel ink{};
        ConvertRgbToInk(pRgb, &raw, m_pContext);
        if (bBlackOnly) {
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
    bool m_bGrey;
    bool m_bSeenColour = false;
    bool m_bPrepared = false;
    InkPixel m_aGreyInk[256];     // mono
    RowConversion m_conversion;  // colour, from the band's first colour on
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
