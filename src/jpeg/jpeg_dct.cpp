// The forward DCT of the JPEG encoder: a separable fixed-point transform,
// two passes of the same 1-D transform, each writing the results of row r
// into column r so that the second pass returns to natural orientation.
//
// The 1-D transform rounds every product sum as R(v) = (v + 32768) >> 16.
// Its constants are cos(k pi / 16) in 16.16 fixed point; five of them exceed
// 16 bits. Writing such a C as 65536 - D and using R(65536 a + v) = a + R(v),
// e.g. R(u0 C1 + u1 C7) = u0 + R(-D1 u0 + C7 u1), every product gets a
// 16-bit factor and every value stays far inside 16 bits, while the result
// is the same integer. That form lets one vector instruction multiply and
// add eight pairs at once; the same template serves one row in plain integer
// arithmetic where no vector unit is known.
#include <algorithm>
#include <cstdint>

#include "jpeg/jpeg_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ztk {
namespace {

// cos(k pi / 16) in 16.16 fixed point, and 65536 minus those above 32,767.
constexpr int32_t kC6 = 25080;
constexpr int32_t kC7 = 12785;
constexpr int32_t kD1 = 65536 - 64277;
constexpr int32_t kD2 = 65536 - 60547;
constexpr int32_t kD3 = 65536 - 54491;
constexpr int32_t kC4 = 46341;
constexpr int32_t kD4 = 65536 - kC4;
constexpr int32_t kD5 = 65536 - 36410;

constexpr int32_t Round16(int32_t nValue) {
    return (nValue + 32768) >> 16;
}

// R(a c0 + b c1) for one row's values.
int32_t MulAddRound(int32_t a, int32_t b, int32_t c0, int32_t c1) {
    return Round16(a * c0 + b * c1);
}

// The 1-D transform of x[0..7] into X[0..7]; Lanes is one row's value or
// eight rows' values side by side.
template <typename Lanes>
[[gnu::always_inline]] inline void Transform8(const Lanes* x, Lanes* X) {
    const Lanes s07 = x[0] + x[7];
    const Lanes d07 = x[0] - x[7];
    const Lanes s16 = x[1] + x[6];
    const Lanes d16 = x[1] - x[6];
    const Lanes s25 = x[2] + x[5];
    const Lanes d25 = x[2] - x[5];
    const Lanes s34 = x[3] + x[4];
    const Lanes d34 = x[3] - x[4];

    const Lanes t0 = s07 + s34;
    const Lanes t1 = s16 + s25;
    const Lanes t2 = s07 - s34;
    const Lanes t3 = s16 - s25;
    X[0] = (t0 + t1) + MulAddRound(t0, t1, -kD4, -kD4);  // R((t0 + t1) C4)
    X[4] = (t0 - t1) + MulAddRound(t0, t1, -kD4, kD4);   // R((t0 - t1) C4)
    X[2] = t2 + MulAddRound(t2, t3, -kD2, kC6);          // R(t2 C2 + t3 C6)
    X[6] = MulAddRound(t2, t3, kC6, kD2) - t3;           // R(t2 C6 - t3 C2)

    const Lanes m1 = (d16 + d25) + MulAddRound(d16, d25, -kD4, -kD4);  // R((d16 + d25) C4)
    const Lanes m2 = (d16 - d25) + MulAddRound(d16, d25, -kD4, kD4);   // R((d16 - d25) C4)
    const Lanes u0 = d07 + m1;
    const Lanes u2 = d07 - m1;
    const Lanes u1 = d34 + m2;
    const Lanes u3 = d34 - m2;
    X[1] = u0 + MulAddRound(u0, u1, -kD1, kC7);             // R(u0 C1 + u1 C7)
    X[7] = MulAddRound(u0, u1, kC7, kD1) - u1;              // R(u0 C7 - u1 C1)
    X[5] = (u2 + u3) + MulAddRound(u2, u3, -kD5, -kD3);     // R(u2 C5 + u3 C3)
    X[3] = (u2 - u3) + MulAddRound(u2, u3, -kD3, kD5);      // R(u2 C3 - u3 C5)
}

// A block of one value (white margins, flat areas) transforms to its DC
// coefficient alone: every difference in the 1-D transform is zero and
// R(0) is 0, so of each pass only R(8 x C4) of the flat row remains.
void TransformFlat(std::array<int16_t, 64>& aBlock) {
    const int32_t nRow = Round16(8 * (aBlock[0] - 128) * kC4);
    const int16_t nDc = static_cast<int16_t>(Round16(8 * nRow * kC4) >> 2);
    aBlock.fill(0);
    aBlock[0] = nDc;
}

// One pass in plain integer arithmetic: row r of pIn into column r of pOut.
void DctPass(const int32_t* pIn, int32_t* pOut) {
    for (int32_t r = 0; r < 8; ++r) {
        int32_t aOut[8];
        Transform8(pIn + 8 * r, aOut);
        for (int32_t k = 0; k < 8; ++k) {
            pOut[8 * k + r] = aOut[k];
        }
    }
}

#if defined(__SSE2__)

// Eight 16-bit values, one per row. The transform's values and results fit
// 16 bits with room to spare (below 6,000 in magnitude for 8-bit samples),
// so 16-bit sums are exact; products are formed in 32 bits.
struct Lanes16 {
    __m128i v;
};

Lanes16 operator+(Lanes16 a, Lanes16 b) {
    return {_mm_add_epi16(a.v, b.v)};
}

Lanes16 operator-(Lanes16 a, Lanes16 b) {
    return {_mm_sub_epi16(a.v, b.v)};
}

// R(a c0 + b c1) in every lane: the pairs (a, b) are multiplied and added in
// 32 bits, rounded, and narrowed back (the results fit 16 bits).
Lanes16 MulAddRound(Lanes16 a, Lanes16 b, int32_t c0, int32_t c1) {
    const __m128i nFactors = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(c1) << 16) |
                                            (c0 & 0xFFFF));
    const __m128i nHalf = _mm_set1_epi32(32768);
    const __m128i nLow = _mm_madd_epi16(_mm_unpacklo_epi16(a.v, b.v), nFactors);
    const __m128i nHigh = _mm_madd_epi16(_mm_unpackhi_epi16(a.v, b.v), nFactors);
    return {_mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(nLow, nHalf), 16),
                            _mm_srai_epi32(_mm_add_epi32(nHigh, nHalf), 16))};
}

