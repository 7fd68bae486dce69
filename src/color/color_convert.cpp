// Pixel colour conversion: one RGB pixel through the adjustment tables and
// tetrahedral interpolation in the job's grid into four 10-bit ink amounts,
// then the ink curves and the total-ink limit. It runs for every pixel the
// halftone kernels print, so it is table look-ups and integer arithmetic
// only: the four inks travel as one 64-bit word of 16-bit amounts, the
// interpolation runs the four inks side by side in SSE2 lanes (plain code
// elsewhere), and the division by the weight sum is an exact reciprocal
// multiply. The row form, which the halftone kernels use, reads tables
// prepared once per band, chooses its loop once per call, and corrects
// eight pixels a register without a branch on the pixel.
#include "color/color.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/halftone_state.h"
#include "base/processor.h"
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
    // Two corners a register: one in the low half, the other loaded into
    // the high half (the intrinsic's pointer type is double; it moves the
    // bytes as they are).
    auto Load2 = [](const uint16_t* pLow, const uint16_t* pHigh) {
        const __m128i nLow = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pLow));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(nLow), reinterpret_cast<const double*>(pHigh)));
    };
    const __m128i c01 = Load2(pCell, pCell + s.nOffset1);
    const __m128i c23 = Load2(pCell + s.nOffset2, pCell + kCellLastNode);
    __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.aWeight));
    w = _mm_unpacklo_epi16(w, w);
    const __m128i w01 = _mm_shuffle_epi32(w, 0x50);  // each corner's weight in its four ink lanes
    const __m128i w23 = _mm_shuffle_epi32(w, 0xFA);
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

// An input byte's word for a channel: the axis word of its adjusted value
// in the low half and the adjusted value in the high half, so that the
// three channels' words add up to the axis word and the channel sum.
constexpr uint64_t ChannelWord(int32_t nChannel, uint32_t nAdjusted) {
    return kAxisWords[static_cast<size_t>(nChannel * 256) + nAdjusted] | uint64_t{nAdjusted} << 32;
}

// The three channels' words, added, into ink amounts; bNeutral: the three
// adjusted channels are equal.
[[gnu::always_inline]] inline InkWord ConvertChannelWords(uint64_t nWords, bool bNeutral, const uint16_t* pLut,
                                                          bool bBalance) {
    const uint32_t nSum = static_cast<uint32_t>(nWords >> 32);
    if (nSum == 0) {
        return LoadNode(pLut);
    }
    if (nSum == 765) {
        return LoadNode(pLut + kWhiteNode);
    }
    const uint32_t nAxis = static_cast<uint32_t>(nWords);
    InkWord n = InterpolateCell(pLut + (nAxis & 0xFFFFu), kInterpSteps[nAxis >> 16]);
    if (bBalance && bNeutral) {
        const uint32_t c = Ink(n, 0);
        const uint32_t k = Ink(n, 3);
        n = PackInks(c, c, c, k < c ? c : k);
    }
    return n;
}

// Adjusted channels r, g, b into ink amounts; also the largest of them,
// which gives the darkness index.
[[gnu::always_inline]] inline InkWord ConvertAdjusted(int32_t r, int32_t g, int32_t b, const ConvertTables& t,
                                                      int32_t* pMax) {
    int32_t nMax = r > g ? r : g;
    *pMax = nMax > b ? nMax : b;
    const uint64_t nWords = ChannelWord(0, static_cast<uint32_t>(r)) + ChannelWord(1, static_cast<uint32_t>(g)) +
                            ChannelWord(2, static_cast<uint32_t>(b));
    return ConvertChannelWords(nWords, r == g && g == b, t.pLut, t.bBalance);
}

