// Pixel colour conversion: one RGB pixel through the adjustment tables and
// tetrahedral interpolation in the job's grid into four 10-bit ink amounts,
// then the ink curves and the total-ink limit. It runs for every pixel the
// halftone kernels print, so it is table look-ups and integer arithmetic
// only: the four inks travel as one 64-bit word of 16-bit amounts, the
// interpolation runs the four inks side by side in SSE2 lanes (plain code
// elsewhere), and the division by the weight sum is an exact reciprocal
// multiply. The row form reads the context once and chooses its loop once
// per call.
#include "color/color.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/halftone_state.h"
#include "color/adjust_curves.h"
#include "color/color_convert.h"

namespace ztk {
namespace {

constexpr int32_t kWhiteNode = ((16 * 17 + 16) * 17 + 16) * 4;

// Four 16-bit ink amounts, cyan in the low bits, black in the high bits:
// the memory order of InkPixel on a little-endian machine.
using InkWord = uint64_t;

// Four amounts in a row: a grid node, or amounts worked out one by one.
InkWord LoadNode(const uint16_t* pNode) {
    InkWord n;
    std::memcpy(&n, pNode, sizeof n);
    return n;
}

uint32_t Ink(InkWord n, int32_t i) { return static_cast<uint32_t>(n >> (16 * i)) & 0xFFFFu; }

InkWord PackInks(uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
    return InkWord{c} | InkWord{m} << 16 | InkWord{y} << 32 | InkWord{k} << 48;
}

// InkPixel is the four amounts in that order, so on this little-endian
// machine its bytes are the word's.
static_assert(std::endian::native == std::endian::little && sizeof(InkPixel) == sizeof(InkWord));

void StoreInks(InkWord n, InkPixel* pOut) { std::memcpy(pOut, &n, sizeof n); }

InkWord LoadInks(const InkPixel* pIn) {
    InkWord n;
    std::memcpy(&n, pIn, sizeof n);
    return n;
}

// The weighted sum of the four corners of the cell's tetrahedron divided
// by the weight sum, for the four inks at once.
[[gnu::always_inline]] inline InkWord InterpolateCell(const uint16_t* pCell, const InterpStep& s) {
#if defined(__SSE2__)
    auto Load = [](const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const __m128i c01 = _mm_unpacklo_epi64(Load(pCell), Load(pCell + s.nOffset1));
    const __m128i c23 = _mm_unpacklo_epi64(Load(pCell + s.nOffset2), Load(pCell + kCellLastNode));
    __m128i w = Load(s.aWeight);
    w = _mm_unpacklo_epi16(w, w);
    const __m128i w01 = _mm_unpacklo_epi32(w, w);  // each corner's weight in its four ink lanes
    const __m128i w23 = _mm_unpackhi_epi32(w, w);
    // Full 32-bit products of 16-bit amounts and weights, summed per ink
    // (at most 65,535 x 43,690 in all, so no lane overflows).
    const __m128i lo01 = _mm_mullo_epi16(c01, w01), hi01 = _mm_mulhi_epu16(c01, w01);
    const __m128i lo23 = _mm_mullo_epi16(c23, w23), hi23 = _mm_mulhi_epu16(c23, w23);
    const __m128i acc = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo01, hi01), _mm_unpackhi_epi16(lo01, hi01)),
                                      _mm_add_epi32(_mm_unpacklo_epi16(lo23, hi23), _mm_unpackhi_epi16(lo23, hi23)));
    const __m128i recip = _mm_set1_epi32(static_cast<int32_t>(s.nRecip));
    const __m128i q02 = _mm_srli_epi64(_mm_mul_epu32(acc, recip), kRecipShift);  // cyan, yellow
    const __m128i q13 = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(acc, 32), recip), kRecipShift);
    const __m128i q = _mm_or_si128(q02, _mm_slli_epi64(q13, 16));
    return static_cast<InkWord>(_mm_cvtsi128_si64(_mm_shuffle_epi32(q, 0x08)));
