// Error diffusion: the band kernels that walk a group of raster lines and the
// dot kernels that decide one output dot of every plane. Both run the same
// dot decision; the band kernels pick its shape (bits per dot, threshold
// ceiling, plane count, direction) once per call from the dot kernels the
// mode lookup chose, and keep the per-dot state in locals so the dot loop
// makes no call and no allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/halftone_state.h"
#include "base/processor.h"
#include "base/records.h"
#include "halftone/black_chain.h"
#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/ink_source.h"

namespace ztk {
namespace {

constexpr int32_t kColumn = 3;  // entries from one column to the next in an error line
constexpr int32_t kMargin = 2;  // columns of margin left of dot 0

// The dot decision of one plane: working value from the ink amount and the
// error sum, floor, threshold, quantisation. Advances the two noise positions
// and returns the dot code; nAcc receives the residual error. The drawn
// threshold and the level choice depend on noise, so they are computed as
// selects rather than branches: a mispredicted branch per plane and dot
// would cost more than the whole decision.
template <int kBits, int kCeiling>
inline int32_t DecideDot(int32_t v, int32_t nSum, const PlaneState& plane, const int16_t* pNoise,
                         int32_t& nPos, int32_t& nPos2, int16_t& nAcc) {
    int32_t nWork = static_cast<int16_t>(v + (static_cast<int16_t>(nSum) >> 3));
    nPos &= 1023;
    nPos2 &= 1023;
    const int32_t r = pNoise[nPos];
    ++nPos;
    const int32_t nFloor = kFloorTable[static_cast<size_t>(v)];
    nWork = nWork < nFloor ? static_cast<int16_t>(nFloor + r / 4) : nWork;
    // Masks (0 or all ones) rather than conditions: compilers turn
    // conditional expressions back into branches.
    const int32_t nDrawMask = -static_cast<int32_t>(r >= 80);
    int32_t nDrawn = static_cast<int16_t>(pNoise[nPos2] + 514);
    nDrawn = nDrawn <= 1 ? 2 : std::min(nDrawn, kCeiling);
    const int32_t h = 2 + ((nDrawn - 2) & nDrawMask);
    nPos2 -= nDrawMask;

    // Blank: a slow decay of the working value.
    const int32_t nBlank = static_cast<int16_t>(nWork + 1);
    const int32_t nBlankLeft = static_cast<int16_t>(
        nBlank - (plane.nBlankAmount & -static_cast<int32_t>(nBlank >= h + plane.nBlankMin)));
    // Ink: the highest level the working value reaches.
    const int32_t b1 = nWork >= h + plane.nLevel1Min;
    int32_t nCode = b1;
    int32_t nAmount = plane.nLevel1Amount & -b1;
    if constexpr (kBits == 2) {
        const int32_t b3 = nWork >= h + plane.nLevel3Min;
        const int32_t b2 = (nWork >= h + plane.nLevel2Min) & (b3 ^ 1);
        const int32_t m1 = -(b1 & (b2 ^ 1) & (b3 ^ 1));
        const int32_t m2 = -b2;
        const int32_t m3 = -b3;
        nCode = (1 & m1) | (2 & m2) | (3 & m3);
        nAmount = (plane.nLevel1Amount & m1) | (plane.nLevel2Amount & m2) | (plane.nLevel3Amount & m3);
    }
    const int32_t nInkLeft = static_cast<int16_t>(nWork - nAmount);
    const int32_t nBlankMask = -static_cast<int32_t>(v == 0);
    nAcc = static_cast<int16_t>((nBlankLeft & nBlankMask) | (nInkLeft & ~nBlankMask));
    return nCode & ~nBlankMask;
}

// The weighted error of the neighbours of column E[0]: in row A the two dots
// already processed in this line (on the left for a forward pass, on the
// right for a reverse one), in row B the left, centre and right dots, in
// row C the centre.
template <bool kForward>
inline int32_t ErrorSum(const int16_t* pA, const int16_t* pB, const int16_t* pC) {
    constexpr int32_t kBack = kForward ? -kColumn : kColumn;
    return 2 * pA[kBack] + pA[2 * kBack] + pB[-kColumn] + 2 * pB[0] + pB[kColumn] + pC[0];
}

template <int kBits, bool kForward>
inline uint8_t ShiftInDot(uint8_t bBits, int32_t nCode) {
    if constexpr (kForward) {
        return static_cast<uint8_t>((bBits << kBits) | nCode);
    } else {
        return static_cast<uint8_t>((bBits >> kBits) | (nCode << (8 - kBits)));
    }
}

template <int kBits, int kCeiling, bool kForward>
void DiffuseDot(HalftoneState* pState) {
    constexpr int32_t kStep = kForward ? kColumn : -kColumn;
    const int nPlanes = pState->nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
    for (int p = 0; p < nPlanes; ++p) {
        PlaneState& plane = pState->aPlane[p];
        const int32_t nSum = ErrorSum<kForward>(plane.pRowA, plane.pRowB, plane.pRowC);
        const int32_t nCode = DecideDot<kBits, kCeiling>(plane.nValue, nSum, plane, pState->pNoise,
                                                         pState->nNoisePos, pState->nNoisePos2,
                                                         plane.nAcc);
        plane.bBits = ShiftInDot<kBits, kForward>(plane.bBits, nCode);
        *plane.pRowA = plane.nAcc;
        plane.pRowA += kStep;
        plane.pRowB += kStep;
        plane.pRowC += kStep;
    }
}

// ---- Band kernels ----

// Plane order of the HalftoneState and its error lines: black, cyan,
// magenta, yellow. Plane rows of the buffer: cyan, magenta, yellow, black.
constexpr int kBlack = 0;

struct Run {
    int32_t t;       // dots per input pixel
    int32_t x0, x1;  // first and last dot
    int32_t nPitch;  // P, bytes per plane row
    int32_t nPixelCount;
};

// Everything a pass changes, kept in locals for the length of a call.
struct PassState {
    int16_t* aLine[4];  // error lines, plane order
    // The vector lanes' copy of the error lines for the call: entry e of
    // plane p at pLanes[4 (e - nLanesFrom) + p], so a column's four planes
    // load and store as one.
    int16_t* pLanes;
    int32_t nLanesFrom;
    int32_t aSlot[3];   // slots of rows A, B, C
    const int16_t* pNoise;
    int32_t nPos;
    int32_t nPos2;
    int32_t nResult;
    uint8_t aBits[4];
    int16_t aValue[4];
    int16_t aAcc[4];
    // Neighbours carried from dot to dot, in processing order: the last two
    // errors of this line, and the previous line's errors behind and at the
    // current column. Only the one ahead and row C are read per dot.
    int32_t aA1[4];
    int32_t aA2[4];
    int32_t aBBehind[4];
    int32_t aBAt[4];
};

// Loads the carried neighbours for a pass starting at entry nEntry.
template <bool kForward>
inline void LoadWindow(PassState& s, int32_t nEntry) {
    constexpr int32_t kBack = kForward ? -kColumn : kColumn;
    for (int p = 0; p < 4; ++p) {
        const int16_t* pCol = s.aLine[p] + nEntry;
        s.aA1[p] = pCol[s.aSlot[0] + kBack];
        s.aA2[p] = pCol[s.aSlot[0] + 2 * kBack];
        s.aBBehind[p] = pCol[s.aSlot[1] + kBack];
        s.aBAt[p] = pCol[s.aSlot[1]];
    }
}

inline void StoreBytes(PassState& s, uint8_t* pAt, int32_t nPitch) {
    pAt[0] = s.aBits[1];
    pAt[nPitch] = s.aBits[2];
    pAt[2 * nPitch] = s.aBits[3];
    pAt[3 * nPitch] = s.aBits[kBlack];
    if (s.nResult == 0) {
        s.nResult = s.aBits[0] | s.aBits[1] | s.aBits[2] | s.aBits[3];
    }
}

inline void SetValues(PassState& s, const InkPixel& ink) {
    s.aValue[0] = static_cast<int16_t>(ink.nBlack);
    s.aValue[1] = static_cast<int16_t>(ink.nCyan);
    s.aValue[2] = static_cast<int16_t>(ink.nMagenta);
    s.aValue[3] = static_cast<int16_t>(ink.nYellow);
}

template <int kBits, int kCeiling, bool kForward, int p>
inline void DiffuseOnePlane(PassState& s, int32_t nEntry, const PlaneState* pParams) {
    constexpr int32_t kAhead = kForward ? kColumn : -kColumn;
    int16_t* pCol = s.aLine[p] + nEntry;
    const int32_t nBAhead = pCol[s.aSlot[1] + kAhead];
    const int32_t nSum = 2 * s.aA1[p] + s.aA2[p] + s.aBBehind[p] + 2 * s.aBAt[p] + nBAhead + pCol[s.aSlot[2]];
    const int32_t nCode =
        DecideDot<kBits, kCeiling>(s.aValue[p], nSum, pParams[p], s.pNoise, s.nPos, s.nPos2, s.aAcc[p]);
    pCol[s.aSlot[0]] = s.aAcc[p];
    s.aBits[p] = ShiftInDot<kBits, kForward>(s.aBits[p], nCode);
    s.aA2[p] = s.aA1[p];
    s.aA1[p] = s.aAcc[p];
    s.aBBehind[p] = s.aBAt[p];
    s.aBAt[p] = nBAhead;
}

// The planes of one dot in order, black first, written out so each plane's
// state has a fixed place.
template <int kBits, int kCeiling, int kPlanes, bool kForward>
inline void DiffuseOneDot(PassState& s, int32_t nEntry, const PlaneState* pParams) {
    DiffuseOnePlane<kBits, kCeiling, kForward, 0>(s, nEntry, pParams);
    if constexpr (kPlanes == 4) {
        DiffuseOnePlane<kBits, kCeiling, kForward, 1>(s, nEntry, pParams);
        DiffuseOnePlane<kBits, kCeiling, kForward, 2>(s, nEntry, pParams);
        DiffuseOnePlane<kBits, kCeiling, kForward, 3>(s, nEntry, pParams);
    }
}

using chain::Lanes;
using chain::Minus;
using chain::Plus;
using chain::Select;

// Whether the lanes decide every plane's dots exactly as DecideDot does.
bool FitsVectorLanes(const PlaneState* pPlanes, int nBits) {
    auto fits = [nBits](const PlaneState& plane) {
        // The amounts as the 16-bit residual takes them, halved back from
        // doubled sums.
        for (const uint16_t nAmount : {plane.nLevel1Amount, plane.nLevel2Amount, plane.nLevel3Amount, plane.nBlankAmount}) {
            const auto nSigned = static_cast<int16_t>(nAmount);
            if (nSigned < -16384 || nSigned > 16383) {
                return false;
            }
        }
        // Minimums in order that keep the bounds of the error sum in 16 bits,
        // as the black chain needs them too.
        return chain::Fits(plane, nBits);
    };
    return std::all_of(pPlanes, pPlanes + 4, fits);
}

constexpr int32_t kNoisePad = 4;  // entries repeated past the end, so four planes read on

// The noise as the lanes take it, built once per call: for each noise
// position the quarter of its entry (toward zero) and whether it draws (all
// ones or zero), the draws before it, and for each drawn entry its threshold
// less the 2 a dot that draws none keeps, times 8 (the scale of the error
// sum the lanes compare it with). A dot's four planes take four
// consecutive positions, and each plane that draws takes the next drawn
// entry, so the draws before a position give every plane's drawn entry
// without a chain from plane to plane.
struct LaneNoise {
    alignas(16) int16_t aQuarter[1024 + kNoisePad];
    alignas(16) int16_t aDraws[1024 + kNoisePad];
    int16_t aCount[1024 + kNoisePad + 1];  // at most 1,028: 16 bits hold it
    int16_t aDrawn[1024 + kNoisePad];
    // Which of the four positions from p on draw (bit i for position p + i),
    // and how many.
    uint8_t aPattern[1024];
    uint8_t aPatternDraws[1024];

