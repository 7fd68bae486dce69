// Black-only error diffusion as a chain of prepared dots.
//
// Error diffusion is one chain from dot to dot: a dot's working value needs
// the residual of the dot before it. Everything else about a dot (its ink
// amount and floor, its noise and drawn threshold, the two previous lines'
// errors) is known before its line starts. So the black-only passes work
// those parts out first, eight dots to a vector (PrepareDots, RowSums), and
// the dot loop then carries only the residual from dot to dot. Of that
// first part, the scalar look-ups (amounts, floors, drawn thresholds) depend
// on nothing the halftoning of earlier lines produces, so a helper thread
// may do them ahead for whole lines (PrepareBlackAhead), exactly as the pass
// would, and the pass finishes the rest (FinishDots).
//
// The decision is the dot kernels', rearranged so that the chain meets
// nothing but compares with prepared bounds and a choice of amounts:
// w >= h + L becomes w > h + L - 1; a blank dot's residual, worked from
// w + 1, comes from giving the blank dot a value, floor and floored result
// one higher; and with the level minimums in order (L1 <= L2 <= L3, as in
// every mode row) the level a dot reaches follows from the bounds it passes.
// The chain carries the error sum S itself rather than the residual: the
// working value is w = v + (S >> 3), so w > k is S > 8 (k - v) + 7 and the
// bounds are prepared in the sum's scale, and the next dot's sum is
// (R + 2 w) - 2 amount, with R its neighbours known already, so after S come
// only the compares, two choices and one addition. The error arithmetic is
// 16-bit by definition, so sums wrap exactly as the stores do; the prepared
// bounds stay within 16 bits for ink amounts 0..1,023 (what the colour
// conversion and the mono table give) and level minimums from -3,000 to
// 2,500 (Fits), which every mode row keeps by far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "band/band_loop.h"
#include "base/halftone_state.h"
#include "base/records.h"

