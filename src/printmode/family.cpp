// Printer family 6 entry points (placeholders until the command language
// and the job memory exist).
#include "printmode/family.h"

namespace ztk {

uint16_t StartJob(JobInfo*, BandInfo*) { return 0; }
uint16_t EndJobCleanup() { return 0; }
uint16_t StartPage(JobInfo*, BandInfo*, int32_t) { return 0; }
uint16_t EndPage(BandInfo*) { return 0; }
uint16_t AbortPage() { return 0; }
uint16_t SendBand(JobInfo*, BandInfo*) { return 0; }
void EndJobOutput(PrintContext*) {}
void FreeJobMemory() {}
void FreeBandWork() {}

}  // namespace ztk