    void Build(const int16_t* pNoise, int32_t nCeiling) {
        aCount[0] = 0;
        for (int32_t i = 0; i < 1024 + kNoisePad; ++i) {
            const int32_t r = pNoise[i & 1023];
            aQuarter[i] = static_cast<int16_t>(r / 4);  // C++ division truncates toward zero
            aDraws[i] = static_cast<int16_t>(r >= 80 ? -1 : 0);
            aCount[i + 1] = static_cast<int16_t>(aCount[i] + (r >= 80 ? 1 : 0));
        }
        for (int32_t i = 0; i < 1024 + kNoisePad; ++i) {
            const auto nDrawn = static_cast<int16_t>(pNoise[i & 1023] + 514);
            aDrawn[i] = static_cast<int16_t>(8 * ((nDrawn <= 1 ? 2 : std::min<int32_t>(nDrawn, nCeiling)) - 2));
        }
        for (int32_t p = 0; p < 1024; ++p) {
            int32_t nPattern = 0;
            for (int32_t i = 0; i < 4; ++i) {
                nPattern |= (aDraws[p + i] & 1) << i;
            }
            aPattern[p] = static_cast<uint8_t>(nPattern);
            aPatternDraws[p] = static_cast<uint8_t>(aCount[p + 4] - aCount[p]);
        }
    }
};

// For each draw pattern of a dot's four positions, the byte shuffle that
// spreads consecutive drawn entries over the lanes that draw, in order, and
// leaves 0 in the others.
struct DrawShuffles {
    alignas(16) uint8_t a[16][16];
};
inline constexpr DrawShuffles kDrawShuffles = [] {
    DrawShuffles t{};
    for (int32_t nPattern = 0; nPattern < 16; ++nPattern) {
        int32_t k = 0;
        for (int32_t i = 0; i < 8; ++i) {
            const bool bDraws = i < 4 && ((nPattern >> i) & 1) != 0;
            t.a[nPattern][2 * i] = bDraws ? static_cast<uint8_t>(2 * k) : uint8_t{0x80};
            t.a[nPattern][2 * i + 1] = bDraws ? static_cast<uint8_t>(2 * k + 1) : uint8_t{0x80};
            k += bDraws ? 1 : 0;
        }
    }
    return t;
}();

// Where a pass writes: the error entry of the next dot, the dots already in
// the plane byte being filled, and that byte's place.
struct DotCursor {
    int32_t nEntry;
    int32_t j;
    uint8_t* pAt;
};

#if defined(__x86_64__) && defined(__GNUC__)
// Lane by lane yes where mask is set, else no: one blend. Only the AVX2
// form of the lane loop calls it.
[[gnu::target("avx2")]] inline Lanes Blend(Lanes mask, Lanes yes, Lanes no) {
    return reinterpret_cast<Lanes>(_mm_blendv_epi8(reinterpret_cast<__m128i>(no), reinterpret_cast<__m128i>(yes),
                                                   reinterpret_cast<__m128i>(mask)));
}

// A dot's four drawn thresholds (less 2; 0 where a plane draws none) from
// the four drawn entries at pDrawn, by one byte shuffle. Only the AVX2 form
// of the lane loop calls it, which the flatten attribute inlines it into.
[[gnu::target("avx2")]] inline Lanes SpreadDrawn(const int16_t* pDrawn, const uint8_t* pShuffle) {
    const __m128i drawn = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pDrawn));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pShuffle));
    return reinterpret_cast<Lanes>(_mm_shuffle_epi8(drawn, shuffle));
}
#endif

