// Print-mode resolution: the job-wide fields of the print context, the
// ModeCode, the JPEG decision, the page control byte and the band set-up.
#pragma once

#include <cstdint>

namespace ztk {

struct BandInfo;
struct PrintContext;

void InitPrintContext(BandInfo* pBandInfo);
void ResolveModeCode(PrintContext* pContext);
int32_t CanUseJpeg(const PrintContext* pContext);
uint8_t GetPrintControl(const PrintContext* pContext);
void SetupBand(BandInfo* pBandInfo);
// x * y / z in 32-bit integers, truncating toward zero; the product wraps
// in 32 bits. z must not be 0.
int32_t ScaleValue(int32_t x, int32_t y, int32_t z);

}  // namespace ztk
