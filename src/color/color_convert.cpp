// Pixel colour conversion: one RGB pixel through the adjustment tables and
// tetrahedral interpolation in the job's grid into four 10-bit ink amounts,
// then the ink curves and the total-ink limit. It runs for every pixel the
// halftone kernels print, so it is table look-ups and integer arithmetic
// only; the division by the weight sum is an exact reciprocal multiply.
#include "color/color.h"

#include <cstring>

#include "base/halftone_state.h"
#include "color/adjust_curves.h"
#include "color/color_convert.h"

namespace ztk {
namespace {

constexpr int32_t kWhiteNode = ((16 * 17 + 16) * 17 + 16) * 4;

void CopyNode(const uint16_t* pNode, InkPixel* pOut) {
    pOut->nCyan = pNode[0];
    pOut->nMagenta = pNode[1];
    pOut->nYellow = pNode[2];
    pOut->nBlack = pNode[3];
}

// Colour inks scaled so that they and black fit the limit; black keeps its
// amount unless it alone reaches the limit.
uint32_t LimitScale(uint32_t nLimit, uint32_t nBlack, uint32_t nTotal) {
    return ((nLimit - nBlack) * 256u) / (nTotal - nBlack);
}

}  // namespace

void ConvertRgbToInk(const uint8_t* pRgb, InkPixel* pOut, PrintContext* pContext) {
    int32_t r, g, b;
    if (pContext->nColorMode == 1) {
        const int32_t nLum = (30 * pRgb[0] + 59 * pRgb[1] + 11 * pRgb[2]) / 100;
        if (pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
            const uint16_t nLevel =
                nLum == 255 ? 0 : pContext->pAdjustTables[kAdjustGrey * kAdjustSlotSize + 255 - nLum];
            pOut->nCyan = pOut->nMagenta = pOut->nYellow = pOut->nBlack = nLevel;
            return;
        }
        r = g = b = nLum;
    } else if ((pRgb[0] & pRgb[1] & pRgb[2]) == 255) {
        r = g = b = 255;
    } else {
        const uint8_t* pT = pContext->pAdjustTables;
        r = pT[kAdjustRed * kAdjustSlotSize + pRgb[0]];
        g = pT[kAdjustGreen * kAdjustSlotSize + pRgb[1]];
        b = pT[kAdjustBlue * kAdjustSlotSize + pRgb[2]];
    }

    int32_t nMax = r > g ? r : g;
    nMax = nMax > b ? nMax : b;
    const int32_t nDark = (255 - nMax) * 4;
    pContext->nDarkness = static_cast<int16_t>(nDark > 1019 ? 1023 : nDark);

    const auto* pLut = reinterpret_cast<const uint16_t*>(pContext->pColorLut);
    const int32_t nSum = r + g + b;
    if (nSum == 0) {
        CopyNode(pLut, pOut);
        return;
    }
    if (nSum == 765) {
        CopyNode(pLut + kWhiteNode, pOut);
        return;
    }

    const uint32_t nAxis = kAxisWords[static_cast<size_t>(r)] + kAxisWords[static_cast<size_t>(256 + g)] +
                           kAxisWords[static_cast<size_t>(512 + b)];
    const InterpStep& s = kInterpSteps[nAxis >> 16];
    const uint16_t* pCell = pLut + (nAxis & 0xFFFFu);
    // Two inks per 64-bit word: cyan and yellow in the even 16-bit lanes of
    // a node, magenta and black in the odd ones, each summed in a 32-bit
    // lane (at most 65,535 x 43,690, so no lane carries into the next).
    const uint16_t* aCorner[4] = {pCell, pCell + s.nOffset1, pCell + s.nOffset2, pCell + kCellLastNode};
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
    uint64_t nEven = 0, nOdd = 0;
    for (int32_t k = 0; k < 4; ++k) {
        uint64_t nNode;
        std::memcpy(&nNode, aCorner[k], sizeof nNode);
        const uint64_t w = s.aWeight[k];
        nEven += (nNode & kLanes) * w;
        nOdd += ((nNode >> 16) & kLanes) * w;
    }
    const uint64_t nRecip = s.nRecip;
    pOut->nCyan = static_cast<uint16_t>(((nEven & 0xFFFFFFFFu) * nRecip) >> kRecipShift);
    pOut->nMagenta = static_cast<uint16_t>(((nOdd & 0xFFFFFFFFu) * nRecip) >> kRecipShift);
    pOut->nYellow = static_cast<uint16_t>(((nEven >> 32) * nRecip) >> kRecipShift);
    pOut->nBlack = static_cast<uint16_t>(((nOdd >> 32) * nRecip) >> kRecipShift);

    if (pContext->nHalftoneMethod == 1 && r == g && g == b) {
        pOut->nMagenta = pOut->nCyan;
        pOut->nYellow = pOut->nCyan;
        if (pOut->nBlack < pOut->nCyan) {
            pOut->nBlack = pOut->nCyan;
        }
    }
}

void CorrectInkDiffusion(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext) {
    const auto* pCurve = reinterpret_cast<const uint16_t*>(pContext->pInkCurve);
    const auto* pOffset = reinterpret_cast<const int16_t*>(pContext->pInkOffset);
    const int32_t d = pContext->nDarkness;
    const uint16_t aIn[4] = {pIn->nCyan, pIn->nMagenta, pIn->nYellow, pIn->nBlack};
    uint32_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        int32_t a = static_cast<int16_t>(aIn[i] + pOffset[i * kInkTableEntries + d]);
        if (static_cast<uint32_t>(a) > 1023u) {  // rare: clamp to 0..1023
            a = a < 0 ? 0 : 1023;
        }
        v[i] = pCurve[i * kInkTableEntries + a];
    }
    const uint32_t nLimit = pContext->nInkLimit;
    const uint32_t nTotal = v[0] + v[1] + v[2] + v[3];
    if (nTotal > nLimit) {
        if (v[3] < nLimit) {
            const uint32_t nScale = LimitScale(nLimit, v[3], nTotal);
            for (int32_t i = 0; i < 3; ++i) {
                v[i] = (v[i] * nScale) >> 8;
            }
        } else {
            v[0] = v[1] = v[2] = 0;
            v[3] = nLimit;
        }
    }
    pOut->nCyan = static_cast<uint16_t>(v[0]);
    pOut->nMagenta = static_cast<uint16_t>(v[1]);
    pOut->nYellow = static_cast<uint16_t>(v[2]);
    pOut->nBlack = static_cast<uint16_t>(v[3]);
}