// Four planes at once: the same decision as DecideDot, lane by lane, in
// 16-bit lanes (the error arithmetic is 16-bit by definition, so the lanes
// wrap exactly as the stores do). The loop is one chain from dot to dot, so
// the decision is rearranged to leave as little as possible between one
// dot's error sum S and the next's:
// - the working value is w = v + (S >> 3), so w > k is S > 8 (k - v) + 7,
//   and the levels are decided from S itself against bounds formed before S
//   is known; w comes beside them, off the chain;
// - each bound h + L - 1 (w >= h + L is w > h + L - 1) is formed from the
//   drawn threshold before S is known;
// - a blank plane's decay is a level of its own: w + 1 >= h + B is
//   w + 1 > h + B - 1, so a blank plane works with its value, floor and
//   bounds one higher (w + 1 throughout), has B - 1 as its first level's
//   offset and its blank amount as that level's amount, and never reaches
//   its second and third levels (their bounds are the highest sum, and the
//   drawn threshold is added to them saturating);
// - with the level minimums in order (L1 <= L2 <= L3, as in every mode row)
//   the level a dot reaches is the number of bounds it passes, and its
//   amount is chosen by two blends (AVX2) or summed from the steps passed;
// - the next dot's sum, R + 2 (w - amount) with R its neighbours known
//   already, is (R + 2w) - 2 amount, the doubled amount chosen straight from
//   doubled amounts, so that after S come only the compares, two blends and
//   a subtraction;
// - a working value below its floor is rare (a few dots in ten million on a
//   photo page, two in a thousand on the tests' ink): a quick test of S
//   against the highest floor, ink 0's, the same for every ink amount (on a
//   photo page it stops a few more dots in a million), sends the dot by a
//   branch to the exact floor and a decision from the floored w.
// The working value stays within +-8,192 (an ink amount below 1,024 plus an
// eighth of a 16-bit sum, or a floor plus a quarter of noise); the bounds
// stay in 16 bits for level minimums from -3,000 to 2,500, and the halved
// doubled amount is the amount for amounts within +-16,384
// (FitsVectorLanes), which every mode row keeps by far.
template <int kBits, int kCeiling>
class VectorDots {
public:
    VectorDots(PassState& s, const PlaneState* pParams, const LaneNoise* pNoise) : m_s(s), m_pNoise(pNoise) {
        for (int p = 0; p < 4; ++p) {
            const PlaneState& plane = pParams[p];
            // Bounds of w less the drawn threshold (itself less 2), and a
            // blank plane's first as a difference from the ink's: B - 1 for
            // w + 1.
            m_level1[p] = static_cast<int16_t>(plane.nLevel1Min + 1);
            m_level2[p] = static_cast<int16_t>(plane.nLevel2Min + 1);
            m_level3[p] = static_cast<int16_t>(plane.nLevel3Min + 1);
            m_blankLevel1[p] = static_cast<int16_t>(plane.nBlankMin - plane.nLevel1Min);
            // The same bounds for the sum S, a blank plane's first apart:
            // w > k is S > 8 (k - v) + 7.
            m_sumLevel1[p] = static_cast<int16_t>(8 * (plane.nLevel1Min + 1) + 7);
            m_sumLevel2[p] = static_cast<int16_t>(8 * (plane.nLevel2Min + 1) + 7);
            m_sumLevel3[p] = static_cast<int16_t>(8 * (plane.nLevel3Min + 1) + 7);
            m_sumBlankLevel1[p] = static_cast<int16_t>(8 * (plane.nBlankMin + 1) + 7);
            m_amount1[p] = static_cast<int16_t>(2 * plane.nLevel1Amount);
            m_blankAmount1[p] = static_cast<int16_t>(2 * plane.nBlankAmount - 2 * plane.nLevel1Amount);
            m_step2[p] = static_cast<int16_t>(2 * (plane.nLevel2Amount - plane.nLevel1Amount));
            m_step3[p] = static_cast<int16_t>(2 * (plane.nLevel3Amount - plane.nLevel2Amount));
            m_value[p] = s.aValue[p];
            m_acc[p] = s.aAcc[p];
        }
    }

    template <bool kForward>
    void Start(int32_t nEntry) {
        constexpr int32_t kBack = kForward ? -kColumn : kColumn;
        constexpr int32_t kAhead = -kBack;
        const Lanes a1 = Load(At(nEntry + m_s.aSlot[0] + kBack));
        const Lanes a2 = Load(At(nEntry + m_s.aSlot[0] + 2 * kBack));
        const Lanes bBehind = Load(At(nEntry + m_s.aSlot[1] + kBack));
        m_bAt = Load(At(nEntry + m_s.aSlot[1]));
        m_bAhead = Load(At(nEntry + m_s.aSlot[1] + kAhead));
        const Lanes c = Load(At(nEntry + m_s.aSlot[2]));
        m_a1 = a1;
        m_sum = Plus(Plus(Plus(a1, a1), Plus(a2, bBehind)), Plus(Plus(m_bAt, m_bAt), Plus(m_bAhead, c)));
        m_bits = Lanes{};
    }

