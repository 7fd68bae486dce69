// A print context with the colour stage's job buffers, for the colour tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/halftone_state.h"
#include "base/records.h"
#include "color/color_tables.h"

namespace ztk {

struct ColorJob {
    PrintContext context{};
    HalftoneState halftone{};
    std::vector<uint8_t> aAdjust = std::vector<uint8_t>(1792, 0);
    std::vector<uint8_t> aInkTables = std::vector<uint8_t>(18432, 0);
    std::vector<uint8_t> aLutBuffer = std::vector<uint8_t>(kLutBufferBytes, 0);

    // Colour, error diffusion, Natural matching, resolution class nClass.
    explicit ColorJob(int32_t nClass = 3) {
        context.nColorMode = 2;
        context.nMediaCode = 0;
        context.wModeCode = static_cast<uint16_t>(nClass << 8);
        context.bColorMatching = 1;
        context.nColorMatchClass = 2;
        context.nHalftoneMethod = 2;
        context.pHalftoneState = &halftone;
        context.pAdjustTables = aAdjust.data();
        context.pInkTables = aInkTables.data();
        context.pLutBuffer = aLutBuffer.data();
    }

    const uint16_t* InkCurve(int32_t nInk) const {
        return reinterpret_cast<const uint16_t*>(context.pInkCurve) + 1024 * nInk;
    }
    const int16_t* InkOffset(int32_t nInk) const {
        return reinterpret_cast<const int16_t*>(context.pInkOffset) + 1024 * nInk;
    }
    const uint16_t* Lut() const { return reinterpret_cast<const uint16_t*>(context.pColorLut); }
};

}  // namespace ztk
