// Temporary stand-in for the colour conversion, so the halftone kernels build
// and run before the colour tables land: 255 - RGB scaled to the ink scale,
// black the least of the three, no curves and no ink limit.
#include <algorithm>
#include <array>
#include <cstdint>

#include "base/halftone_state.h"
#include "base/records.h"
#include "color/color.h"

namespace ztk {
namespace {

constexpr std::array<uint16_t, 256> kStubMonoInk = [] {
    std::array<uint16_t, 256> a{};
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint16_t>(i * 4);
    }
    return a;
}();

}  // namespace

void PrepareBandColor(PrintContext* pContext) {
    if (pContext->pMonoInk == nullptr) {
        pContext->pMonoInk = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(kStubMonoInk.data()));
    }
}

void ConvertRgbToInk(const uint8_t* pRgb, InkPixel* pOut, PrintContext* pContext) {
    const int32_t nLum = (30 * pRgb[0] + 59 * pRgb[1] + 11 * pRgb[2]) / 100;
    if (pContext->nColorMode == 1 && pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
        const auto nLevel = static_cast<uint16_t>(255 - nLum);
        *pOut = InkPixel{nLevel, nLevel, nLevel, nLevel};
        return;
    }
    const int32_t r = pContext->nColorMode == 1 ? nLum : pRgb[0];
    const int32_t g = pContext->nColorMode == 1 ? nLum : pRgb[1];
    const int32_t b = pContext->nColorMode == 1 ? nLum : pRgb[2];
    const auto c = static_cast<uint16_t>((255 - r) * 1023 / 255);
    const auto m = static_cast<uint16_t>((255 - g) * 1023 / 255);
    const auto y = static_cast<uint16_t>((255 - b) * 1023 / 255);
    const uint16_t k = std::min({c, m, y});
    *pOut = InkPixel{static_cast<uint16_t>(c - k), static_cast<uint16_t>(m - k),
                     static_cast<uint16_t>(y - k), k};
    pContext->nDarkness = static_cast<int16_t>(std::max({c, m, y}));
}

void CorrectInkDiffusion(const InkPixel* pIn, InkPixel* pOut, PrintContext*) { *pOut = *pIn; }

void CorrectInkDither(const InkPixel* pIn, InkPixel* pOut, PrintContext*) { *pOut = *pIn; }

}  // namespace ztk