    // The dots of nCount pixels, met from pInk on in the pass's direction
    // (pInk[-i] for a reverse pass), each t dots wide. Everything a dot
    // changes lives in locals for the length of the call, so that the error
    // stores, which may alias anything in memory, send nothing back to it.
    template <bool kForward>
    void Pixels(const InkPixel* pInk, int32_t nCount, int32_t t, DotCursor& cursor, int32_t nPitch) {
        PixelsRepeat<kForward, false>(pInk, nCount, t, cursor, nPitch);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // The same loop in AVX2's encoding, where the processor has it: the
    // three-operand forms spare the register copies that SSE2's two-operand
    // forms need, and a byte shuffle spreads the drawn thresholds. The
    // arithmetic is the same.
    template <bool kForward>
    [[gnu::target("avx2"), gnu::flatten]] void PixelsAvx2(const InkPixel* pInk, int32_t nCount, int32_t t,
                                                          DotCursor& cursor, int32_t nPitch) {
        PixelsRepeat<kForward, true>(pInk, nCount, t, cursor, nPitch);
    }
#else
    template <bool kForward>
    void PixelsAvx2(const InkPixel* pInk, int32_t nCount, int32_t t, DotCursor& cursor, int32_t nPitch) {
        PixelsRepeat<kForward, false>(pInk, nCount, t, cursor, nPitch);
    }
#endif

    void ShiftBits(bool bLeft, int nShift) { m_bits = bLeft ? m_bits << nShift : m_bits >> nShift; }

    void Store(uint8_t* pAt, int32_t nPitch) { StoreByte(m_bits, pAt, nPitch, m_s.nResult); }

    void End() {
        for (int p = 0; p < 4; ++p) {
            m_s.aBits[p] = static_cast<uint8_t>(m_bits[p]);
            m_s.aValue[p] = m_value[p];
            m_s.aAcc[p] = m_acc[p];
        }
    }

private:
    // The usual dots per pixel, one (600 dpi and below) and two (1,200 dpi),
    // as constants, so that the loop over a pixel's dots is straight code.
    template <bool kForward, bool kShuffle>
    [[gnu::always_inline]] inline void PixelsRepeat(const InkPixel* pInk, int32_t nCount, int32_t t,
                                                    DotCursor& cursor, int32_t nPitch) {
        if (t == 1) {
            PixelsBody<kForward, kShuffle, 1>(pInk, nCount, 1, cursor, nPitch);
        } else if (t == 2) {
            PixelsBody<kForward, kShuffle, 2>(pInk, nCount, 2, cursor, nPitch);
        } else {
            PixelsBody<kForward, kShuffle, 0>(pInk, nCount, t, cursor, nPitch);
        }
    }

    // kRepeat: the dots per pixel, or 0 for t.
    template <bool kForward, bool kShuffle, int32_t kRepeat>
    [[gnu::always_inline]] inline void PixelsBody(const InkPixel* pInk, int32_t nCount, int32_t t, DotCursor& cursor,
                                                  int32_t nPitch) {
        const int32_t nRepeat = kRepeat != 0 ? kRepeat : t;
        constexpr int32_t kStep = kForward ? kColumn : -kColumn;
        constexpr int32_t kDir = kForward ? 1 : -1;
        constexpr int32_t kDotsPerByte = 8 / kBits;
        const Lanes level1 = m_level1, level2 = m_level2, level3 = m_level3, blankLevel1 = m_blankLevel1;
        const Lanes sumLevel1 = m_sumLevel1, sumLevel2 = m_sumLevel2, sumLevel3 = m_sumLevel3;
        const Lanes sumBlankLevel1 = m_sumBlankLevel1;
        const Lanes amount1 = m_amount1, blankAmount1 = m_blankAmount1, step2 = m_step2, step3 = m_step3;
        // The doubled amounts of an ink plane's levels 2 and 3, for a choice
        // between levels in place of a sum of steps.
        const Lanes amount2 = Plus(amount1, step2), amount3 = Plus(amount2, step3);
        const Lanes never = chain::Splat(32767);
        const LaneNoise& noise = *m_pNoise;
        const int32_t nSlotA = m_s.aSlot[0], nSlotB = m_s.aSlot[1], nSlotC = m_s.aSlot[2];
        int16_t* const pLanes = m_s.pLanes;
        const int32_t nLanesFrom = m_s.nLanesFrom;
        auto at = [pLanes, nLanesFrom](int32_t e) { return pLanes + 4 * static_cast<ptrdiff_t>(e - nLanesFrom); };
        Lanes value = m_value, sum = m_sum, a1 = m_a1, bAt = m_bAt, bAhead = m_bAhead, bits = m_bits;
        Lanes acc = m_acc;
        int32_t nPos = m_s.nPos, nPos2 = m_s.nPos2, nResult = m_s.nResult;
        int32_t nDrawAt = nPos2 & 1023;  // the shuffle's next drawn entry
        int32_t nEntry = cursor.nEntry, j = cursor.j;
        uint8_t* pAt = cursor.pAt;
        for (int32_t i = 0; i < nCount; ++i) {
            const InkPixel& ink = pInk[kDir * i];
            value = InkLanes(ink);
            const Lanes isBlank = value == 0;
            const Lanes one = isBlank & 1;
            const Lanes valueUp = value + one;
            const Lanes valueUp8 = valueUp << 3;
            // The bounds of S less 8 times the drawn threshold; the floor
            // test, w < floor, as S < 8 (floor - v).
            const Lanes sumBound1 = Choose<kShuffle>(isBlank, sumBlankLevel1, sumLevel1) - valueUp8;
            // A blank plane never reaches levels 2 and 3: its bounds are the
            // highest sum, which the saturating addition of the drawn
            // threshold keeps (an ink plane's stay inside 16 bits).
            const Lanes sumBound2 = Choose<kShuffle>(isBlank, never, sumLevel2 - valueUp8);
            const Lanes sumBound3 = Choose<kShuffle>(isBlank, never, sumLevel3 - valueUp8);
            const Lanes sumFloorNear = (chain::Splat(kLaneQuickFloor) - value) << 3;
            // A blank plane's first level takes its blank amount.
            const Lanes firstAmount = Plus(amount1, isBlank & blankAmount1);
            for (int32_t d = 0; d < nRepeat; ++d) {
                const int32_t p = nPos & 1023;
                nPos = p + 4;
                Lanes drawn;
                if constexpr (kShuffle) {
                    drawn = SpreadDrawn(noise.aDrawn + nDrawAt, kDrawShuffles.a[noise.aPattern[p]]);
                    nDrawAt = (nDrawAt + noise.aPatternDraws[p]) & 1023;
                } else {
                    const int32_t nBase = nPos2 - noise.aCount[p];
                    const int32_t q3 = (nBase + noise.aCount[p + 3]) & 1023;
                    drawn = Lanes{noise.aDrawn[nPos2 & 1023], noise.aDrawn[(nBase + noise.aCount[p + 1]) & 1023],
                                  noise.aDrawn[(nBase + noise.aCount[p + 2]) & 1023], noise.aDrawn[q3],
                                  0, 0, 0, 0} &
                            Load(noise.aDraws + p);
                    nPos2 = q3 + (noise.aCount[p + 4] - noise.aCount[p + 3]);
                }
                // The next dot's neighbours but this one's residual.
                const Lanes bNext = Load(at(nEntry + nSlotB + 2 * kStep));
                const Lanes cNext = Load(at(nEntry + nSlotC + kStep));
                const Lanes restNext = Plus(Plus(a1, bAt), Plus(Plus(bAhead, bAhead), Plus(bNext, cNext)));

                // The levels passed, all ones each, from S itself: the
                // working value comes beside them, off the chain.
                Lanes work = valueUp + (sum >> 3);
                Lanes b1, b2{}, b3{};
                if (__builtin_expect(AnyLane(sum < sumFloorNear), 0)) {
                    // Near or below the floor: from w, floored.
                    const Lanes floor = FloorOf(ink) + one;
                    work = Select(work < floor, floor + Load(noise.aQuarter + p), work);
                    const Lanes h = drawn >> 3;
                    b1 = work > h + level1 + (isBlank & blankLevel1);
                    b2 = (work > h + level2) & ~isBlank;
                    b3 = (work > h + level3) & ~isBlank;
                } else {
                    b1 = sum > drawn + sumBound1;
                    b2 = sum > AddSaturated(drawn, sumBound2);
                    b3 = sum > AddSaturated(drawn, sumBound3);
                }
                // Minus the dot code; a blank plane's first level prints
                // nothing.
                Lanes minusCode = b1;
                Lanes amount = firstAmount & b1;
                if constexpr (kBits == 2) {
                    minusCode = minusCode + b2 + b3;
                    if constexpr (kShuffle) {
                        // The levels in order: b2 implies b1, b3 b2.
                        amount = Blend(b2, Blend(b3, amount3, amount2), amount);
                    } else {
                        amount = Plus(Plus(amount, step2 & b2), step3 & b3);
                    }
                }
                minusCode = minusCode & ~isBlank;
                sum = Minus(Plus(restNext, work + work), amount);
                acc = Minus(work, amount >> 1);

                Store(at(nEntry + nSlotA), acc);
                // The byte's free bits are 0, so adding the code is OR-ing it.
                if constexpr (kForward) {
                    bits = (bits << kBits) - minusCode;
                } else {
                    bits = (bits >> kBits) - (minusCode << (8 - kBits));
                }
                a1 = acc;
                bAt = bAhead;
                bAhead = bNext;
                nEntry += kStep;
                if (++j == kDotsPerByte) {
                    StoreByte(bits, pAt, nPitch, nResult);
                    pAt += kDir;
                    j = 0;
                }
            }
        }
        if constexpr (kShuffle) {
            // As the dot kernels leave it: the last plane's drawn position,
            // wrapped, plus its draw. After a dot, nPos is its position + 4.
            if (nCount > 0 && nRepeat > 0) {
                const int32_t nLastDraw = (noise.aPattern[nPos - 4] >> 3) & 1;
                nPos2 = ((nDrawAt - nLastDraw) & 1023) + nLastDraw;
            }
        }
        m_value = value;
        m_acc = acc;
        m_sum = sum;
        m_a1 = a1;
        m_bAt = bAt;
        m_bAhead = bAhead;
        m_bits = bits;
        m_s.nPos = nPos;
        m_s.nPos2 = nPos2;
        m_s.nResult = nResult;
        cursor = DotCursor{nEntry, j, pAt};
    }

    // A pixel's ink amounts in the planes' order: black, cyan, magenta,
    // yellow.
    static Lanes InkLanes(const InkPixel& ink) {
        static_assert(sizeof(InkPixel) == 8 && offsetof(InkPixel, nBlack) == 6);
        const Lanes cmyk = Load(reinterpret_cast<const int16_t*>(&ink));
        return __builtin_shufflevector(cmyk, cmyk, 3, 0, 1, 2, 4, 5, 6, 7);
    }

    // The floors of the working values, exactly, from the table.
    static Lanes FloorOf(const InkPixel& ink) {
        return Lanes{kFloorTable[ink.nBlack & 1023u], kFloorTable[ink.nCyan & 1023u],
                     kFloorTable[ink.nMagenta & 1023u], kFloorTable[ink.nYellow & 1023u], 0, 0, 0, 0};
    }

    // Select, by one blend in the AVX2 form of the loop.
    template <bool kBlend>
    [[gnu::always_inline]] static Lanes Choose(Lanes mask, Lanes yes, Lanes no) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (kBlend) {
            return Blend(mask, yes, no);
        }
#endif
        return Select(mask, yes, no);
    }

    // a + b lane by lane, held to the 16-bit range.
    static Lanes AddSaturated(Lanes a, Lanes b) {
#if defined(__SSE2__)
        return reinterpret_cast<Lanes>(_mm_adds_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
        Lanes r{};
        for (int q = 0; q < 8; ++q) {
            r[q] = static_cast<int16_t>(std::clamp(int32_t{a[q]} + int32_t{b[q]}, -32768, 32767));
        }
        return r;
#endif
    }

    // Whether any of the four planes' lanes is set.
    static bool AnyLane(Lanes mask) {
#if defined(__SSE2__)
        return (_mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) & 0xFF) != 0;
#else
        return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
    }

