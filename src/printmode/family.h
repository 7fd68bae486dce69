// Printer family 6: the six entry points of the FunctionTable and the
// family steps the driver calls directly.
#pragma once

#include <cstdint>

namespace ztk {

struct BandInfo;
struct JobInfo;
struct PrintContext;

uint16_t StartJob(JobInfo* pJob, BandInfo* pBandInfo);
uint16_t EndJobCleanup();
uint16_t StartPage(JobInfo* pJob, BandInfo* pBandInfo, int32_t nPageNumber);
uint16_t EndPage(BandInfo* pBandInfo);
uint16_t AbortPage();
uint16_t SendBand(JobInfo* pJob, BandInfo* pBandInfo);

void EndJobOutput(PrintContext* pContext);
void FreeJobMemory();
void FreeBandWork();

}  // namespace ztk