// Rows become columns: afterwards lane r of v[k] is what was lane k of v[r].
[[gnu::always_inline]] inline void Transpose(Lanes16* v) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0].v, v[1].v);
    const __m128i a1 = _mm_unpackhi_epi16(v[0].v, v[1].v);
    const __m128i a2 = _mm_unpacklo_epi16(v[2].v, v[3].v);
    const __m128i a3 = _mm_unpackhi_epi16(v[2].v, v[3].v);
    const __m128i a4 = _mm_unpacklo_epi16(v[4].v, v[5].v);
    const __m128i a5 = _mm_unpackhi_epi16(v[4].v, v[5].v);
    const __m128i a6 = _mm_unpacklo_epi16(v[6].v, v[7].v);
    const __m128i a7 = _mm_unpackhi_epi16(v[6].v, v[7].v);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    v[0].v = _mm_unpacklo_epi64(b0, b4);
    v[1].v = _mm_unpackhi_epi64(b0, b4);
    v[2].v = _mm_unpacklo_epi64(b1, b5);
    v[3].v = _mm_unpackhi_epi64(b1, b5);
    v[4].v = _mm_unpacklo_epi64(b2, b6);
    v[5].v = _mm_unpackhi_epi64(b2, b6);
    v[6].v = _mm_unpacklo_epi64(b3, b7);
    v[7].v = _mm_unpackhi_epi64(b3, b7);
}

// Both passes on eight rows at a time: after a transpose, lane r of x[k] is
// sample k of row r, so the transform of all rows at once leaves the results
// of row r in lane r of X[k], i.e. in column r of output row k.
void ForwardDctSse2(std::array<int16_t, 64>& aBlock) {
    Lanes16 aRows[8];
    Lanes16 aMid[8];
    const __m128i nCentre = _mm_set1_epi16(128);
    const __m128i nFirst = _mm_set1_epi16(aBlock[0]);
    __m128i nDiffer = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; ++r) {
        const __m128i nRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock.data() + 8 * r));
        nDiffer = _mm_or_si128(nDiffer, _mm_xor_si128(nRow, nFirst));
        aRows[r].v = _mm_sub_epi16(nRow, nCentre);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(nDiffer, _mm_setzero_si128())) == 0xFFFF) {
        TransformFlat(aBlock);
        return;
    }
    Transpose(aRows);
    Transform8(aRows, aMid);
    Transpose(aMid);
    Transform8(aMid, aRows);
    for (int32_t r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aBlock.data() + 8 * r), _mm_srai_epi16(aRows[r].v, 2));
    }
}

#endif

}  // namespace

void ForwardDctScalar(std::array<int16_t, 64>& aBlock) {
    int32_t aIn[64];
    int32_t aMid[64];
    for (int32_t i = 0; i < 64; ++i) {
        aIn[i] = aBlock[i] - 128;
    }
    DctPass(aIn, aMid);
    DctPass(aMid, aIn);
    for (int32_t i = 0; i < 64; ++i) {
        aBlock[i] = static_cast<int16_t>(aIn[i] >> 2);
    }
}

void ForwardDct(std::array<int16_t, 64>& aBlock) {
#if defined(__SSE2__)
    ForwardDctSse2(aBlock);
#else
    if (std::all_of(aBlock.begin(), aBlock.end(), [&aBlock](int16_t nSample) { return nSample == aBlock[0]; })) {
        TransformFlat(aBlock);
        return;
    }
    ForwardDctScalar(aBlock);
#endif
}

}  // namespace ztk