    // The byte of each plane at pAt in its row: cyan, magenta, yellow, then
    // black. The call's result is the first non-blank byte position's bits.
    static void StoreByte(Lanes bits, uint8_t* pAt, int32_t nPitch, int32_t& nResult) {
        const auto b0 = static_cast<uint8_t>(bits[0]);
        const auto b1 = static_cast<uint8_t>(bits[1]);
        const auto b2 = static_cast<uint8_t>(bits[2]);
        const auto b3 = static_cast<uint8_t>(bits[3]);
        pAt[0] = b1;
        pAt[nPitch] = b2;
        pAt[2 * nPitch] = b3;
        pAt[3 * nPitch] = b0;
        if (nResult == 0) {
            nResult = b0 | b1 | b2 | b3;
        }
    }

    int16_t* At(int32_t nEntry) const { return m_s.pLanes + 4 * static_cast<ptrdiff_t>(nEntry - m_s.nLanesFrom); }
    // Four entries in the low lanes.
    static Lanes Load(const int16_t* p) {
#if defined(__SSE2__)
        return reinterpret_cast<Lanes>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
        return Lanes{p[0], p[1], p[2], p[3], 0, 0, 0, 0};
#endif
    }
    static void Store(int16_t* p, Lanes v) {
#if defined(__SSE2__)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), reinterpret_cast<__m128i>(v));
#else
        for (int q = 0; q < 4; ++q) {
            p[q] = v[q];
        }
#endif
    }

    PassState& m_s;
    const LaneNoise* m_pNoise;
    Lanes m_level1{}, m_level2{}, m_level3{}, m_blankLevel1{};
    Lanes m_sumLevel1{}, m_sumLevel2{}, m_sumLevel3{}, m_sumBlankLevel1{};
    Lanes m_amount1{}, m_blankAmount1{}, m_step2{}, m_step3{};
    Lanes m_value{}, m_acc{}, m_bits{};
    Lanes m_sum{}, m_a1{}, m_bAt{}, m_bAhead{};
};

// Any plane count and any parameters, one plane after the other.
template <int kBits, int kCeiling, int kPlanes>
class ScalarDots {
public:
    ScalarDots(PassState& s, const PlaneState* pParams, const LaneNoise*) : m_s(s) {
        std::copy(pParams, pParams + 4, m_aParams);
    }
    template <bool kForward>
    void Start(int32_t nEntry) {
        LoadWindow<kForward>(m_s, nEntry);
        for (uint8_t& b : m_s.aBits) {
            b = 0;
        }
    }
    template <bool kForward>
    void Pixels(const InkPixel* pInk, int32_t nCount, int32_t t, DotCursor& cursor, int32_t nPitch) {
        constexpr int32_t kDir = kForward ? 1 : -1;
        for (int32_t i = 0; i < nCount; ++i) {
            SetValues(m_s, pInk[kDir * i]);
            for (int32_t d = 0; d < t; ++d) {
                DiffuseOneDot<kBits, kCeiling, kPlanes, kForward>(m_s, cursor.nEntry, m_aParams);
                cursor.nEntry += kDir * kColumn;
                if (++cursor.j == 8 / kBits) {
                    StoreBytes(m_s, cursor.pAt, nPitch);
                    cursor.pAt += kDir;
                    cursor.j = 0;
                }
            }
        }
    }
    void ShiftBits(bool bLeft, int nShift) {
        for (uint8_t& b : m_s.aBits) {
            b = static_cast<uint8_t>(bLeft ? b << nShift : b >> nShift);
        }
    }
    void Store(uint8_t* pAt, int32_t nPitch) { StoreBytes(m_s, pAt, nPitch); }
    void End() {}

private:
    PassState& m_s;
    PlaneState m_aParams[4];
};

// kPlanes: 1 black only, 4 four planes one after the other, 0 four planes
// in vector lanes.
constexpr int kVectorPlanes = 0;

template <int kBits, int kCeiling, int kPlanes>
using DotEngine = std::conditional_t<kPlanes == kVectorPlanes, VectorDots<kBits, kCeiling>,
                                     ScalarDots<kBits, kCeiling, kPlanes>>;

// The longest run the vector lanes' copy of the error lines holds: the
// widest plane row's dots. A longer run is diffused plane by plane.
constexpr int32_t kMaxLaneDots = chain::kMaxChainDots;
constexpr int32_t kMaxLaneEntries = kColumn * (kMaxLaneDots + 5);

// The error entries a call reads and writes, from column x0 - 2 (the margin)
// to x1 + 4, in the lanes' layout.
struct LaneRows {
    int16_t aEntry[4 * kMaxLaneEntries];
};
struct NoLaneRows {};

// ---- Black alone: the dot chain (black_chain.h) ----

constexpr int kChainBlack = -1;       // kPlanes of the black-only chain
constexpr int32_t kPadColumns = 12;   // columns of the chain's rows past each end of the run

// The chain's own copies for a call: its tables, the error rows from column
// x0 - 2 (the margin) to x1 + 2, row by row, with kPadColumns of slack at
// each end, and a stretch of prepared dots.
struct BlackChain {
    static constexpr int32_t kColumns = chain::kMaxChainDots + 2 * kPadColumns;
    chain::Tables tables;
    int32_t nRowBase = 0;  // column of the rows' first entry
    InkPixel lastInk{};    // the pixel a pass met last
    int16_t aRow[3][kColumns];
    chain::DotBlock block;
    alignas(16) int16_t aRowSum[chain::DotBlock::kStride];
    const uint8_t* pAhead = nullptr;  // lines prepared ahead, or none
    int32_t nAheadLine = 0;          // the next pass's line among them
};
struct NoChain {};

// Which form of the four-plane lane loop runs: the fastest the processor
// offers, or the build's baseline.
enum class LaneForm : uint8_t { kFastest, kBaseline };

// What a call may bring beyond its lines: black-only lines prepared ahead
// (chain::PrepareBlackAhead), or null, and the lane loop's form.
struct CallOptions {
    const void* pAhead = nullptr;
    LaneForm form = LaneForm::kFastest;
};

template <int kBits, int kCeiling, int kPlanes, class Source>
class Diffuser {
public:
    static constexpr int32_t kDotsPerByte = 8 / kBits;

    Diffuser(PrintContext* pContext, Source& source, int32_t nFirstPixel, int32_t nPixelCount)
        : m_pContext(pContext), m_source(source) {
        const int32_t t = static_cast<int32_t>(pContext->nDotRepeat);
        m_run = Run{t, nFirstPixel * t, (nFirstPixel + nPixelCount) * t - 1, pContext->nPlanePitch,
                    nPixelCount};
        HalftoneState* pState = pContext->pHalftoneState;
        m_pParams = pState->aPlane;
        m_s.aLine[0] = reinterpret_cast<int16_t*>(pContext->pErrorLineK);
        m_s.aLine[1] = reinterpret_cast<int16_t*>(pContext->pErrorLineC);
        m_s.aLine[2] = reinterpret_cast<int16_t*>(pContext->pErrorLineM);
        m_s.aLine[3] = reinterpret_cast<int16_t*>(pContext->pErrorLineY);
        const int32_t p = static_cast<int32_t>(pState->nRowPhase);
        for (int32_t r = 0; r < 3; ++r) {
            m_s.aSlot[r] = (3 + r - p) % 3;
            pState->aRowSlot[r] = kColumn * (m_run.x0 + kMargin) + m_s.aSlot[r];
        }
        m_s.pNoise = pState->pNoise;
        m_s.nPos = pState->nNoisePos;
        m_s.nPos2 = pState->nNoisePos2;
        m_s.nResult = 0;
        for (int q = 0; q < 4; ++q) {
            m_s.aBits[q] = 0;
            m_s.aValue[q] = pState->aPlane[q].nValue;
            m_s.aAcc[q] = pState->aPlane[q].nAcc;
        }
        m_nNoiseAcc = pState->nNoisePos;
        if constexpr (kPlanes == kChainBlack) {
            StartChain();
        }
        if constexpr (kPlanes == kVectorPlanes) {
            m_noise.Build(m_s.pNoise, kCeiling);
            m_bAvx2 = ProcessorHasAvx2();
            m_s.pLanes = m_lanes.aEntry;
            m_s.nLanesFrom = kColumn * m_run.x0;
            m_nLanesTo = kColumn * (m_run.x1 + kMargin + 3);
            for (int32_t e = m_s.nLanesFrom; e < m_nLanesTo; ++e) {
                int16_t* pTo = m_s.pLanes + 4 * (e - m_s.nLanesFrom);
                for (int q = 0; q < 4; ++q) {
                    pTo[q] = m_s.aLine[q][e];
                }
            }
        }
    }