[[gnu::always_inline]] inline InkWord ConvertColor(const uint8_t* pRgb, const ConvertTables& t, int32_t* pMax) {
    if ((pRgb[0] & pRgb[1] & pRgb[2]) == 255) {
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

// The four signed 16-bit sums of amounts and offsets, each wrapping in its
// own lane, clamped to 0..1023.
[[gnu::always_inline]] inline InkWord ClampedSum(InkWord nIn, InkWord nOffset) {
#if defined(__SSE2__)
    const __m128i nSum = _mm_add_epi16(_mm_cvtsi64_si128(static_cast<int64_t>(nIn)),
                                       _mm_cvtsi64_si128(static_cast<int64_t>(nOffset)));
    return static_cast<InkWord>(
        _mm_cvtsi128_si64(_mm_min_epi16(_mm_max_epi16(nSum, _mm_setzero_si128()), _mm_set1_epi16(1023))));
#else
    // A lane with any of its top six bits set lies outside 0..1023.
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
    return nSum;
#endif
}

[[gnu::always_inline]] inline InkWord CorrectDiffusion(InkWord nIn, InkWord nOffset, const ConvertTables& t) {
    const InkWord nSum = ClampedSum(nIn, nOffset);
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

// The row conversion scales the colour inks back to the limit without a
// branch on the pixel: photographs put much of a page near the limit,
// where a branch is a coin toss. One pixel at a time here (the mono rows,
// and what the eight-pixel form below leaves); c holds
// what each colour ink adds above nBase, nBlack the black amount, and
// c[0] + c[1] + c[2] + nBlack is the total the limit applies to. At or
// below the limit the scale is 256, which leaves every amount as it is;
// with black alone at or above it, the colour inks go and black is the
// limit.
[[gnu::always_inline]] inline InkWord LimitInks(const uint32_t (&c)[3], uint32_t nBase, uint32_t nBlack,
                                                uint32_t nLimit) {
    // All-ones masks rather than conditions, so that the compiler keeps
    // the arithmetic straight.
    const uint32_t nColour = c[0] + c[1] + c[2];
    const uint32_t nOver = 0u - static_cast<uint32_t>(nColour + nBlack > nLimit);
    const uint32_t nScaled = nOver & (0u - static_cast<uint32_t>(nBlack < nLimit));
    // The quotient of LimitScale in doubles: both operands are below 2^24,
    // so the correctly rounded quotient truncates to the integer one.
    const uint32_t nNum = ((nLimit - nBlack) * 256u) & nScaled;
    const uint32_t nDen = (nColour & nScaled) | (~nScaled & 1u);
    const auto nQuotient = static_cast<uint32_t>(static_cast<double>(nNum) / static_cast<double>(nDen));
    const uint32_t nScale = (nQuotient & nScaled) | (~nOver & 256u);
    const uint32_t nFloor = nBase & ~(nOver & ~nScaled);
    return PackInks(nFloor + ((c[0] * nScale) >> 8), nFloor + ((c[1] * nScale) >> 8), nFloor + ((c[2] * nScale) >> 8),
                    nBlack < nLimit ? nBlack : nLimit);
}

// The four inks' curves at the indices nIndex, then the limit; dither
// first takes black out of each colour ink (dot on dot).
template <RowCorrection kCorrection>
[[gnu::always_inline]] inline InkWord CurveAndLimit(InkWord nIndex, const uint16_t* pCurve, uint32_t nLimit) {
    constexpr bool kDither = kCorrection == RowCorrection::kDither;
    const uint32_t k = pCurve[3 * kInkTableEntries + Ink(nIndex, 3)];
    uint32_t c[3];
    for (int32_t i = 0; i < 3; ++i) {
        const uint32_t v = pCurve[i * kInkTableEntries + Ink(nIndex, i)];
        c[i] = kDither ? (v > k ? v : k) - k : v;
    }
    return LimitInks(c, kDither ? k : 0u, k, nLimit);
}

[[gnu::always_inline]] inline InkWord LimitDiffusion(InkWord nIn, InkWord nOffset, const uint16_t* pCurve,
                                                     uint32_t nLimit) {
    return CurveAndLimit<RowCorrection::kDiffusion>(ClampedSum(nIn, nOffset), pCurve, nLimit);
}

[[gnu::always_inline]] inline InkWord LimitDither(InkWord nIn, const uint16_t* pCurve, uint32_t nLimit) {
    return CurveAndLimit<RowCorrection::kDither>(nIn, pCurve, nLimit);
}

enum class PixelPath : uint8_t { kColor, kColorKeepingWhite, kMono, kBlackOnly };

// A colour row goes in blocks of pixels, each in short loops rather than
// one long one: interpolation, the darkness offsets (diffusion), then the
// curve look-ups and the limit. Every pixel's chain of dependent look-ups
// and arithmetic is long, and short loops let the processor run many
// pixels side by side; the offsets run two pixels and the limit eight
// pixels a register.
constexpr int32_t kRowBlock = 256;  // a multiple of 8; a whole chunk of the kernels

struct InkBlock {
    alignas(16) uint16_t aInk[4 * kRowBlock];  // interpolated amounts, then curve indices
    uint8_t aMax[kRowBlock];                   // diffusion: the largest adjusted channel
};

// The interpolated amounts from the prepared channel words: three look-ups
// give the grid cell, the interpolation step, the channel sum for the
// shortcuts and, for diffusion, the largest channel, which chooses the
// darkness offsets.
template <bool kWhiteTest, bool kBalance, bool kOffsets>
[[gnu::always_inline]] inline void InterpolateBlock(const RowConversion& c, const uint8_t* pRgb, int32_t nCount,
                                                    InkBlock& block) {
    constexpr uint64_t kWhiteWords = ChannelWord(0, 255) + ChannelWord(1, 255) + ChannelWord(2, 255);
    for (int32_t i = 0; i < nCount; ++i, pRgb += 3) {
        const uint64_t wR = c.aChannel[pRgb[0]];
        const uint64_t wG = c.aChannel[256 + pRgb[1]];
        const uint64_t wB = c.aChannel[512 + pRgb[2]];
        const uint32_t r = static_cast<uint32_t>(wR >> 32), g = static_cast<uint32_t>(wG >> 32),
                       b = static_cast<uint32_t>(wB >> 32);
        const bool bWhite = kWhiteTest && (pRgb[0] & pRgb[1] & pRgb[2]) == 255;
        const uint64_t nWords = bWhite ? kWhiteWords : wR + wG + wB;
        const InkWord n = ConvertChannelWords(nWords, kBalance && r == g && g == b, c.pLut, kBalance);
        std::memcpy(&block.aInk[4 * i], &n, sizeof n);
        if constexpr (kOffsets) {
            uint32_t nMax = r > g ? r : g;
            nMax = nMax > b ? nMax : b;
            block.aMax[i] = static_cast<uint8_t>(bWhite ? 255 : nMax);
        }
    }
}

// Diffusion: the darkness offsets added and clamped, two pixels at a time.
[[gnu::always_inline]] inline void OffsetBlock(const RowConversion& c, int32_t nCount, InkBlock& block) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i kZero = _mm_setzero_si128(), kTop = _mm_set1_epi16(1023);
    for (; i + 2 <= nCount; i += 2) {
        auto* p = reinterpret_cast<__m128i*>(&block.aInk[4 * i]);
        const __m128i nOffset = _mm_set_epi64x(static_cast<int64_t>(c.aOffset[block.aMax[i + 1]]),
                                               static_cast<int64_t>(c.aOffset[block.aMax[i]]));
        *p = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(*p, nOffset), kZero), kTop);
    }
#endif
    for (; i < nCount; ++i) {
        InkWord n;
        std::memcpy(&n, &block.aInk[4 * i], sizeof n);
        n = ClampedSum(n, c.aOffset[block.aMax[i]]);
        std::memcpy(&block.aInk[4 * i], &n, sizeof n);
    }
}