namespace ztk::chain {

using Lanes = int16_t __attribute__((vector_size(16)));

inline Lanes Select(Lanes mask, Lanes a, Lanes b) { return (a & mask) | (b & ~mask); }

// The error arithmetic is modulo 2^16 by definition: sums and differences
// that may wrap are taken in unsigned lanes, where wrapping is defined.
using UnsignedLanes = uint16_t __attribute__((vector_size(16)));
inline Lanes Plus(Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>(reinterpret_cast<UnsignedLanes>(a) + reinterpret_cast<UnsignedLanes>(b));
}
inline Lanes Minus(Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>(reinterpret_cast<UnsignedLanes>(a) - reinterpret_cast<UnsignedLanes>(b));
}

inline Lanes Splat(int32_t v) {
    const auto n = static_cast<int16_t>(v);
    return Lanes{n, n, n, n, n, n, n, n};
}

inline Lanes LoadLanes(const int16_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreLanes(int16_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

constexpr int32_t kStretchDots = 256;   // dots prepared at a time by a pass itself
constexpr int32_t kSlack = 8;           // entries past the last dot that a vector may write
constexpr int32_t kMaxChainDots = 12352;  // the widest run: the widest plane row's dots

// The level an error sum reaches, as the chain takes it: the level's
// negated amount in the low 16 bits and its dot code above them (sums of
// 16-bit values need only their low 16 bits, so the code rides along). From
// the bounds of levels 1 to 3 in order and their levels in that form; level
// 0 takes nothing and prints nothing. The choice is the chain's step from
// one dot to the next, and which level a dot reaches is as likely one as
// another: on x86 it is made by conditional moves, which a compiler would
// otherwise often turn into branches.
constexpr int32_t PackLevel(int32_t nCode, int32_t nMinus) { return nCode * 65536 + (nMinus & 0xFFFF); }
inline int32_t LevelOf(int16_t nSum, int16_t nSum1, int16_t nSum2, int16_t nSum3, int32_t nLevel1, int32_t nLevel2,
                       int32_t nLevel3) {
#if defined(__x86_64__) && defined(__GNUC__)
    int32_t nHigh = nLevel2;  // levels 2 and 3
    int32_t nLow = 0;         // levels 0 and 1
    asm("cmpw %w[s3], %w[sum]\n\t"
        "cmovg %[l3], %[high]\n\t"
        "cmpw %w[s1], %w[sum]\n\t"
        "cmovg %[l1], %[low]\n\t"
        "cmpw %w[s2], %w[sum]\n\t"
        "cmovg %[high], %[low]"
        : [high] "+&r"(nHigh), [low] "+&r"(nLow)
        : [sum] "r"(nSum), [s1] "r"(nSum1), [s2] "r"(nSum2), [s3] "r"(nSum3), [l1] "rm"(nLevel1), [l3] "rm"(nLevel3)
        : "cc");
    return nLow;
#else
    return nSum > nSum2 ? (nSum > nSum3 ? nLevel3 : nLevel2) : (nSum > nSum1 ? nLevel1 : 0);
#endif
}
// The same with one level.
inline int32_t LevelOf(int16_t nSum, int16_t nSum1, int32_t nLevel1) {
#if defined(__x86_64__) && defined(__GNUC__)
    int32_t nLow = 0;
    asm("cmpw %w[s1], %w[sum]\n\t"
        "cmovg %[l1], %[low]"
        : [low] "+r"(nLow)
        : [sum] "r"(nSum), [s1] "r"(nSum1), [l1] "rm"(nLevel1)
        : "cc");
    return nLow;
#else
    return nSum > nSum1 ? nLevel1 : 0;
#endif
}

// Whether the chain decides the plane's dots exactly as the dot kernels do.
bool Fits(const PlaneState& plane, int nBits);

// The chain's constants for a call: the black plane's parameters as lanes,
// the noise once more past its end, the drawn thresholds as the decision
// bounds them, and the draws before each noise position.
struct Tables {
    Lanes level1{}, level2{}, level3{};  // minimums - 1
    Lanes blank{};                       // blank minimum - 1
    Lanes step1{}, blankAmount{};
    int32_t nStep2 = 0, nStep3 = 0;    // the increases of the amount to levels 2 and 3
    int32_t nLevel2 = 0, nLevel3 = 0;  // levels 2 and 3 as the chain takes them (LevelOf)
    int16_t aNoise[1024 + kSlack];
    int16_t aDrawn[1024];
    int16_t aDrawCount[1024 + kSlack + 1];

    void Build(const PlaneState& plane, const int16_t* pNoise, int32_t nCeiling);
    // Draws from noise position nPos (0..1023) over the next nCount dots.
    int32_t DrawsOver(int32_t nPos, int32_t nCount) const;
};

// Where a pass's noise stands: the next noise entry, the next drawn entry,
// and whether the last dot drew.
struct NoiseCursor {
    int32_t nPos = 0;
    int32_t nDraw = 0;
    bool bLastDraw = false;
};

// The prepared dots of a stretch, in the order the pass meets them: one
// array per field, each with kSlack entries to spare, at a fixed distance
// from each other so that the dot loop reaches every field from one
// pointer.
enum Field : int {
    kValue,     // ink amount; a blank dot 1
    kSumFloor,  // the working value is below its floor when the sum is below this
    kFloored,   // residual and code when the working value is below the floor
    kFlooredCode,
    kSum1,  // levels 1, 2, 3 need an error sum above these
    kSum2,
    kSum3,
    kFieldCount
};
struct DotBlock {
    static constexpr int32_t kStride = kStretchDots + kSlack;
    alignas(16) int16_t a[kFieldCount][kStride];
    // Level 1 as the chain takes it (LevelOf): its amount, a blank dot's
    // blank amount, and its code, a blank dot's 0.
    alignas(16) int32_t aLevel1[kStride];
};

// Each dot's ink amount and floor from m pixels met from pFirst on, each
// repeated t times (m * t <= kStretchDots), and zeros in the slack.
template <bool kForward>
void FillValues(const InkPixel* pFirst, int32_t m, int32_t t, int16_t* pValue, int16_t* pFloor);

// The rest of nDots dots whose amounts and floors FillValues gave.
template <int kBits>
void PrepareDots(const Tables& tables, NoiseCursor& noise, DotBlock& block, int32_t nDots);

// What a helper prepares of a stretch: the ink amounts and floors, and the
// drawn thresholds, which take the scalar look-ups. Everything else follows
// from these and the noise in a few vector operations, left to the pass so
// that little has to travel between the threads.
struct AheadBlock {
    alignas(16) int16_t aDrawn[DotBlock::kStride];
    alignas(16) int16_t aValue[DotBlock::kStride];
    alignas(16) int16_t aFloor[DotBlock::kStride];
};
// The drawn thresholds of nDots dots (2 where a dot draws none).
void DrawDots(const Tables& tables, NoiseCursor& noise, int16_t* pDrawn, int32_t nDots);
// PrepareDots' fields from a prepared block, the first dot at noise nPos.
template <int kBits>
void FinishDots(const Tables& tables, int32_t nPos, const AheadBlock& ahead, DotBlock& block, int32_t nDots);

// The previous line's errors behind, at and ahead of each of nDots dots,
// weighted 1, 2, 1, and the error of the line before at it; pB and pC the
// rows at the first dot's column.
template <bool kForward>
void RowSums(const int16_t* pB, const int16_t* pC, int32_t nDots, int16_t* pSum);

// Whole lines prepared ahead: per line a header, then a block for each
// stretch of kStretchDots / t pixels, as the pass takes them.
struct AheadHeader {
    int32_t nDots;
    NoiseCursor start;  // the noise the pass starts from
    NoiseCursor end;    // and ends with
};
size_t AheadLineBytes(int32_t nPixelCount, int32_t t);
AheadBlock* AheadBlocks(uint8_t* pLine);

// The split kernel's step ahead for black-only single-line diffusion: bytes
// for nLines lines, and the lines of a group prepared as the passes of the
// kernel will meet them.
size_t BlackAheadBytes(const PrintContext* pContext, int32_t nLines, int32_t nPixelCount);
void PrepareBlackAhead(const PrintContext* pOwnContext, const GroupPlace& place, const InkPixel* pInk,
                       int32_t nStartLine, int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount, void* pAhead);

}  // namespace ztk::chain