    // Lines prepared ahead for the passes of the call, one per pass, and
    // the form of the lane loop.
    void SetOptions(const CallOptions& options) {
        if constexpr (kPlanes == kChainBlack) {
            m_chain.pAhead = static_cast<const uint8_t*>(options.pAhead);
            m_chain.nAheadLine = 0;
        }
        m_bAvx2 = m_bAvx2 && options.form == LaneForm::kFastest;
    }

    void ForwardPass(int32_t nLine, uint8_t* pOut) {
        m_nNoiseAcc += m_s.pNoise[nLine & 1023];
        m_s.nPos = m_nNoiseAcc;
        if constexpr (kPlanes == kChainBlack) {
            ChainPass<true>(nLine, pOut);
        } else {
            PassDots<true>(nLine, pOut);
        }
        RotateRows();
        m_bLastForward = true;
    }

    void ReversePass(int32_t nLine, uint8_t* pOut) {
        if constexpr (kPlanes == kChainBlack) {
            ChainPass<false>(nLine, pOut);
        } else {
            PassDots<false>(nLine, pOut);
        }
        RotateRows();
        m_bLastForward = false;
    }

    // Writes the locals back and closes the call: the noise position goes
    // back to the per-line accumulator, the row phase moves on by the lines
    // written. The row pointers are left where the last pass ended.
    int32_t Finish(int32_t nOutputLines, bool bAnyPass) {
        if constexpr (kPlanes == kChainBlack) {
            FinishChain();
        }
        if constexpr (kPlanes == kVectorPlanes) {
            for (int32_t e = m_s.nLanesFrom; e < m_nLanesTo; ++e) {
                const int16_t* pFrom = m_s.pLanes + 4 * (e - m_s.nLanesFrom);
                for (int q = 0; q < 4; ++q) {
                    m_s.aLine[q][e] = pFrom[q];
                }
            }
        }
        HalftoneState* pState = m_pContext->pHalftoneState;
        const int32_t nEnd = bAnyPass && m_bLastForward ? m_run.x1 : m_run.x0;
        const int32_t nEntry = kColumn * (nEnd + kMargin);
        for (int q = 0; q < 4; ++q) {
            PlaneState& plane = pState->aPlane[q];
            plane.nValue = m_s.aValue[q];
            plane.nAcc = m_s.aAcc[q];
            plane.bBits = m_s.aBits[q];
            plane.pRowA = m_s.aLine[q] + nEntry + m_s.aSlot[0];
            plane.pRowB = m_s.aLine[q] + nEntry + m_s.aSlot[1];
            plane.pRowC = m_s.aLine[q] + nEntry + m_s.aSlot[2];
        }
        pState->nNoisePos = m_nNoiseAcc;
        pState->nNoisePos2 = m_s.nPos2;
        pState->nRowPhase = (pState->nRowPhase + static_cast<uint32_t>(nOutputLines)) % 3;
        return m_s.nResult;
    }

private:
    // The pass's ink in the kernels' chunks, in the order the pass meets
    // them: fn(pFirst, nCount) with pFirst the chunk's pixel met first and
    // the others at pFirst[i] forward, pFirst[-i] in reverse.
    template <bool kForward, class Fn>
    void ForEachChunk(int32_t nLine, Fn fn) {
        const int32_t nPixels = m_run.nPixelCount;
        InkPixel aBuf[kInkChunk];
        for (int32_t nDone = 0; nDone < nPixels; nDone += kInkChunk) {
            const int32_t nCount = std::min(kInkChunk, nPixels - nDone);
            const int32_t nFrom = kForward ? nDone : nPixels - nDone - nCount;
            const InkPixel* pInk = m_source.Fetch(nLine, nFrom, nCount, !kForward, aBuf);
            fn(kForward ? pInk : pInk + nCount - 1, nCount);
        }
    }

    template <bool kForward>
    void RunPixels(DotEngine<kBits, kCeiling, kPlanes>& dots, const InkPixel* pInk, int32_t nCount, DotCursor& cursor) {
        if constexpr (kPlanes == kVectorPlanes) {
            if (m_bAvx2) {
                dots.template PixelsAvx2<kForward>(pInk, nCount, m_run.t, cursor, m_run.nPitch);
                return;
            }
        }
        dots.template Pixels<kForward>(pInk, nCount, m_run.t, cursor, m_run.nPitch);
    }

    template <bool kForward>
    void PassDots(int32_t nLine, uint8_t* pOut) {
        const Run run = m_run;
        PassState s = m_s;  // locals the error-line stores cannot alias
        DotEngine<kBits, kCeiling, kPlanes> dots(s, m_pParams, &m_noise);
        const int32_t xStart = kForward ? run.x0 : run.x1;
        DotCursor cursor{kColumn * (xStart + kMargin),
                         kForward ? run.x0 % kDotsPerByte : (kDotsPerByte - 1) - run.x1 % kDotsPerByte,
                         pOut + xStart / kDotsPerByte};
        dots.template Start<kForward>(cursor.nEntry);
        ForEachChunk<kForward>(nLine, [&](const InkPixel* pFirst, int32_t nCount) {
            RunPixels<kForward>(dots, pFirst, nCount, cursor);
        });
        if (cursor.j != 0) {
            dots.ShiftBits(kForward, (kDotsPerByte - cursor.j) * kBits);
            dots.Store(cursor.pAt, run.nPitch);
        }
        dots.End();
        m_s = s;
    }

    // ---- Black alone: the dot chain ----

    void StartChain() {
        BlackChain& ch = m_chain;
        ch.tables.Build(m_pParams[kBlack], m_s.pNoise, kCeiling);
        // The dot loop reads one row sum past a stretch's last dot.
        std::fill(std::begin(ch.aRowSum), std::end(ch.aRowSum), int16_t{0});
        ch.nRowBase = m_run.x0 - kPadColumns;
        const int32_t nColumns = m_run.x1 - m_run.x0 + 1 + 2 * kPadColumns;
        const int16_t* pLine = m_s.aLine[kBlack];
        for (int32_t r = 0; r < 3; ++r) {
            int16_t* pRow = ch.aRow[r];
            std::fill(pRow, pRow + nColumns, int16_t{0});
            for (int32_t x = m_run.x0 - kMargin; x <= m_run.x1 + kMargin; ++x) {
                pRow[x - ch.nRowBase] = pLine[kColumn * (x + kMargin) + r];
            }
        }
    }

    void FinishChain() {
        const BlackChain& ch = m_chain;
        int16_t* pLine = m_s.aLine[kBlack];
        for (int32_t r = 0; r < 3; ++r) {
            for (int32_t x = m_run.x0 - kMargin; x <= m_run.x1 + kMargin; ++x) {
                pLine[kColumn * (x + kMargin) + r] = ch.aRow[r][x - ch.nRowBase];
            }
        }
    }

    // What a pass carries from one stretch to the next.
    struct ChainCursor {
        int32_t a1, a2;  // residuals of the last two dots
        int32_t nBits;   // the plane byte being filled
        uint8_t* pCursor;
        int32_t j;  // dots in the byte being filled
        int32_t x;  // column of the next dot
        chain::NoiseCursor noise;
    };