// A pixel's four curve values as one word.
[[gnu::always_inline]] inline InkWord CurveInks(const uint16_t* pCurve, const uint16_t* pIndex) {
    return PackInks(pCurve[pIndex[0]], pCurve[kInkTableEntries + pIndex[1]], pCurve[2 * kInkTableEntries + pIndex[2]],
                    pCurve[3 * kInkTableEntries + pIndex[3]]);
}

// The curves and the limit for pixels [i, i + n), one at a time.
template <RowCorrection kCorrection>
void LimitPixels(const uint16_t* pCurve, uint32_t nLimit, const InkBlock& block, int32_t i, int32_t n,
                 InkPixel* pOut) {
    for (int32_t j = i; j < i + n; ++j) {
        StoreInks(CurveAndLimit<kCorrection>(LoadNode(&block.aInk[4 * j]), pCurve, nLimit), pOut + j);
    }
}

#if defined(__SSE2__)
// (c * nScale) >> 8 in 16-bit lanes, for a product below 2^24 whose
// result fits 16 bits.
__m128i ScaleLanes(__m128i c, __m128i nScale) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(c, nScale), 8), _mm_srli_epi16(_mm_mullo_epi16(c, nScale), 8));
}

// LimitInks on eight pixels' 16-bit lanes, with 32-bit totals. Floats
// give the quotient exactly while the colour total stays below 2^16 (the
// numerator is below 2^24 and the quotient below 256, so its rounding
// error is below 2^-16, nearer than any other fraction of that
// denominator); false, with nothing stored, when a total does not.
template <RowCorrection kCorrection>
[[gnu::always_inline]] inline bool LimitLanes(const uint16_t* pCurve, uint32_t nLimit, const InkBlock& block, int32_t i,
                                              InkPixel* pOut) {
    // The curve values of two pixels a register, then by ink.
    __m128i aPair[4];
    for (int32_t j = 0; j < 4; ++j) {
        aPair[j] = _mm_set_epi64x(static_cast<int64_t>(CurveInks(pCurve, &block.aInk[4 * (i + 2 * j + 1)])),
                                  static_cast<int64_t>(CurveInks(pCurve, &block.aInk[4 * (i + 2 * j)])));
    }
    const __m128i t0 = _mm_unpacklo_epi16(aPair[0], aPair[1]), t1 = _mm_unpackhi_epi16(aPair[0], aPair[1]);
    const __m128i t2 = _mm_unpacklo_epi16(aPair[2], aPair[3]), t3 = _mm_unpackhi_epi16(aPair[2], aPair[3]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i k = _mm_unpackhi_epi64(u1, u3);
    __m128i c[3] = {_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2), _mm_unpacklo_epi64(u1, u3)};
    if constexpr (kCorrection == RowCorrection::kDither) {
        for (__m128i& v : c) {
            v = _mm_subs_epu16(v, k);  // max(v, k) - k
        }
    }
    const __m128i kZero = _mm_setzero_si128();
    auto Lo = [kZero](__m128i v) { return _mm_unpacklo_epi16(v, kZero); };
    auto Hi = [kZero](__m128i v) { return _mm_unpackhi_epi16(v, kZero); };
    const __m128i nColourLo = _mm_add_epi32(_mm_add_epi32(Lo(c[0]), Lo(c[1])), Lo(c[2]));
    const __m128i nColourHi = _mm_add_epi32(_mm_add_epi32(Hi(c[0]), Hi(c[1])), Hi(c[2]));
    const __m128i kMax = _mm_set1_epi32(65535);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(nColourLo, kMax), _mm_cmpgt_epi32(nColourHi, kMax))) != 0)
        [[unlikely]] {
        return false;
    }
    const __m128i nLimit32 = _mm_set1_epi32(static_cast<int32_t>(nLimit));
    auto Scale = [&](__m128i nColour, __m128i nBlack, __m128i* pOver, __m128i* pScaled) {
        const __m128i nOver = _mm_cmpgt_epi32(_mm_add_epi32(nColour, nBlack), nLimit32);
        const __m128i nScaled = _mm_and_si128(nOver, _mm_cmpgt_epi32(nLimit32, nBlack));
        const __m128i nNum = _mm_and_si128(_mm_slli_epi32(_mm_sub_epi32(nLimit32, nBlack), 8), nScaled);
        const __m128i nDen =
            _mm_or_si128(_mm_and_si128(nColour, nScaled), _mm_andnot_si128(nScaled, _mm_set1_epi32(1)));
        const __m128i nQuotient = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(nNum), _mm_cvtepi32_ps(nDen)));
        *pOver = nOver;
        *pScaled = nScaled;
        return _mm_or_si128(_mm_and_si128(nQuotient, nScaled), _mm_andnot_si128(nOver, _mm_set1_epi32(256)));
    };
    __m128i nOverLo, nOverHi, nScaledLo, nScaledHi;
    const __m128i nScaleLo = Scale(nColourLo, Lo(k), &nOverLo, &nScaledLo);
    const __m128i nScaleHi = Scale(nColourHi, Hi(k), &nOverHi, &nScaledHi);
    const __m128i nScale = _mm_packs_epi32(nScaleLo, nScaleHi);  // 0..256
    __m128i nFloor = kZero;
    if constexpr (kCorrection == RowCorrection::kDither) {
        // Black at or above the limit on its own: no colour at all.
        const __m128i nBlackOnly =
            _mm_andnot_si128(_mm_packs_epi32(nScaledLo, nScaledHi), _mm_packs_epi32(nOverLo, nOverHi));
        nFloor = _mm_andnot_si128(nBlackOnly, k);
    }
    const __m128i nCyan = _mm_add_epi16(nFloor, ScaleLanes(c[0], nScale));
    const __m128i nMagenta = _mm_add_epi16(nFloor, ScaleLanes(c[1], nScale));
    const __m128i nYellow = _mm_add_epi16(nFloor, ScaleLanes(c[2], nScale));
    const __m128i nBlack = _mm_sub_epi16(k, _mm_subs_epu16(k, _mm_set1_epi16(static_cast<int16_t>(nLimit))));  // min
    const __m128i nCmLo = _mm_unpacklo_epi16(nCyan, nMagenta), nCmHi = _mm_unpackhi_epi16(nCyan, nMagenta);
    const __m128i nYkLo = _mm_unpacklo_epi16(nYellow, nBlack), nYkHi = _mm_unpackhi_epi16(nYellow, nBlack);
    auto* p = reinterpret_cast<__m128i*>(pOut + i);
    _mm_storeu_si128(p, _mm_unpacklo_epi32(nCmLo, nYkLo));
    _mm_storeu_si128(p + 1, _mm_unpackhi_epi32(nCmLo, nYkLo));
    _mm_storeu_si128(p + 2, _mm_unpacklo_epi32(nCmHi, nYkHi));
    _mm_storeu_si128(p + 3, _mm_unpackhi_epi32(nCmHi, nYkHi));
    return true;
}
#endif