#else
    // Two inks per 64-bit word: cyan and yellow in the even 16-bit lanes
    // of a node, magenta and black in the odd ones, each summed in a
    // 32-bit lane.
    const uint16_t* aCorner[4] = {pCell, pCell + s.nOffset1, pCell + s.nOffset2, pCell + kCellLastNode};
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
    uint64_t nEven = 0, nOdd = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const uint64_t nNode = LoadNode(aCorner[k]);
        const uint64_t w = s.aWeight[k];
        nEven += (nNode & kLanes) * w;
        nOdd += ((nNode >> 16) & kLanes) * w;
    }
    const uint64_t nRecip = s.nRecip;
    return PackInks(static_cast<uint32_t>(((nEven & 0xFFFFFFFFu) * nRecip) >> kRecipShift),
                    static_cast<uint32_t>(((nOdd & 0xFFFFFFFFu) * nRecip) >> kRecipShift),
                    static_cast<uint32_t>(((nEven >> 32) * nRecip) >> kRecipShift),
                    static_cast<uint32_t>(((nOdd >> 32) * nRecip) >> kRecipShift));
#endif
}

// What the conversion and the corrections read from the context, read once.
struct ConvertTables {
    const uint8_t* pAdjust;
    const uint16_t* pLut;
    const uint16_t* pCurve;
    const int16_t* pOffset;
    uint32_t nLimit;
    bool bBalance;  // dither: neutral greys get equal colour inks
};

[[gnu::always_inline]] inline ConvertTables TablesOf(const PrintContext* pContext) {
    return {pContext->pAdjustTables, reinterpret_cast<const uint16_t*>(pContext->pColorLut),
            reinterpret_cast<const uint16_t*>(pContext->pInkCurve),
            reinterpret_cast<const int16_t*>(pContext->pInkOffset), pContext->nInkLimit,
            pContext->nHalftoneMethod == 1};
}

int32_t Luminance(const uint8_t* pRgb) { return (30 * pRgb[0] + 59 * pRgb[1] + 11 * pRgb[2]) / 100; }

[[gnu::always_inline]] inline InkWord BlackOnlyLevel(const uint8_t* pRgb, const uint8_t* pAdjust) {
    const int32_t nLum = Luminance(pRgb);
    const uint32_t nLevel = nLum == 255 ? 0u : pAdjust[kAdjustGrey * kAdjustSlotSize + 255 - nLum];
    return nLevel * 0x0001000100010001ull;
}

// The darkness index of adjusted channels whose largest is nMax: the
// product above 1,019 occurs only for nMax 0.
int32_t DarknessOf(int32_t nMax) { return nMax == 0 ? 1023 : (255 - nMax) * 4; }

// Adjusted channels r, g, b into ink amounts; also the largest of them,
// which gives the darkness index.
[[gnu::always_inline]] inline InkWord ConvertAdjusted(int32_t r, int32_t g, int32_t b, const ConvertTables& t,
                                                      int32_t* pMax) {
    int32_t nMax = r > g ? r : g;
    *pMax = nMax > b ? nMax : b;

    const int32_t nSum = r + g + b;
    if (nSum == 0) {
        return LoadNode(t.pLut);
    }
    if (nSum == 765) {
        return LoadNode(t.pLut + kWhiteNode);
    }
    const uint32_t nAxis = kAxisWords[static_cast<size_t>(r)] + kAxisWords[static_cast<size_t>(256 + g)] +
                           kAxisWords[static_cast<size_t>(512 + b)];
    InkWord n = InterpolateCell(t.pLut + (nAxis & 0xFFFFu), kInterpSteps[nAxis >> 16]);
    if (t.bBalance && r == g && g == b) {
        const uint32_t c = Ink(n, 0);
        const uint32_t k = Ink(n, 3);
        n = PackInks(c, c, c, k < c ? c : k);
    }
    return n;
}

// bWhiteTest false: the tables map 255 to 255 in every channel, so white
// needs no test of its own.
template <bool bWhiteTest = true>
[[gnu::always_inline]] inline InkWord ConvertColor(const uint8_t* pRgb, const ConvertTables& t, int32_t* pMax) {
    if (bWhiteTest && (pRgb[0] & pRgb[1] & pRgb[2]) == 255) {
        return ConvertAdjusted(255, 255, 255, t, pMax);
    }
    const uint8_t* pA = t.pAdjust;
    return ConvertAdjusted(pA[kAdjustRed * kAdjustSlotSize + pRgb[0]], pA[kAdjustGreen * kAdjustSlotSize + pRgb[1]],
                           pA[kAdjustBlue * kAdjustSlotSize + pRgb[2]], t, pMax);
}

