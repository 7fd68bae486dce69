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

#include "base/processor.h"
#include "jpeg/jpeg_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// R(a c0 + b c1) in every lane: the pairs (a, b) are multiplied and added in
// 32 bits, rounded, and narrowed back (the results fit 16 bits). L is a
// register of row values with its vector operations.
template <class L>
[[gnu::always_inline]] inline L MulAddRoundLanes(L a, L b, int32_t c0, int32_t c1) {
    const L nFactors = L::Splat32(static_cast<int32_t>(static_cast<uint32_t>(c1) << 16) | (c0 & 0xFFFF));
    const L nHalf = L::Splat32(32768);
    const L nLow = L::MulAdd(L::Low16(a, b), nFactors);
    const L nHigh = L::MulAdd(L::High16(a, b), nFactors);
    return L::Narrow(L::Round(nLow, nHalf), L::Round(nHigh, nHalf));
}

// Rows become columns: afterwards lane r of v[k] is what was lane k of v[r]
// (of each block's half, where a register holds two blocks).
template <class L>
[[gnu::always_inline]] inline void Transpose(L* v) {
    const L a0 = L::Low16(v[0], v[1]);
    const L a1 = L::High16(v[0], v[1]);
    const L a2 = L::Low16(v[2], v[3]);
    const L a3 = L::High16(v[2], v[3]);
    const L a4 = L::Low16(v[4], v[5]);
    const L a5 = L::High16(v[4], v[5]);
    const L a6 = L::Low16(v[6], v[7]);
    const L a7 = L::High16(v[6], v[7]);
    const L b0 = L::Low32(a0, a2);
    const L b1 = L::High32(a0, a2);
    const L b2 = L::Low32(a1, a3);
    const L b3 = L::High32(a1, a3);
    const L b4 = L::Low32(a4, a6);
    const L b5 = L::High32(a4, a6);
    const L b6 = L::Low32(a5, a7);
    const L b7 = L::High32(a5, a7);
    v[0] = L::Low64(b0, b4);
    v[1] = L::High64(b0, b4);
    v[2] = L::Low64(b1, b5);
    v[3] = L::High64(b1, b5);
    v[4] = L::Low64(b2, b6);
    v[5] = L::High64(b2, b6);
    v[6] = L::Low64(b3, b7);
    v[7] = L::High64(b3, b7);
}

// Eight 16-bit values, one per row. The transform's values and results fit
// 16 bits with room to spare (below 6,000 in magnitude for 8-bit samples),
// so 16-bit sums are exact; products are formed in 32 bits.
struct Lanes16 {
    __m128i v;

