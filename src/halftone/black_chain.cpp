// Black-only error diffusion as a chain of prepared dots: the preparation,
// for a pass itself or ahead on a helper thread. See black_chain.h.
#include "halftone/black_chain.h"

#include <algorithm>

#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"

namespace ztk::chain {
namespace {

constexpr int16_t kNever = 32767;  // a bound no working value passes
constexpr int kBlack = 0;          // plane of black in the halftone state

// Eight columns read left to right, for a pass that meets them right to left.
inline Lanes Mirror(Lanes v) { return Lanes{v[7], v[6], v[5], v[4], v[3], v[2], v[1], v[0]}; }

constexpr size_t Align16(size_t n) { return (n + 15) / 16 * 16; }

}  // namespace

bool Fits(const PlaneState& plane, int nBits) {
    // The bounds of the sum, 8 (h + L - 1 - v) + 7 with h 2..1,535 and v
    // 0..1,024, stay within 16 bits.
    for (int32_t v : {plane.nLevel1Min, plane.nLevel2Min, plane.nLevel3Min, plane.nBlankMin}) {
        if (v < -3000 || v > 2500) {
            return false;
        }
    }
    return nBits == 1 || (plane.nLevel1Min <= plane.nLevel2Min && plane.nLevel2Min <= plane.nLevel3Min);
}

void Tables::Build(const PlaneState& plane, const int16_t* pNoise, int32_t nCeiling) {
    level1 = Splat(plane.nLevel1Min - 1);
    level2 = Splat(plane.nLevel2Min - 1);
    level3 = Splat(plane.nLevel3Min - 1);
    blank = Splat(plane.nBlankMin - 1);
    step1 = Splat(plane.nLevel1Amount);
    blankAmount = Splat(plane.nBlankAmount);
    nStep2 = static_cast<int16_t>(plane.nLevel2Amount - plane.nLevel1Amount);
    nStep3 = static_cast<int16_t>(plane.nLevel3Amount - plane.nLevel2Amount);
    nLevel2 = PackLevel(2, -plane.nLevel2Amount);
    nLevel3 = PackLevel(3, -plane.nLevel3Amount);
    std::copy(pNoise, pNoise + 1024, aNoise);
    std::copy(pNoise, pNoise + kSlack, aNoise + 1024);
    for (int32_t i = 0; i < 1024; ++i) {
        const auto nDrawn = static_cast<int16_t>(pNoise[i] + 514);
        aDrawn[i] = static_cast<int16_t>(nDrawn <= 1 ? 2 : std::min<int32_t>(nDrawn, nCeiling));
    }
    // At most 1,032 draws: 16 bits hold the count.
    aDrawCount[0] = 0;
    for (int32_t i = 0; i < 1024 + kSlack; ++i) {
        aDrawCount[i + 1] = static_cast<int16_t>(aDrawCount[i] + (aNoise[i] >= 80 ? 1 : 0));
    }
}

int32_t Tables::DrawsOver(int32_t nPos, int32_t nCount) const {
    const int32_t nEnd = nPos + nCount;
    const int32_t nCycle = aDrawCount[1024];
    return (nEnd >> 10) * nCycle + aDrawCount[nEnd & 1023] - aDrawCount[nPos];
}

template <bool kForward>
void FillValues(const InkPixel* pFirst, int32_t m, int32_t t, int16_t* pValue, int16_t* pFloor) {
    int32_t e = 0;
    if (t == 1) {
        // One dot a pixel (600 dpi), the usual case: a loop of its own that
        // reads the pixels upwards in either direction.
        const InkPixel* pLow = kForward ? pFirst : pFirst - (m - 1);
        for (int32_t j = 0; j < m; ++j) {
            const uint16_t nValue = pLow[j].nBlack;
            const int32_t nAt = kForward ? j : m - 1 - j;
            pValue[nAt] = static_cast<int16_t>(nValue);
            pFloor[nAt] = kFloorTable[nValue & 1023];
        }
        e = m;
    }
    for (int32_t k = e; k < m; ++k) {
        const uint16_t nValue = (kForward ? pFirst[k] : pFirst[-k]).nBlack;
        const int16_t nFloor = kFloorTable[nValue & 1023];
        for (int32_t d = 0; d < t; ++d, ++e) {
            pValue[e] = static_cast<int16_t>(nValue);
            pFloor[e] = nFloor;
        }
    }
    for (int32_t l = 0; l < kSlack; ++l) {
        pValue[e + l] = 0;
        pFloor[e + l] = 0;
    }
}

namespace {

// The drawn thresholds of the next nValid (at most 8) dots, the noise
// cursor moved past them: the dots take consecutive noise entries, and each
// one whose entry reaches 80 draws its threshold from the next drawn entry.
inline Lanes DrawEight(const Tables& tables, NoiseCursor& noise, int32_t nValid) {
    const int16_t* pR = tables.aNoise + noise.nPos;
    const int16_t* pCount = tables.aDrawCount + noise.nPos;
    alignas(16) int16_t aAt[8];
    StoreLanes(aAt, (Splat(noise.nDraw - pCount[0]) + LoadLanes(pCount)) & 1023);
    const int16_t* pDrawn = tables.aDrawn;
    const Lanes drawn{pDrawn[aAt[0]], pDrawn[aAt[1]], pDrawn[aAt[2]], pDrawn[aAt[3]],
                      pDrawn[aAt[4]], pDrawn[aAt[5]], pDrawn[aAt[6]], pDrawn[aAt[7]]};
    noise.nDraw = (noise.nDraw + pCount[nValid] - pCount[0]) & 1023;
    noise.bLastDraw = pR[nValid - 1] >= 80;
    noise.nPos = (noise.nPos + nValid) & 1023;
    return Select(LoadLanes(pR) >= 80, drawn, Splat(2));
}

// The fields of eight dots at entry e of the block from their noise
// entries r, drawn thresholds h, ink amounts v and floors.
template <int kBits>
inline void BoundEight(const Tables& tables, Lanes r, Lanes h, Lanes v, Lanes floor, DotBlock& block, int32_t e) {
    auto at = [&block, e](Field field) { return block.a[field] + e; };
    const Lanes quarter = (r + ((r >> 15) & 3)) >> 2;  // toward zero
    const Lanes blank = v == 0;
    const Lanes one = blank & 1;
    const Lanes valueUp = v + one;
    const Lanes floored = floor + quarter + one;
    const Lanes bound1 = h + Select(blank, tables.blank, tables.level1);
    const Lanes bound2 = Select(blank, Splat(kNever), h + tables.level2);
    const Lanes bound3 = Select(blank, Splat(kNever), h + tables.level3);
    const Lanes step1 = Select(blank, tables.blankAmount, tables.step1);
    const Lanes c1 = floored > bound1;
    Lanes count = c1;
    Lanes left = Minus(floored, step1 & c1);
    if constexpr (kBits == 2) {
        const Lanes c2 = floored > bound2;
        const Lanes c3 = floored > bound3;
        count = c1 + c2 + c3;
        left = Minus(left, Plus(Splat(tables.nStep2) & c2, Splat(tables.nStep3) & c3));
    }
    // w > k is S > 8 (k - v) + 7, and w < k is S < 8 (k - v).
    auto sumBound = [valueUp](Lanes bound) { return ((bound - valueUp) << 3) + 7; };
    StoreLanes(at(kValue), valueUp);
    StoreLanes(at(kSumFloor), (floor - v) << 3);
    StoreLanes(at(kFloored), left);
    StoreLanes(at(kFlooredCode), (0 - count) & ~blank);
    StoreLanes(at(kSum1), sumBound(bound1));
    StoreLanes(at(kSum2), Select(blank, Splat(kNever), sumBound(bound2)));
    StoreLanes(at(kSum3), Select(blank, Splat(kNever), sumBound(bound3)));
    // Level 1 as the chain takes it: the negated amount below, the code
    // above.
    const Lanes minus1 = Minus(Lanes{}, step1);
    const Lanes code1 = ~blank & 1;
    const Lanes low = __builtin_shufflevector(minus1, code1, 0, 8, 1, 9, 2, 10, 3, 11);
    const Lanes high = __builtin_shufflevector(minus1, code1, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(block.aLevel1 + e, &low, sizeof low);
    std::memcpy(block.aLevel1 + e + 4, &high, sizeof high);
}

}  // namespace

template <int kBits>
void PrepareDots(const Tables& tables, NoiseCursor& noise, DotBlock& block, int32_t nDots) {
    for (int32_t e = 0; e < nDots; e += 8) {
        const Lanes r = LoadLanes(tables.aNoise + noise.nPos);
        const Lanes h = DrawEight(tables, noise, std::min(int32_t{8}, nDots - e));
        BoundEight<kBits>(tables, r, h, LoadLanes(block.a[kValue] + e), LoadLanes(block.a[kSumFloor] + e), block, e);
    }
}

void DrawDots(const Tables& tables, NoiseCursor& noise, int16_t* pDrawn, int32_t nDots) {
    for (int32_t e = 0; e < nDots; e += 8) {
        StoreLanes(pDrawn + e, DrawEight(tables, noise, std::min(int32_t{8}, nDots - e)));
    }
}

template <int kBits>
void FinishDots(const Tables& tables, int32_t nPos, const AheadBlock& ahead, DotBlock& block, int32_t nDots) {
    for (int32_t e = 0; e < nDots; e += 8, nPos = (nPos + 8) & 1023) {
        BoundEight<kBits>(tables, LoadLanes(tables.aNoise + nPos), LoadLanes(ahead.aDrawn + e),
                          LoadLanes(ahead.aValue + e), LoadLanes(ahead.aFloor + e), block, e);
    }
}

template <bool kForward>
void RowSums(const int16_t* pB, const int16_t* pC, int32_t nDots, int16_t* pSum) {
    for (int32_t e = 0; e < nDots; e += 8) {
        // The vector's leftmost column, from the first dot's.
        const int32_t nLeft = kForward ? e : -e - 7;
        const Lanes b = LoadLanes(pB + nLeft);
        const Lanes sum =
            Plus(Plus(LoadLanes(pB + nLeft - 1), Plus(b, b)), Plus(LoadLanes(pB + nLeft + 1), LoadLanes(pC + nLeft)));
        StoreLanes(pSum + e, kForward ? sum : Mirror(sum));
    }
}

template void FillValues<true>(const InkPixel*, int32_t, int32_t, int16_t*, int16_t*);
template void FillValues<false>(const InkPixel*, int32_t, int32_t, int16_t*, int16_t*);
template void PrepareDots<1>(const Tables&, NoiseCursor&, DotBlock&, int32_t);
template void PrepareDots<2>(const Tables&, NoiseCursor&, DotBlock&, int32_t);
template void FinishDots<1>(const Tables&, int32_t, const AheadBlock&, DotBlock&, int32_t);
template void FinishDots<2>(const Tables&, int32_t, const AheadBlock&, DotBlock&, int32_t);
template void RowSums<true>(const int16_t*, const int16_t*, int32_t, int16_t*);
template void RowSums<false>(const int16_t*, const int16_t*, int32_t, int16_t*);

size_t AheadLineBytes(int32_t nPixelCount, int32_t t) {
    const int32_t nBlockPixels = kStretchDots / t;
    const auto nBlocks = static_cast<size_t>((nPixelCount + nBlockPixels - 1) / nBlockPixels);
    return Align16(sizeof(AheadHeader)) + nBlocks * sizeof(AheadBlock);
}

AheadBlock* AheadBlocks(uint8_t* pLine) {
    return reinterpret_cast<AheadBlock*>(pLine + Align16(sizeof(AheadHeader)));
}

namespace {

// The dot shape of the context's diffusion mode, as the band kernels find
// it: bits per dot and the ceiling of the drawn thresholds.
int BitsPerDot(const PrintContext* pContext) { return pContext->pPlaneKernelFwd == DiffuseDot1Fwd ? 1 : 2; }
int32_t DrawnCeiling(const PrintContext* pContext) {
    return pContext->pPlaneKernelFwd == DiffuseDot2WideFwd ? 1535 : 1023;
}

}  // namespace

size_t BlackAheadBytes(const PrintContext* pContext, int32_t nLines, int32_t nPixelCount) {
    const HalftoneState* pState = pContext->pHalftoneState;
    const int nBits = BitsPerDot(pContext);
    const auto t = static_cast<int32_t>(pContext->nDotRepeat);
    if (pState->nPlaneMode != kPlaneModeBlackOnly || nPixelCount <= 0 || t < 1 || t > kStretchDots ||
        nPixelCount * t > kMaxChainDots || !Fits(pState->aPlane[kBlack], nBits)) {
        return 0;
    }
    return static_cast<size_t>(nLines) * AheadLineBytes(nPixelCount, t);
}

void PrepareBlackAhead(const PrintContext* pOwnContext, const GroupPlace& place, const InkPixel* pInk, int32_t,
                       int32_t nLines, int32_t, int32_t nPixelCount, void* pAhead) {
    if (pAhead == nullptr || BlackAheadBytes(pOwnContext, nLines, nPixelCount) == 0) {
        return;
    }
    const auto t = static_cast<int32_t>(pOwnContext->nDotRepeat);
    const int32_t nDots = nPixelCount * t;
    // The state the band started from: the helpers' copies keep its noise.
    const HalftoneState& start = *pOwnContext->pHalftoneState;
    Tables tables;
    tables.Build(start.aPlane[kBlack], start.pNoise, DrawnCeiling(pOwnContext));
    // The noise as the kernel meets it: each call starts its passes from the
    // per-line accumulator, each forward pass moves the accumulator on by
    // the noise entry of its line and starts there, and every dot moves the
    // noise position on by one and the drawn position by its draw.
    int32_t nAcc = start.nNoisePos;
    int32_t nPos = 0;
    int32_t nDraw = start.nNoisePos2 & 1023;
    const size_t nLineBytes = AheadLineBytes(nPixelCount, t);
    for (int32_t i = 0; i < place.nFirst + nLines; ++i) {
        if (i % place.nGroupLines == 0) {
            nPos = nAcc;
        }
        const int32_t nLine = place.bReverse ? place.nBandLines - i - 1 : i;
        const bool bForward = ((place.nDiffusionLine + i) & 1) == 0;
        if (bForward) {
            nAcc += start.pNoise[nLine & 1023];
            nPos = nAcc;
        }
        nPos &= 1023;
        if (i < place.nFirst) {
            nDraw = (nDraw + tables.DrawsOver(nPos, nDots)) & 1023;
            nPos = (nPos + nDots) & 1023;
            continue;
        }
        const int32_t k = i - place.nFirst;
        uint8_t* pLine = static_cast<uint8_t*>(pAhead) + static_cast<size_t>(k) * nLineBytes;
        AheadHeader header{};
        header.nDots = nDots;
        header.start = NoiseCursor{nPos, nDraw, false};
        AheadBlock* pBlock = AheadBlocks(pLine);
        const InkPixel* pRow = pInk + static_cast<ptrdiff_t>(k) * nPixelCount;
        NoiseCursor noise = header.start;
        // Blocks of whole pixels, as the pass takes its stretches.
        const int32_t nBlockPixels = kStretchDots / t;
        for (int32_t i = 0; i < nPixelCount; i += nBlockPixels, ++pBlock) {
            const int32_t m = std::min(nBlockPixels, nPixelCount - i);
            if (bForward) {
                FillValues<true>(pRow + i, m, t, pBlock->aValue, pBlock->aFloor);
            } else {
                FillValues<false>(pRow + nPixelCount - 1 - i, m, t, pBlock->aValue, pBlock->aFloor);
            }
            DrawDots(tables, noise, pBlock->aDrawn, m * t);
        }
        header.end = noise;
        std::memcpy(pLine, &header, sizeof header);
        nPos = noise.nPos;
        nDraw = noise.nDraw;
    }
}

}  // namespace ztk::chain