[[gnu::always_inline]] inline InkWord ConvertMono(const uint8_t* pRgb, const ConvertTables& t, int32_t* pMax) {
    const int32_t nLum = Luminance(pRgb);
    return ConvertAdjusted(nLum, nLum, nLum, t, pMax);
}

// Colour inks scaled so that they and black fit the limit; black keeps its
// amount unless it alone reaches the limit.
uint32_t LimitScale(uint32_t nLimit, uint32_t nBlack, uint32_t nTotal) {
    return ((nLimit - nBlack) * 256u) / (nTotal - nBlack);
}

// The four inks' darkness offsets at index d, as 16-bit lanes.
InkWord OffsetsAt(const int16_t* pOffsetTable, int32_t d) {
    const uint16_t* pOffset = reinterpret_cast<const uint16_t*>(pOffsetTable) + d;
    return PackInks(pOffset[0], pOffset[kInkTableEntries], pOffset[2 * kInkTableEntries],
                    pOffset[3 * kInkTableEntries]);
}

[[gnu::always_inline]] inline InkWord CorrectDiffusion(InkWord nIn, InkWord nOffset, const ConvertTables& t) {
    // The four signed 16-bit sums at once, each wrapping in its own lane;
    // a lane with any of its top six bits set lies outside 0..1023.
    constexpr InkWord kLow15 = 0x7FFF7FFF7FFF7FFFull;
    InkWord nSum = ((nIn & kLow15) + (nOffset & kLow15)) ^ ((nIn ^ nOffset) & ~kLow15);
    if (nSum & 0xFC00FC00FC00FC00ull) [[unlikely]] {
        uint16_t aSum[4];
        std::memcpy(aSum, &nSum, sizeof aSum);
        for (uint16_t& a : aSum) {
            a = static_cast<int16_t>(a) < 0 ? 0 : a > 1023 ? 1023 : a;
        }
        nSum = LoadNode(aSum);
    }
    uint16_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = t.pCurve[i * kInkTableEntries + Ink(nSum, i)];
    }
    const uint32_t nTotal = uint32_t{v[0]} + v[1] + v[2] + v[3];
    if (nTotal <= t.nLimit) [[likely]] {
        return LoadNode(v);
    }
    if (v[3] >= t.nLimit) {
        return InkWord{t.nLimit} << 48;
    }
    const uint32_t nScale = LimitScale(t.nLimit, v[3], nTotal);
    for (int32_t i = 0; i < 3; ++i) {
        v[i] = static_cast<uint16_t>((v[i] * nScale) >> 8);
    }
    return LoadNode(v);
}

[[gnu::always_inline]] inline InkWord CorrectDither(InkWord nIn, const ConvertTables& t) {
    uint16_t aIn[4];
    std::memcpy(aIn, &nIn, sizeof aIn);
    uint16_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = t.pCurve[i * kInkTableEntries + aIn[i]];
    }
    const uint32_t k = v[3];
    uint32_t u[3];
    for (int32_t i = 0; i < 3; ++i) {
        u[i] = v[i] > k ? v[i] : k;
    }
    const uint32_t nTotal = u[0] + u[1] + u[2] - 2 * k;
    if (nTotal > t.nLimit) {
        if (k >= t.nLimit) {
            return InkWord{t.nLimit} << 48;
        }
        const uint32_t nScale = LimitScale(t.nLimit, k, nTotal);
        for (int32_t i = 0; i < 3; ++i) {
            u[i] = k + (((u[i] - k) * nScale) >> 8);
        }
    }
    const uint16_t aOut[4] = {static_cast<uint16_t>(u[0]), static_cast<uint16_t>(u[1]), static_cast<uint16_t>(u[2]),
                              static_cast<uint16_t>(k)};
    return LoadNode(aOut);
}

enum class PixelPath { kColor, kColorKeepingWhite, kMono, kBlackOnly };

