// Adjustment curves. The quotients by 128 truncate toward zero (C++ integer
// division does), and the curve resampling rounds every floating-point step
// to a 64-bit significand: long double on x86-64, so curves read from colour
// table files expand to exactly the intended values.
#include "color/adjust_curves.h"

namespace ztk {
namespace {

int32_t Clamp8(int32_t v) {
    if (v <= 0) {
        return 0;
    }
    return v > 255 ? 255 : v;
}

// Linear resampling of entry position x / 1023 of the curve, rescaled from
// 16-bit full scale to 1023, before truncation.
template <typename Entry>
long double ResampleCurve(int32_t nCount, const uint16_t* pCurve, int32_t x) {
    const long double fPos = (static_cast<long double>(x) / 1023.0L) * static_cast<long double>(nCount - 1);
    const int32_t i = static_cast<int32_t>(fPos);
    const long double f = fPos - static_cast<long double>(i);
    long double v;
    if (f != 0.0L && i + 1 < nCount) {
        const long double fNext = static_cast<Entry>(pCurve[i + 1]);
        const long double fHere = static_cast<Entry>(pCurve[i]);
        const long double fNextPart = fNext * f;
        const long double fHerePart = fHere * (1.0L - f);
        v = fNextPart + fHerePart;
    } else {
        v = static_cast<Entry>(pCurve[i]);
    }
    const long double fScaled = v * 1023.0L;
    return fScaled / 65535.0L;
}

}  // namespace

void BuildAdjustTables(PrintContext* pContext) {
    uint8_t* pT = pContext->pAdjustTables;
    uint8_t* pT0 = pT + kAdjustBrightness * kAdjustSlotSize;
    uint8_t* pT1 = pT + kAdjustContrast * kAdjustSlotSize;
    const int32_t nB = pContext->nBrightness;
    const int32_t nCt = pContext->nContrast;
    const int32_t aKey[3] = {pContext->nRedKey, pContext->nGreenKey, pContext->nBlueKey};
    for (int32_t i = 0; i < 256; ++i) {
        pT0[i] = static_cast<uint8_t>(Clamp8(i + (nB * 255) / 128));
    }
    for (int32_t i = 0; i < 256; ++i) {
        pT1[i] = static_cast<uint8_t>(Clamp8(i + ((i - 128) * nCt) / 128));
    }
    for (int32_t nChannel = 0; nChannel < 3; ++nChannel) {
        uint8_t* pSlot = pT + (kAdjustRed + nChannel) * kAdjustSlotSize;
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t t0 = pT0[i];
            pSlot[i] = pT1[Clamp8(t0 + (aKey[nChannel] * t0) / 128)];
        }
    }
    uint8_t* pT5 = pT + kAdjustGrey * kAdjustSlotSize;
    for (int32_t i = 0; i < 256; ++i) {
        pT5[i] = pT1[pT0[i]];
    }
}

uint16_t ExpandCurve(int32_t nCount, const uint16_t* pCurve, int32_t x) {
    return static_cast<uint16_t>(ResampleCurve<uint16_t>(nCount, pCurve, x));
}

int16_t ExpandOffsetCurve(int32_t nCount, const uint16_t* pCurve, int32_t x) {
    // The conversion to an integer truncates toward zero for either sign.
    return static_cast<int16_t>(ResampleCurve<int16_t>(nCount, pCurve, x));
}

uint16_t ExpandMonoCurve(int32_t /*nCount*/, const uint16_t* pCurve, int32_t x) {
    return static_cast<uint16_t>((static_cast<uint32_t>(pCurve[x]) * 1023u) / 65535u);
}

void ExpandInkCurves(PrintContext* pContext) {
    const auto* pK = reinterpret_cast<const uint16_t*>(pContext->pCurveBlock);
    if (pContext->nColorMode == 2 || (pContext->wModeCode & (kModeMono | kModeMonoMedia)) == (kModeMono | kModeMonoMedia)) {
        auto* pCurve = reinterpret_cast<uint16_t*>(pContext->pInkCurve);
        auto* pOffset = reinterpret_cast<int16_t*>(pContext->pInkOffset);
        for (int32_t x = 0; x < kInkTableEntries; ++x) {
            for (int32_t i = 0; i < 4; ++i) {
                pCurve[i * kInkTableEntries + x] = ExpandCurve(kCurveEntries, pK + kCurveEntries * i, x);
            }
        }
        for (int32_t x = 0; x < kInkTableEntries; ++x) {
            for (int32_t i = 0; i < 4; ++i) {
                pOffset[i * kInkTableEntries + x] = ExpandOffsetCurve(kCurveEntries, pK + kCurveEntries * (4 + i), x);
            }
        }
    }
    auto* pMono = reinterpret_cast<uint16_t*>(pContext->pMonoInk);
    for (int32_t x = 0; x < kCurveEntries; ++x) {
        pMono[x] = ExpandMonoCurve(kCurveEntries, pK + kCurveEntries * 8, x);
    }
}

}  // namespace ztk
