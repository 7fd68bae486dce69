// The halftone kernels' working record, kept in the job memory and reached
// through the print context. It sits at the ground because the colour
// conversion reads its plane mode and the job memory carves it.
#pragma once

#include <cstdint>

namespace ztk {

// One ink plane of the error-diffusion kernels.
struct PlaneState {
    int16_t nValue;    // the plane's ink amount for the current pixel, 0..1023
    uint8_t bBits;     // the plane byte being filled
    int16_t nAcc;      // working value of the current dot
    int16_t* pRowA;    // error-row entry of the current line at the current dot
    int16_t* pRowB;    // the same column in the previous line's row
    int16_t* pRowC;    // the same column in the row of the line before that
    int16_t nLevel3Min;
    int16_t nLevel2Min;
    int16_t nLevel1Min;
    uint16_t nLevel3Amount;
    uint16_t nLevel2Amount;
    uint16_t nLevel1Amount;
    int16_t nBlankMin;
    uint16_t nBlankAmount;
};

struct HalftoneState {
    PlaneState aPlane[4];  // black, cyan, magenta, yellow
    const int16_t* pNoise;
    int32_t nNoisePos2;
    int32_t nNoisePos;
    uint32_t nPlaneMode;  // 1 black only, 0 colour, 16 mono with all four inks
    uint32_t nRowPhase;
    int32_t aRowSlot[3];
};

// nPlaneMode values.
inline constexpr uint32_t kPlaneModeColor = 0;
inline constexpr uint32_t kPlaneModeBlackOnly = 1;
inline constexpr uint32_t kPlaneModeMonoAllInks = 16;

}  // namespace ztk