template <PixelPath kPath, RowCorrection kCorrection>
void ConvertRow(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, PrintContext* pContext) {
    const ConvertTables t = TablesOf(pContext);
    auto Convert = [&t](const uint8_t* p, int32_t* pMax) {
        if constexpr (kPath == PixelPath::kColor) {
            return ConvertColor(p, t, pMax);
        } else if constexpr (kPath == PixelPath::kColorKeepingWhite) {
            return ConvertColor<false>(p, t, pMax);
        } else {
            return ConvertMono(p, t, pMax);
        }
    };
    // The darkness offsets by the largest adjusted channel, which decides
    // the darkness index.
    InkWord aOffset[256];
    if constexpr (kCorrection == RowCorrection::kDiffusion) {
        for (int32_t m = 0; m < 256; ++m) {
            aOffset[m] = OffsetsAt(t.pOffset, DarknessOf(m));
        }
    }
    for (int32_t i = 0; i < nPixels; ++i, pRgb += 3) {
        InkWord n;
        if constexpr (kPath == PixelPath::kBlackOnly) {
            n = BlackOnlyLevel(pRgb, t.pAdjust);
        } else {
            int32_t nMax;
            n = Convert(pRgb, &nMax);
            if constexpr (kCorrection == RowCorrection::kDiffusion) {
                n = CorrectDiffusion(n, aOffset[nMax], t);
            } else if constexpr (kCorrection == RowCorrection::kDither) {
                n = CorrectDither(n, t);
            }
        }
        StoreInks(n, pOut + i);
    }
    // Only the diffusion correction reads the darkness of each pixel; the
    // context keeps the last one, as after the per-pixel conversion.
    if (kPath != PixelPath::kBlackOnly && nPixels > 0) {
        int32_t nMax;
        Convert(pRgb - 3, &nMax);
        pContext->nDarkness = static_cast<int16_t>(DarknessOf(nMax));
    }
}

template <PixelPath kPath>
void ConvertRowPath(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, RowCorrection eCorrection,
                    PrintContext* pContext) {
    switch (eCorrection) {
        case RowCorrection::kNone: ConvertRow<kPath, RowCorrection::kNone>(pRgb, nPixels, pOut, pContext); break;
        case RowCorrection::kDiffusion:
            ConvertRow<kPath, RowCorrection::kDiffusion>(pRgb, nPixels, pOut, pContext);
            break;
        case RowCorrection::kDither: ConvertRow<kPath, RowCorrection::kDither>(pRgb, nPixels, pOut, pContext); break;
    }
}

}  // namespace

void ConvertRgbToInk(const uint8_t* pRgb, InkPixel* pOut, PrintContext* pContext) {
    const ConvertTables t = TablesOf(pContext);
    int32_t nMax;
    InkWord n;
    if (pContext->nColorMode == 1) {
        if (pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
            StoreInks(BlackOnlyLevel(pRgb, t.pAdjust), pOut);
            return;
        }
        n = ConvertMono(pRgb, t, &nMax);
    } else {
        n = ConvertColor(pRgb, t, &nMax);
    }
    pContext->nDarkness = static_cast<int16_t>(DarknessOf(nMax));
    StoreInks(n, pOut);
}

void CorrectInkDiffusion(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext) {
    const ConvertTables t = TablesOf(pContext);
    StoreInks(CorrectDiffusion(LoadInks(pIn), OffsetsAt(t.pOffset, pContext->nDarkness), t), pOut);
}

void CorrectInkDither(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext) {
    StoreInks(CorrectDither(LoadInks(pIn), TablesOf(pContext)), pOut);
}

void ConvertRowToInk(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, RowCorrection eCorrection,
                     PrintContext* pContext) {
    const uint8_t* pA = pContext->pAdjustTables;
    if (pContext->nColorMode != 1) {
        if ((pA[kAdjustRed * kAdjustSlotSize + 255] & pA[kAdjustGreen * kAdjustSlotSize + 255] &
             pA[kAdjustBlue * kAdjustSlotSize + 255]) == 255) {
            ConvertRowPath<PixelPath::kColorKeepingWhite>(pRgb, nPixels, pOut, eCorrection, pContext);
        } else {
            ConvertRowPath<PixelPath::kColor>(pRgb, nPixels, pOut, eCorrection, pContext);
        }
    } else if (pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
        ConvertRow<PixelPath::kBlackOnly, RowCorrection::kNone>(pRgb, nPixels, pOut, pContext);
    } else {
        ConvertRowPath<PixelPath::kMono>(pRgb, nPixels, pOut, eCorrection, pContext);
    }
}

}  // namespace ztk
