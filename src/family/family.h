// Printer family 6: the six entry points of the FunctionTable and the
// family steps the driver calls directly, with the job memory and the band
// work memory they own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/halftone_state.h"
#include "base/memory.h"

namespace ztk {

struct BandInfo;
struct JobInfo;
struct PrintContext;

// Status of StartJob when the paper is wider than the plane rows of the
// job's mode can hold; the error-6 line is written and nothing is sent.
inline constexpr uint16_t kStartJobPaperTooWide = 6;

uint16_t StartJob(JobInfo* pJob, BandInfo* pBandInfo);
uint16_t EndJobCleanup();
uint16_t StartPage(JobInfo* pJob, BandInfo* pBandInfo, int32_t nPageNumber);
uint16_t EndPage(BandInfo* pBandInfo);
uint16_t AbortPage();
uint16_t SendBand(JobInfo* pJob, BandInfo* pBandInfo);

void EndJobOutput(PrintContext* pContext);
void FreeJobMemory();
void FreeBandWork();

// Sizes of the family's memory blocks.
inline constexpr size_t kJobBlock2Size = 43912;
inline constexpr size_t kBandWorkSize = 111168;
inline constexpr size_t kBandWorkAreaSize = 6176;
inline constexpr size_t kPlaneBufferSize = 98816;
inline constexpr size_t kAdjustTablesSize = 1792;
// The printer's own layout has 192 bytes for the halftone state; on 64-bit
// builds the record is larger, so the area is its size rounded up to 16.
inline constexpr size_t kHalftoneStateSize = (std::max(sizeof(HalftoneState), size_t{192}) + 15) & ~size_t{15};
inline constexpr size_t kInkTablesSize = 18432;

// How job block 1 is sized for a job: n swath buffers of S bytes, four error
// lines of L bytes, and the fixed tables. S covers a swath of the page's
// widest rows when they need more than the usual size.
struct JobMemoryLayout {
    int16_t nSwathBuffers;   // n
    size_t nSwathSize;       // S
    int32_t nDotWidth;       // W
    int32_t nErrorLineSize;  // L = (2 W + 48) x 3
    size_t nBlock1Size;      // n S + 4 L + 20,416
};
JobMemoryLayout ComputeJobMemoryLayout(const PrintContext* pContext, int32_t nPageWidth);

// Job blocks 1 and 2, carved into the context's buffers. 0, or 1 when either
// cannot be had (neither is kept then).
int32_t AllocJobMemory(BandInfo* pBandInfo);
// The band work block; also points the band data of pBandInfo at pBandData.
// 1, or 0 when it cannot be had.
int32_t AllocBandWork(BandInfo* pBandInfo, uint8_t* pBandData);

}  // namespace ztk
