// Temporary stand-ins until the settings subsystem exists.
#include "settings/device.h"
#include "settings/paper.h"
#include "settings/registry.h"
#include "driver/job.h"

namespace ztk {

// Reads no settings at all: both readers return 0, and the job is one collated copy of 8 x 4 dots,
// 8 x 3 = 24 bytes per line.
RcInfo* GetRcInfo() {
    static RcInfo info{};
    return &info;
}
int32_t ReadRcFile(const char*, RcInfo*) { return 0; }
int32_t FillJobInfo(const RcInfo*, JobInfo* pJob) {
    pJob->nPageWidth = 8;
    pJob->nPageHeight = 4;
    pJob->nBytesPerLine = 24;
    pJob->nCopies = 1;
    pJob->nCollate = 1;
    return 0;
}
void BuildDeviceSettings(const JobInfo*, BandInfo*) {}

}  // namespace ztk