    template <bool kForward>
    void ChainPass(int32_t nLine, uint8_t* pOut) {
        constexpr int32_t kDir = kForward ? 1 : -1;
        BlackChain& ch = m_chain;
        const Run run = m_run;
        const int32_t nStart = kForward ? run.x0 : run.x1;
        const int16_t* pRowA = ch.aRow[m_s.aSlot[0]];
        ChainCursor c{};
        c.a1 = pRowA[nStart - kDir - ch.nRowBase];
        c.a2 = pRowA[nStart - 2 * kDir - ch.nRowBase];
        c.pCursor = pOut + nStart / kDotsPerByte;
        c.j = kForward ? run.x0 % kDotsPerByte : (kDotsPerByte - 1) - run.x1 % kDotsPerByte;
        c.x = nStart;
        c.noise.nPos = m_s.nPos & 1023;
        c.noise.nDraw = m_s.nPos2 & 1023;
        if (const uint8_t* pLine = AheadLine(c.noise); pLine != nullptr) {
            // Prepared ahead: the line's blocks, then the pixel it ends on.
            chain::AheadHeader header;
            std::memcpy(&header, pLine, sizeof header);
            const chain::AheadBlock* pBlock = chain::AheadBlocks(const_cast<uint8_t*>(pLine));
            const int32_t nBlockPixels = chain::kStretchDots / run.t;
            for (int32_t i = 0; i < run.nPixelCount; i += nBlockPixels, ++pBlock) {
                const int32_t nDots = std::min(nBlockPixels, run.nPixelCount - i) * run.t;
                chain::FinishDots<kBits>(ch.tables, c.noise.nPos, *pBlock, ch.block, nDots);
                c.noise.nPos = (c.noise.nPos + nDots) & 1023;
                RunStretch<kForward>(c, ch.block, nDots);
            }
            c.noise = header.end;
            const int32_t nLast = kForward ? run.nPixelCount - 1 : 0;
            InkPixel last;
            ch.lastInk = *m_source.Fetch(nLine, nLast, 1, !kForward, &last);
        } else {
            const int32_t nStretchPixels = chain::kStretchDots / run.t;
            ForEachChunk<kForward>(nLine, [&](const InkPixel* pFirst, int32_t nCount) {
                for (int32_t s0 = 0; s0 < nCount; s0 += nStretchPixels) {
                    PrepareAndRun<kForward>(c, pFirst + kDir * s0, std::min(nStretchPixels, nCount - s0));
                }
                ch.lastInk = pFirst[kDir * (nCount - 1)];
            });
        }
        if (c.j != 0) {
            const int nShift = (kDotsPerByte - c.j) * kBits;
            c.nBits = kForward ? (c.nBits << nShift) & 0xFF : c.nBits >> nShift;
            StoreBlackByte(c.pCursor, c.nBits);
        }
        m_s.aBits[kBlack] = static_cast<uint8_t>(c.nBits);
        m_s.aAcc[kBlack] = static_cast<int16_t>(c.a1);
        SetValues(m_s, ch.lastInk);
        m_s.nPos = c.noise.nPos;
        // As the dot kernels leave it: the last dot's position, wrapped,
        // plus its draw.
        const int32_t nLastDraw = c.noise.bLastDraw ? 1 : 0;
        m_s.nPos2 = ((c.noise.nDraw - nLastDraw) & 1023) + nLastDraw;
    }

    // The next pass's line prepared ahead, when there is one and it starts
    // from the noise this pass starts from; otherwise the pass prepares its
    // dots itself.
    const uint8_t* AheadLine(const chain::NoiseCursor& noise) {
        BlackChain& ch = m_chain;
        if (ch.pAhead == nullptr) {
            return nullptr;
        }
        const int32_t nDots = m_run.nPixelCount * m_run.t;
        const uint8_t* pLine =
            ch.pAhead + static_cast<size_t>(ch.nAheadLine++) * chain::AheadLineBytes(m_run.nPixelCount, m_run.t);
        chain::AheadHeader header;
        std::memcpy(&header, pLine, sizeof header);
        const bool bSame = header.nDots == nDots && header.start.nPos == noise.nPos && header.start.nDraw == noise.nDraw;
        return bSame ? pLine : nullptr;
    }

    // One stretch of m pixels, pFirst the pixel the pass meets first.
    template <bool kForward>
    void PrepareAndRun(ChainCursor& c, const InkPixel* pFirst, int32_t m) {
        BlackChain& ch = m_chain;
        const int32_t nDots = m * m_run.t;
        chain::FillValues<kForward>(pFirst, m, m_run.t, ch.block.a[chain::kValue], ch.block.a[chain::kSumFloor]);
        chain::PrepareDots<kBits>(ch.tables, c.noise, ch.block, nDots);
        RunStretch<kForward>(c, ch.block, nDots);
    }

    template <bool kForward>
    void RunStretch(ChainCursor& c, const chain::DotBlock& block, int32_t nDots) {
        BlackChain& ch = m_chain;
        const int32_t nAt = c.x - ch.nRowBase;
        chain::RowSums<kForward>(ch.aRow[m_s.aSlot[1]] + nAt, ch.aRow[m_s.aSlot[2]] + nAt, nDots, ch.aRowSum);
        RunChain<kForward>(c, block, nDots);
    }

    // The dots one after the other: only the error sum goes from one to the
    // next. The compares and choices read the prepared values straight from
    // memory; the plane byte fills as the codes come.
    template <bool kForward>
    void RunChain(ChainCursor& c, const chain::DotBlock& block, int32_t nDots) {
        using chain::kFloored, chain::kFlooredCode, chain::kSum1, chain::kSum2, chain::kSum3, chain::kSumFloor,
            chain::kValue;
        const auto& f = block.a;
        constexpr int32_t kDir = kForward ? 1 : -1;
        BlackChain& ch = m_chain;
        const int16_t* pRowSum = ch.aRowSum;
        const int32_t nLevel2 = ch.tables.nLevel2;
        const int32_t nLevel3 = ch.tables.nLevel3;
        const int32_t* pLevel1 = block.aLevel1;
        int16_t* pA = ch.aRow[m_s.aSlot[0]] + (c.x - ch.nRowBase);
        int32_t a1 = c.a1;
        int32_t nBits = c.nBits;
        int32_t j = c.j;
        uint8_t* pCursor = c.pCursor;
        // The sum of the stretch's first dot; later ones come from the dot
        // before. The row sum one past the stretch is read but not used.
        auto sum = static_cast<int16_t>(pRowSum[0] + c.a2 + 2 * a1);
        for (int32_t k = 0; k < nDots; ++k) {
            const int32_t nShifted = sum >> 3;
            // The level's negated amount below, its code above.
            int32_t nLevel = 0;
            if constexpr (kBits == 2) {
                nLevel = chain::LevelOf(sum, f[kSum1][k], f[kSum2][k], f[kSum3][k], pLevel1[k], nLevel2, nLevel3);
            } else {
                nLevel = chain::LevelOf(sum, f[kSum1][k], pLevel1[k]);
            }
            int32_t nCode = nLevel >> 16;
            // The residual w - amount, and the next dot's sum R + a1 + 2 w
            // less twice the amount, with the part known before this dot's
            // sum taken apart; only their low 16 bits count.
            auto acc = static_cast<int16_t>(f[kValue][k] + nShifted + nLevel);
            auto next = static_cast<int16_t>((pRowSum[k + 1] + a1 + 2 * f[kValue][k]) + 2 * (nShifted + nLevel));
            if (__builtin_expect(sum < f[kSumFloor][k], 0)) {
                acc = f[kFloored][k];
                nCode = f[kFlooredCode][k];
                next = static_cast<int16_t>(pRowSum[k + 1] + a1 + 2 * acc);
            }
            sum = next;
            *pA = acc;
            pA += kDir;
            a1 = acc;
            if constexpr (kForward) {
                nBits = ((nBits << kBits) | nCode) & 0xFF;
            } else {
                nBits = (nBits >> kBits) | (nCode << (8 - kBits));
            }
            if (++j == kDotsPerByte) {
                StoreBlackByte(pCursor, nBits);
                pCursor += kDir;
                j = 0;
            }
        }
        // The residuals of the last two dots, as the row holds them.
        if (nDots >= 2) {
            c.a2 = pA[-2 * kDir];
        } else if (nDots == 1) {
            c.a2 = c.a1;
        }
        c.a1 = a1;
        c.nBits = nBits;
        c.j = j;
        c.pCursor = pCursor;
        c.x += kDir * nDots;
    }