    static Lanes16 Splat32(int32_t n) { return {_mm_set1_epi32(n)}; }
    static Lanes16 MulAdd(Lanes16 a, Lanes16 b) { return {_mm_madd_epi16(a.v, b.v)}; }
    static Lanes16 Round(Lanes16 a, Lanes16 nHalf) { return {_mm_srai_epi32(_mm_add_epi32(a.v, nHalf.v), 16)}; }
    static Lanes16 Narrow(Lanes16 a, Lanes16 b) { return {_mm_packs_epi32(a.v, b.v)}; }
    static Lanes16 Low16(Lanes16 a, Lanes16 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
    static Lanes16 High16(Lanes16 a, Lanes16 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
    static Lanes16 Low32(Lanes16 a, Lanes16 b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
    static Lanes16 High32(Lanes16 a, Lanes16 b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
    static Lanes16 Low64(Lanes16 a, Lanes16 b) { return {_mm_unpacklo_epi64(a.v, b.v)}; }
    static Lanes16 High64(Lanes16 a, Lanes16 b) { return {_mm_unpackhi_epi64(a.v, b.v)}; }
};

Lanes16 operator+(Lanes16 a, Lanes16 b) {
    return {_mm_add_epi16(a.v, b.v)};
}

Lanes16 operator-(Lanes16 a, Lanes16 b) {
    return {_mm_sub_epi16(a.v, b.v)};
}

Lanes16 MulAddRound(Lanes16 a, Lanes16 b, int32_t c0, int32_t c1) {
    return MulAddRoundLanes(a, b, c0, c1);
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

#if defined(__x86_64__) && defined(__GNUC__)

// Two blocks at once in AVX2's 256-bit registers: the low half of every
// register holds the first block's row values, the high half the second's.
// Every operation below works on each half alone, so each block goes
// through exactly the SSE2 form's arithmetic.
struct Lanes16x2 {
    __m256i v;

    using L = Lanes16x2;
    [[gnu::target("avx2")]] static L Splat32(int32_t n) { return {_mm256_set1_epi32(n)}; }
    [[gnu::target("avx2")]] static L MulAdd(L a, L b) { return {_mm256_madd_epi16(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L Round(L a, L nHalf) { return {_mm256_srai_epi32(_mm256_add_epi32(a.v, nHalf.v), 16)}; }
    [[gnu::target("avx2")]] static L Narrow(L a, L b) { return {_mm256_packs_epi32(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L Low16(L a, L b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L High16(L a, L b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L Low32(L a, L b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L High32(L a, L b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L Low64(L a, L b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
    [[gnu::target("avx2")]] static L High64(L a, L b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }
};

[[gnu::target("avx2")]] inline Lanes16x2 operator+(Lanes16x2 a, Lanes16x2 b) {
    return {_mm256_add_epi16(a.v, b.v)};
}

[[gnu::target("avx2")]] inline Lanes16x2 operator-(Lanes16x2 a, Lanes16x2 b) {
    return {_mm256_sub_epi16(a.v, b.v)};
}

[[gnu::target("avx2")]] inline Lanes16x2 MulAddRound(Lanes16x2 a, Lanes16x2 b, int32_t c0, int32_t c1) {
    return MulAddRoundLanes(a, b, c0, c1);
}

// Both passes on two blocks of which neither is flat (the caller sends a
// flat one to TransformFlat).
[[gnu::target("avx2"), gnu::flatten]] void ForwardDctPairAvx2(std::array<int16_t, 64>& aFirst,
                                                               std::array<int16_t, 64>& aSecond) {
    Lanes16x2 aRows[8];
    Lanes16x2 aMid[8];
    const __m256i nCentre = _mm256_set1_epi16(128);
    for (int32_t r = 0; r < 8; ++r) {
        const __m256i nRows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(aSecond.data() + 8 * r),
                                                  reinterpret_cast<const __m128i*>(aFirst.data() + 8 * r));
        aRows[r].v = _mm256_sub_epi16(nRows, nCentre);
    }
    Transpose(aRows);
    Transform8(aRows, aMid);
    Transpose(aMid);
    Transform8(aMid, aRows);
    for (int32_t r = 0; r < 8; ++r) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(aSecond.data() + 8 * r),
                             reinterpret_cast<__m128i*>(aFirst.data() + 8 * r), _mm256_srai_epi16(aRows[r].v, 2));
    }
}

#endif

bool IsFlat(const std::array<int16_t, 64>& aBlock) {
    return std::all_of(aBlock.begin(), aBlock.end(), [&aBlock](int16_t nSample) { return nSample == aBlock[0]; });
}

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
    if (IsFlat(aBlock)) {
        TransformFlat(aBlock);
        return;
    }
    ForwardDctScalar(aBlock);
#endif
}

void ForwardDctPair(std::array<int16_t, 64>& aFirst, std::array<int16_t, 64>& aSecond) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ProcessorHasAvx2() && !IsFlat(aFirst) && !IsFlat(aSecond)) {
        ForwardDctPairAvx2(aFirst, aSecond);
        return;
    }
#endif
    ForwardDct(aFirst);
    ForwardDct(aSecond);
}

}  // namespace ztk