void CorrectInkDither(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext) {
    const auto* pCurve = reinterpret_cast<const uint16_t*>(pContext->pInkCurve);
    const uint16_t aIn[4] = {pIn->nCyan, pIn->nMagenta, pIn->nYellow, pIn->nBlack};
    uint32_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = pCurve[i * kInkTableEntries + aIn[i]];
    }
    const uint32_t k = v[3];
    uint32_t u[3];
    for (int32_t i = 0; i < 3; ++i) {
        u[i] = v[i] > k ? v[i] : k;
    }
    const uint32_t nLimit = pContext->nInkLimit;
    const uint32_t nTotal = u[0] + u[1] + u[2] - 2 * k;
    if (nTotal > nLimit) {
        if (k < nLimit) {
            const uint32_t nScale = LimitScale(nLimit, k, nTotal);
            for (int32_t i = 0; i < 3; ++i) {
                u[i] = k + (((u[i] - k) * nScale) >> 8);
            }
        } else {
            u[0] = u[1] = u[2] = 0;
            v[3] = nLimit;
        }
    }
    pOut->nCyan = static_cast<uint16_t>(u[0]);
    pOut->nMagenta = static_cast<uint16_t>(u[1]);
    pOut->nYellow = static_cast<uint16_t>(u[2]);
    pOut->nBlack = static_cast<uint16_t>(v[3]);
}

}  // namespace ztk