// The curves and the limit, eight pixels at a time where whole eights
// remain.
template <RowCorrection kCorrection>
[[gnu::always_inline]] inline void LimitBlock(const uint16_t* pCurve, uint32_t nLimit, const InkBlock& block,
                                              int32_t nCount, InkPixel* pOut) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= nCount; i += 8) {
        if (!LimitLanes<kCorrection>(pCurve, nLimit, block, i, pOut)) {
            LimitPixels<kCorrection>(pCurve, nLimit, block, i, 8, pOut);
        }
    }
#endif
    LimitPixels<kCorrection>(pCurve, nLimit, block, i, nCount - i, pOut);
}

template <bool kWhiteTest, RowCorrection kCorrection>
[[gnu::always_inline]] inline void ConvertColorRowBody(const RowConversion& c, const uint8_t* pRgb, int32_t nPixels,
                                                       InkPixel* pOut) {
    constexpr bool kOffsets = kCorrection == RowCorrection::kDiffusion;
    InkBlock block;
    for (int32_t i0 = 0; i0 < nPixels; i0 += kRowBlock, pRgb += 3 * kRowBlock, pOut += kRowBlock) {
        const int32_t nCount = nPixels - i0 < kRowBlock ? nPixels - i0 : kRowBlock;
        if (c.bBalance) {
            InterpolateBlock<kWhiteTest, true, kOffsets>(c, pRgb, nCount, block);
        } else {
            InterpolateBlock<kWhiteTest, false, kOffsets>(c, pRgb, nCount, block);
        }
        if constexpr (kCorrection == RowCorrection::kNone) {
            std::memcpy(pOut, block.aInk, sizeof(InkPixel) * static_cast<size_t>(nCount));
        } else {
            if constexpr (kOffsets) {
                OffsetBlock(c, nCount, block);
            }
            LimitBlock<kCorrection>(c.pCurve, c.nLimit, block, nCount, pOut);
        }
    }
}

