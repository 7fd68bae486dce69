// Printer family 6: the entry points the job driver calls at job start, page
// start, for every band, at page end, on termination and at job end. Each is
// a short sequence of calls into the other subsystems in a fixed order. The
// family also owns the process-wide memory: the two job blocks and the band
// work block.
#include "family/family.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "band/emit.h"
#include "band/band_loop.h"
#include "band/ink_scan.h"
#include "command/swath_config.h"
#include "base/errors.h"
#include "base/memory.h"
#include "base/records.h"
#include "command/commands.h"
#include "output/capture.h"
#include "output/output.h"
#include "color/color.h"
#include "halftone/halftone.h"
#include "jpeg/jpeg_band.h"
#include "printmode/print_mode.h"
#include "settings/device.h"
#include "settings/registry.h"

namespace ztk {
namespace {

// What the band loop runs before the groups of every raster band.
constexpr BandStages kRasterStages{SetupHalftone, PrepareBandColor, SplitBandKernel};

MemoryBlock g_jobBlock1;
MemoryBlock g_jobBlock2;
MemoryBlock g_bandWork;

constexpr size_t kSwathSizeSmall = 586815;
constexpr size_t kSwathSizeLarge = 1173535;
constexpr size_t kFixedTablesSize = kAdjustTablesSize + kHalftoneStateSize + kInkTablesSize;

// Mode numbers whose swaths hold lines of 1200 dots per inch.
constexpr std::array<uint16_t, 9> kLargeSwathModes{0x500, 0x510, 0x520, 0x600, 0x610,
                                                   0x620, 0x700, 0x710, 0x720};

struct DotFactorRow {
    uint16_t wModeNumber;
    int32_t nFactor;
};
// Halftone dots per pixel of the base resolution; every other mode number has 1.
constexpr std::array<DotFactorRow, 13> kDotFactors{{
    {0x107, 4}, {0x106, 3}, {0x205, 2}, {0x215, 2}, {0x500, 2}, {0x510, 2}, {0x520, 2},
    {0x600, 2}, {0x610, 2}, {0x620, 2}, {0x700, 2}, {0x710, 2}, {0x720, 2},
}};

int32_t DotFactor(uint16_t wModeNumber) {
    const auto it = std::find_if(kDotFactors.begin(), kDotFactors.end(),
                                 [wModeNumber](const DotFactorRow& row) { return row.wModeNumber == wModeNumber; });
    return it != kDotFactors.end() ? it->nFactor : 1;
}

// The tables behind the swath buffers are read as wider integers, so each
// starts on an aligned address; the swath buffers themselves are bytes.
constexpr size_t kRegionAlignment = 16;
constexpr size_t AlignUp(size_t nOffset) {
    return (nOffset + kRegionAlignment - 1) & ~(kRegionAlignment - 1);
}

constexpr uint8_t kFormFeed = 0x0C;

static_assert(kPlaneBufferSize == kPlaneBufferBytes);

// A raster page whose plane rows, at two bits per dot where the mode may
// use them, do not fit the plane rows of its mode cannot be printed.
bool PlaneRowsFit(const PrintContext* pContext, int32_t nPageWidth) {
    return pContext->bJpegMode == 1 ||
           WidestLineBytes(pContext, nPageWidth) <= EmitPlanePitch(pContext->wModeCode);
}

void ForgetJobMemory(PrintContext* pContext) {
    for (SwathBuffer& buffer : pContext->aSwathBuf) {
        buffer.pStart = nullptr;
        buffer.pWrite = nullptr;
    }
    pContext->pAdjustTables = nullptr;
    pContext->pHalftoneState = nullptr;
    pContext->pErrorLineC = nullptr;
    pContext->pErrorLineM = nullptr;
    pContext->pErrorLineY = nullptr;
    pContext->pErrorLineK = nullptr;
    pContext->pInkTables = nullptr;
    pContext->pLutBuffer = nullptr;
}

}  // namespace

// ---- Entry points ----

uint16_t StartJob(JobInfo* pJob, BandInfo* pBandInfo) {
    BuildDeviceSettings(pJob, pBandInfo);
    InitPrintContext(pBandInfo);
    PrintContext* pContext = pBandInfo->pContext;
    if (!PlaneRowsFit(pContext, pBandInfo->nPageWidth)) {
        ReportError(6, LookupParamValue("PaperType", GetRcInfo()));
        return kStartJobPaperTooWide;
    }
    InitCaptureState(pContext);
    // The job does not go on with any of its memory missing.
    if (AllocCaptureBuffer(pContext) != 0) {
        ReportError(9, nullptr);
        return kStatusNoMemory;
    }
    SendJobStart(pContext);
    if (AllocJobMemory(pBandInfo) != 0) {
        ReportError(9, nullptr);
        return kStatusNoMemory;
    }
    return 0;
}

uint16_t EndJobCleanup() {
    FreeCaptureBuffer();
    return 0;
}

uint16_t StartPage(JobInfo*, BandInfo* pBandInfo, int32_t) {
    PrintContext* pContext = pBandInfo->pContext;
    if ((pContext->bmCapture & kCaptureMode) != 0) {
        if ((pContext->bmCapture & kCaptureFirstPage) != 0) {
            pContext->bmCapture = static_cast<uint8_t>(pContext->bmCapture & ~kCaptureFirstPage);
        } else {
            // The previous page's tail, after its 't'.
            FlushCapture(pContext);
            FlushOutput();
        }
        ComputeCaptureLimit(pContext);
    }
    SetupBand(pBandInfo);
    if (pContext->bJpegMode == 1) {
        SendJpegPageHeader(pContext, pBandInfo->pBand);
    } else {
        SendPageHeader(pContext);
    }
    return 0;
}

uint16_t EndPage(BandInfo* pBandInfo) {
    PrintContext* pContext = pBandInfo->pContext;
    if ((pContext->bmCapture & kCapturing) != 0) {
        // The form feed stays with the held tail of the page.
        constexpr std::array<uint8_t, 2> aHeldFormFeed{kFormFeed, 0x00};
        SendBytes(pContext, aHeldFormFeed.data(), static_cast<int32_t>(aHeldFormFeed.size()));
    } else if (pContext->bJpegMode == 1) {
        SendJpegPageEnd(pContext);
    } else if (WriteOutputByte(kFormFeed) == 0) {
        return 1;
    }
    if ((pContext->bmCapture & kCaptureMode) == 0) {
        FlushOutput();
    }
    return 0;
}

uint16_t AbortPage() {
    if (WriteOutputByte(kFormFeed) == 0) {
        return 1;
    }
    FlushOutput();
    return 0;
}

uint16_t SendBand(JobInfo*, BandInfo* pBandInfo) {
    if (AllocBandWork(pBandInfo, pBandInfo->pBandData) == 0) {
        WriteMessage("DEBUG:   MSendBandData_INK() InitGrayMemory\n");
        return kStatusNoMemory;
    }
    SetupBand(pBandInfo);
    PrintContext* pContext = pBandInfo->pContext;
    RasterBand* pBand = pBandInfo->pBand;
    pContext->nInkStart = static_cast<int16_t>(FindInkStart(pContext, pBand));
    if ((pContext->wBandInk & kBandInk) != 0) {
        pContext->nInkEnd = static_cast<int16_t>(FindInkEnd(pContext, pBand));
    }
    if (pContext->bJpegMode == 1 && SendJpegBand(pContext, pBand) != 0) {
        // The page goes out without its image: the job must not end as a success.
        WriteMessage("ERROR: Insufficient memory!\n");
        FreeBandWork();
        return kStatusNoMemory;
    }
    if (pContext->bJpegMode != 1) {
        RunBandLoop(pContext, pBand, kRasterStages);
    }
    FreeBandWork();
    return 0;
}

void EndJobOutput(PrintContext* pContext) {
    if ((pContext->bmCapture & kCaptureMode) != 0) {
        // The last page's tail goes out without a 't': no page follows.
        pContext->bmCapture = static_cast<uint8_t>(pContext->bmCapture | kCaptureEndFlush);
        FlushCapture(pContext);
        pContext->bmCapture =
            static_cast<uint8_t>(pContext->bmCapture & ~(kCaptureMode | kCaptureEndFlush));
    }
    SendJobEnd(pContext);
}

// ---- Job memory ----

JobMemoryLayout ComputeJobMemoryLayout(const PrintContext* pContext, int32_t nPageWidth) {
    const uint16_t wModeNumber = static_cast<uint16_t>(pContext->wModeCode & kModeNumberMask);
    JobMemoryLayout layout{};
    const bool bLarge = std::find(kLargeSwathModes.begin(), kLargeSwathModes.end(), wModeNumber) !=
                        kLargeSwathModes.end();
    layout.nSwathSize = std::max(bLarge ? kSwathSizeLarge : kSwathSizeSmall,
                                 WorstSwathBytes(pContext, nPageWidth));
    layout.nSwathBuffers = CountSwathBuffers(pContext);
    layout.nDotWidth = ScaleValue(pContext->nPrintableWidth, pContext->nBaseDpi, 600) *
                       DotFactor(wModeNumber);
    layout.nErrorLineSize = (2 * layout.nDotWidth + 48) * 3;
    layout.nBlock1Size = static_cast<size_t>(layout.nSwathBuffers) * layout.nSwathSize +
                         4 * static_cast<size_t>(std::max(layout.nErrorLineSize, int32_t{0})) +
                         kFixedTablesSize;
    return layout;
}

int32_t AllocJobMemory(BandInfo* pBandInfo) {
    PrintContext* pContext = pBandInfo->pContext;
    const JobMemoryLayout layout = ComputeJobMemoryLayout(pContext, pBandInfo->nPageWidth);
    if (layout.nErrorLineSize < 0) {
        // A printable width this negative has no error lines to hold.
        FreeJobMemory();
        ForgetJobMemory(pContext);
        return 1;
    }
    const size_t nErrorLine = static_cast<size_t>(layout.nErrorLineSize);
    const size_t nSwaths = static_cast<size_t>(layout.nSwathBuffers);

    // Swath buffers back to back, then the tables, each on an aligned start.
    const size_t nAdjustAt = AlignUp(nSwaths * layout.nSwathSize);
    const size_t nHalftoneAt = AlignUp(nAdjustAt + kAdjustTablesSize);
    std::array<size_t, 4> aErrorLineAt{};
    size_t nOffset = nHalftoneAt + kHalftoneStateSize;
    for (size_t& nAt : aErrorLineAt) {
        nAt = AlignUp(nOffset);
        nOffset = nAt + nErrorLine;
    }
    const size_t nInkAt = AlignUp(nOffset);

    // Swath buffers are written before they are read, so only the halftone
    // state and the error lines (and the padding between them) are cleared.
    if (!g_jobBlock1.Allocate(nInkAt + kInkTablesSize, false) ||
        !g_jobBlock2.Allocate(kJobBlock2Size)) {
        FreeJobMemory();
        ForgetJobMemory(pContext);
        return 1;
    }
    uint8_t* pBase = g_jobBlock1.Data();
    std::memset(pBase + nHalftoneAt, 0, nInkAt - nHalftoneAt);
    for (size_t i = 0; i < nSwaths; ++i) {
        pContext->aSwathBuf[i].pStart = pBase + i * layout.nSwathSize;
        pContext->aSwathBuf[i].pWrite = pContext->aSwathBuf[i].pStart;
    }
    pContext->pAdjustTables = pBase + nAdjustAt;
    pContext->pHalftoneState = reinterpret_cast<HalftoneState*>(pBase + nHalftoneAt);
    pContext->pErrorLineC = pBase + aErrorLineAt[0];
    pContext->pErrorLineM = pBase + aErrorLineAt[1];
    pContext->pErrorLineY = pBase + aErrorLineAt[2];
    pContext->pErrorLineK = pBase + aErrorLineAt[3];
    pContext->pInkTables = pBase + nInkAt;
    pContext->pLutBuffer = g_jobBlock2.Data();
    return 0;
}

void FreeJobMemory() {
    g_jobBlock2.Release();
    g_jobBlock1.Release();
}

// ---- Band work ----

int32_t AllocBandWork(BandInfo* pBandInfo, uint8_t* pBandData) {
    pBandInfo->pBandData = pBandData;
    if (!g_bandWork.Allocate(kBandWorkSize)) {
        return 0;
    }
    PrintContext* pContext = pBandInfo->pContext;
    uint8_t* pBase = g_bandWork.Data();
    pContext->pBandWork0 = pBase;
    pContext->pBandWork1 = pBase + kBandWorkAreaSize;
    pContext->pPlaneBuffer = pBase + 2 * kBandWorkAreaSize;
    return 1;
}

void FreeBandWork() {
    g_bandWork.Release();
}

}  // namespace ztk
