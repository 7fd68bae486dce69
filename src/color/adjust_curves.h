// Adjustment curves: the brightness, contrast and colour-key tables applied
// to the RGB input, and the expansion of a CurveBlock into the 10-bit ink
// curve, darkness-offset and black-only tables. The tables are rebuilt from
// the job's settings and curves only, so the arithmetic must be exact.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace ztk {

// Slots of the 1,792-byte block behind pAdjustTables, 256 bytes each.
inline constexpr int32_t kAdjustSlotSize = 256;
inline constexpr int32_t kAdjustBrightness = 0;
inline constexpr int32_t kAdjustContrast = 1;
inline constexpr int32_t kAdjustRed = 2;
inline constexpr int32_t kAdjustGreen = 3;
inline constexpr int32_t kAdjustBlue = 4;
inline constexpr int32_t kAdjustGrey = 5;

// Layout of the expanded ink tables behind pInkTables.
inline constexpr int32_t kInkTableEntries = 1024;
inline constexpr int32_t kInkOffsetAt = 8192;   // bytes from pInkTables
inline constexpr int32_t kMonoInkAt = 16384;    // bytes from pInkTables
inline constexpr int32_t kCurveEntries = 256;   // entries of one CurveBlock curve
inline constexpr int32_t kCurveBlockEntries = 2304;

// Fills slots 0 to 5 from nBrightness, nContrast and the three colour keys.
void BuildAdjustTables(PrintContext* pContext);
// Fills the tables at pInkCurve, pInkOffset and pMonoInk from pCurveBlock;
// the first two only in colour or when the ModeCode holds both mono bits.
void ExpandInkCurves(PrintContext* pContext);

// Point x of 1,024 of a curve of count unsigned 16-bit entries, on the
// 10-bit scale.
uint16_t ExpandCurve(int32_t nCount, const uint16_t* pCurve, int32_t x);
// The same for a curve of signed entries; the result may be negative.
int16_t ExpandOffsetCurve(int32_t nCount, const uint16_t* pCurve, int32_t x);
// Entry x rescaled to the 10-bit scale, without resampling.
uint16_t ExpandMonoCurve(int32_t nCount, const uint16_t* pCurve, int32_t x);

}  // namespace ztk