// Monochrome rows: the luminance on all three axes, or the black-only level.
template <PixelPath kPath, RowCorrection kCorrection>
void ConvertMonoRow(const RowConversion& c, const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut) {
    const ConvertTables t{c.pAdjust, c.pLut, c.pCurve, nullptr, c.nLimit, c.bBalance};
    for (int32_t i = 0; i < nPixels; ++i, pRgb += 3) {
        InkWord n;
        if constexpr (kPath == PixelPath::kBlackOnly) {
            n = BlackOnlyLevel(pRgb, t.pAdjust);
        } else {
            int32_t nMax;
            n = ConvertMono(pRgb, t, &nMax);
            if constexpr (kCorrection == RowCorrection::kDiffusion) {
                n = LimitDiffusion(n, c.aOffset[nMax], t.pCurve, t.nLimit);
            } else if constexpr (kCorrection == RowCorrection::kDither) {
                n = LimitDither(n, t.pCurve, t.nLimit);
            }
        }
        StoreInks(n, pOut + i);
    }
}

template <bool kWhiteTest, RowCorrection kCorrection>
void ConvertColorRow(const RowConversion& c, const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut) {
    ConvertColorRowBody<kWhiteTest, kCorrection>(c, pRgb, nPixels, pOut);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops in AVX2's encoding, where the processor has it: the
// three-operand forms spare the register copies that SSE2's two-operand
// forms need. The arithmetic is the same, instruction for instruction.
template <bool kWhiteTest, RowCorrection kCorrection>
[[gnu::target("avx2")]] void ConvertColorRowAvx2(const RowConversion& c, const uint8_t* pRgb, int32_t nPixels,
                                                 InkPixel* pOut) {
    ConvertColorRowBody<kWhiteTest, kCorrection>(c, pRgb, nPixels, pOut);
}
#else
template <bool kWhiteTest, RowCorrection kCorrection>
void ConvertColorRowAvx2(const RowConversion& c, const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut) {
    ConvertColorRowBody<kWhiteTest, kCorrection>(c, pRgb, nPixels, pOut);
}
#endif

using RowKernel = void (*)(const RowConversion&, const uint8_t*, int32_t, InkPixel*);

template <RowCorrection kCorrection, bool kAvx2>
constexpr std::array<RowKernel, 4> kRowKernelsFor = {
    kAvx2 ? ConvertColorRowAvx2<true, kCorrection> : ConvertColorRow<true, kCorrection>,
    kAvx2 ? ConvertColorRowAvx2<false, kCorrection> : ConvertColorRow<false, kCorrection>,
    ConvertMonoRow<PixelPath::kMono, kCorrection>, ConvertMonoRow<PixelPath::kBlackOnly, RowCorrection::kNone>};

// By AVX2, correction, then PixelPath; the black-only path applies none.
constexpr std::array<std::array<std::array<RowKernel, 4>, 3>, 2> kRowKernels = {{
    {kRowKernelsFor<RowCorrection::kNone, false>, kRowKernelsFor<RowCorrection::kDiffusion, false>,
     kRowKernelsFor<RowCorrection::kDither, false>},
    {kRowKernelsFor<RowCorrection::kNone, true>, kRowKernelsFor<RowCorrection::kDiffusion, true>,
     kRowKernelsFor<RowCorrection::kDither, true>},
}};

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

void PrepareRowConversion(const PrintContext* pContext, RowCorrection eCorrection, RowConversion* pConversion) {
    const ConvertTables t = TablesOf(pContext);
    RowConversion& c = *pConversion;
    c.pAdjust = t.pAdjust;
    c.pLut = t.pLut;
    c.pCurve = t.pCurve;
    c.nLimit = t.nLimit;
    c.bBalance = t.bBalance;
    c.eCorrection = eCorrection;
    c.bAvx2 = ProcessorHasAvx2();
    const uint8_t* pA = t.pAdjust;
    if (pContext->nColorMode != 1) {
        const bool bKeepsWhite = (pA[kAdjustRed * kAdjustSlotSize + 255] & pA[kAdjustGreen * kAdjustSlotSize + 255] &
                                  pA[kAdjustBlue * kAdjustSlotSize + 255]) == 255;
        c.nPath = static_cast<uint8_t>(bKeepsWhite ? PixelPath::kColorKeepingWhite : PixelPath::kColor);
        for (int32_t nChannel = 0; nChannel < 3; ++nChannel) {
            const uint8_t* pSlot = pA + (kAdjustRed + nChannel) * kAdjustSlotSize;
            for (int32_t v = 0; v < 256; ++v) {
                c.aChannel[nChannel * 256 + v] = ChannelWord(nChannel, pSlot[v]);
            }
        }
    } else if (pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
        c.nPath = static_cast<uint8_t>(PixelPath::kBlackOnly);
    } else {
        c.nPath = static_cast<uint8_t>(PixelPath::kMono);
    }
    // The darkness offsets by the largest adjusted channel, which decides
    // the darkness index.
    if (eCorrection == RowCorrection::kDiffusion && c.nPath != static_cast<uint8_t>(PixelPath::kBlackOnly)) {
        for (int32_t m = 0; m < 256; ++m) {
            c.aOffset[m] = OffsetsAt(t.pOffset, DarknessOf(m));
        }
    }
}

void ConvertRowToInk(const RowConversion& conversion, const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut,
                     PrintContext* pContext) {
    kRowKernels[conversion.bAvx2 ? 1 : 0][static_cast<size_t>(conversion.eCorrection)][conversion.nPath](
        conversion, pRgb, nPixels, pOut);
    // Only the diffusion correction reads the darkness of each pixel; the
    // context keeps the last one, as after the per-pixel conversion.
    if (conversion.nPath != static_cast<uint8_t>(PixelPath::kBlackOnly) && nPixels > 0) {
        InkPixel last;
        ConvertRgbToInk(pRgb + 3 * (nPixels - 1), &last, pContext);
    }
}

void ConvertRowToInk(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, RowCorrection eCorrection,
                     PrintContext* pContext) {
    RowConversion conversion;
    PrepareRowConversion(pContext, eCorrection, &conversion);
    ConvertRowToInk(conversion, pRgb, nPixels, pOut, pContext);
}

}  // namespace ztk