    // Black alone: the colour rows of the byte print nothing.
    void StoreBlackByte(uint8_t* pAt, int32_t nBits) {
        const int32_t nPitch = m_run.nPitch;
        pAt[0] = 0;
        pAt[nPitch] = 0;
        pAt[2 * nPitch] = 0;
        pAt[3 * nPitch] = static_cast<uint8_t>(nBits);
        if (m_s.nResult == 0) {
            m_s.nResult = nBits;
        }
    }

    // The row just written becomes the previous one, the previous one the
    // one before, and the oldest is written next.
    void RotateRows() {
        const int32_t nOldA = m_s.aSlot[0];
        m_s.aSlot[0] = m_s.aSlot[2];
        m_s.aSlot[2] = m_s.aSlot[1];
        m_s.aSlot[1] = nOldA;
    }

    PrintContext* m_pContext;
    Source& m_source;
    Run m_run{};
    const PlaneState* m_pParams = nullptr;
    PassState m_s{};
    int32_t m_nNoiseAcc = 0;  // D
    bool m_bLastForward = true;
    LaneNoise m_noise;  // the vector lanes' tables of the noise
    bool m_bAvx2 = false;  // the lanes run in AVX2's encoding
    std::conditional_t<kPlanes == kVectorPlanes, LaneRows, NoLaneRows> m_lanes;
    int32_t m_nLanesTo = 0;  // one past the last entry of m_lanes
    std::conditional_t<kPlanes == kChainBlack, BlackChain, NoChain> m_chain;
};

uint8_t* OutputLine(const PrintContext* pContext, int32_t k) {
    return pContext->pPlaneBuffer + static_cast<std::ptrdiff_t>(k) * 4 * pContext->nPlanePitch;
}

template <int kBits, int kCeiling, int kPlanes, class Source>
int32_t RunSingle(PrintContext* pContext, Source& source, int32_t nStartLine, int32_t nLines,
                  int32_t nFirstPixel, int32_t nPixelCount, const CallOptions& options) {
    Diffuser<kBits, kCeiling, kPlanes, Source> diffuser(pContext, source, nFirstPixel, nPixelCount);
    diffuser.SetOptions(options);
    for (int32_t i = 0; i < nLines; ++i) {
        if ((pContext->nDiffusionLine & 1) == 0) {
            diffuser.ForwardPass(nStartLine + i, OutputLine(pContext, i));
        } else {
            diffuser.ReversePass(nStartLine + i, OutputLine(pContext, i));
        }
        ++pContext->nDiffusionLine;
    }
    return diffuser.Finish(nLines, nLines > 0);
}

template <int kBits, int kCeiling, int kPlanes, class Source>
int32_t RunDouble(PrintContext* pContext, Source& source, int32_t nStartLine, int32_t nLines,
                  int32_t nFirstPixel, int32_t nPixelCount, const CallOptions& options) {
    Diffuser<kBits, kCeiling, kPlanes, Source> diffuser(pContext, source, nFirstPixel, nPixelCount);
    diffuser.SetOptions(options);
    for (int32_t i = 0; i < nLines; ++i) {
        diffuser.ForwardPass(nStartLine + i, OutputLine(pContext, 2 * i));
        diffuser.ReversePass(nStartLine + i, OutputLine(pContext, 2 * i + 1));
    }
    return diffuser.Finish(2 * nLines, nLines > 0);
}

// The shape of the dot kernels the mode lookup chose, found once per call.
template <bool kDouble, class Source>
int32_t Diffuse(PrintContext* pContext, Source& source, int32_t nStartLine, int32_t nLines,
                int32_t nFirstPixel, int32_t nPixelCount, const CallOptions& options = {}) {
    // An empty run (the edge scans can give one) still counts its lines.
    nPixelCount = std::max(nPixelCount, int32_t{0});
    const HalftoneState* pState = pContext->pHalftoneState;
    const bool bBlackOnly = pState->nPlaneMode == kPlaneModeBlackOnly;
    const bool bLaneRun = nPixelCount * static_cast<int32_t>(pContext->nDotRepeat) <= kMaxLaneDots;
    const DotKernel pKernel = pContext->pPlaneKernelFwd;
    auto run = [&]<int kBits, int kCeiling>() {
        auto call = [&]<int kPlanes>() {
            if constexpr (kDouble && Source::kConverts) {
                LineInkCache<Source> cache(source, nPixelCount);
                return RunDouble<kBits, kCeiling, kPlanes>(pContext, cache, nStartLine, nLines, nFirstPixel,
                                                           nPixelCount, options);
            } else if constexpr (kDouble) {
                return RunDouble<kBits, kCeiling, kPlanes>(pContext, source, nStartLine, nLines, nFirstPixel,
                                                           nPixelCount, options);
            } else {
                return RunSingle<kBits, kCeiling, kPlanes>(pContext, source, nStartLine, nLines, nFirstPixel,
                                                           nPixelCount, options);
            }
        };
        if (bBlackOnly) {
            // The usual runs go through the chain; an empty one, one longer
            // than its copy of the rows, or parameters it cannot rearrange,
            // one dot at a time.
            const auto t = static_cast<int32_t>(pContext->nDotRepeat);
            const bool bChain = nPixelCount > 0 && t >= 1 && t <= chain::kStretchDots &&
                                nPixelCount * t <= chain::kMaxChainDots && chain::Fits(pState->aPlane[kBlack], kBits);
            return bChain ? call.template operator()<kChainBlack>() : call.template operator()<1>();
        }
        const bool bVector = bLaneRun && FitsVectorLanes(pState->aPlane, kBits);
        return bVector ? call.template operator()<kVectorPlanes>() : call.template operator()<4>();
    };
    if (pKernel == DiffuseDot1Fwd) {
        return run.template operator()<1, 1023>();
    }
    if (pKernel == DiffuseDot2WideFwd) {
        return run.template operator()<2, 1535>();
    }
    return run.template operator()<2, 1023>();
}

}  // namespace

void DiffuseDot1Fwd(HalftoneState* pState) { DiffuseDot<1, 1023, true>(pState); }
void DiffuseDot1Rev(HalftoneState* pState) { DiffuseDot<1, 1023, false>(pState); }
void DiffuseDot2Fwd(HalftoneState* pState) { DiffuseDot<2, 1023, true>(pState); }
void DiffuseDot2Rev(HalftoneState* pState) { DiffuseDot<2, 1023, false>(pState); }
void DiffuseDot2WideFwd(HalftoneState* pState) { DiffuseDot<2, 1535, true>(pState); }
void DiffuseDot2WideRev(HalftoneState* pState) { DiffuseDot<2, 1535, false>(pState); }

int32_t DiffuseBandSingle(PrintContext* pContext, int32_t nStartLine, int32_t, RasterBand* pBand,
                          int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    RgbInkSource<InkCorrection::kDiffusion> source(pContext, pBand, nFirstPixel);
    return Diffuse<false>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

int32_t DiffuseBandDouble(PrintContext* pContext, int32_t nStartLine, int32_t, RasterBand* pBand,
                          int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    RgbInkSource<InkCorrection::kDiffusion> source(pContext, pBand, nFirstPixel);
    return Diffuse<true>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

int32_t DiffuseInkSingle(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                         int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    GivenInkSource source(pInk, nStartLine, nPixelCount);
    return Diffuse<false>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

int32_t DiffuseInkSingleAhead(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk, int32_t nLines,
                              int32_t nFirstPixel, int32_t nPixelCount, const void* pAhead) {
    GivenInkSource source(pInk, nStartLine, nPixelCount);
    return Diffuse<false>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount, CallOptions{pAhead});
}

int32_t DiffuseInkDouble(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                         int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    GivenInkSource source(pInk, nStartLine, nPixelCount);
    return Diffuse<true>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount);
}

int32_t DiffuseInkBaseline(PrintContext* pContext, bool bDouble, int32_t nStartLine, const InkPixel* pInk,
                           int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount) {
    GivenInkSource source(pInk, nStartLine, nPixelCount);
    const CallOptions options{nullptr, LaneForm::kBaseline};
    return bDouble ? Diffuse<true>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount, options)
                   : Diffuse<false>(pContext, source, nStartLine, nLines, nFirstPixel, nPixelCount, options);
}

}  // namespace ztk
