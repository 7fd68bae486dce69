// Printer family 6: the entry points the job driver calls at job start, page
// start, for every band, at page end, on termination and at job end. Each is
// a short sequence of calls into the other subsystems in a fixed order. The
// family also owns the process-wide memory: the two job blocks, the capture
// buffer that holds back the tail of a page, and the band work block.
#include "printmode/family.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "band/ink_scan.h"
#include "band/swath_config.h"
#include "command/commands.h"
#include "command/output.h"
#include "driver/errors.h"
#include "driver/page_input.h"
#include "driver/termination.h"
#include "jpeg/jpeg_band.h"
#include "printmode/print_mode.h"
#include "printmode/records.h"
#include "settings/device.h"

namespace ztk {
namespace {

AllocFailHook g_pAllocFailHook = nullptr;

// One block of the family's memory. Releasing forgets it, so a second release
// does nothing.
class MemoryBlock {
public:
    MemoryBlock() = default;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() { Release(); }

    // Cleared, unless the owner clears what needs it itself.
    bool Allocate(size_t nSize, bool bClear = true) {
        Release();
        if (Refused(nSize)) {
            return false;
        }
        m_pData = static_cast<uint8_t*>(bClear ? std::calloc(nSize, 1) : std::malloc(nSize));
        m_nSize = m_pData != nullptr ? nSize : 0;
        return m_pData != nullptr;
    }

    // Keeps the contents; the new part is cleared. The block may move.
    bool Grow(size_t nSize) {
        if (nSize <= m_nSize) {
            return true;
        }
        if (Refused(nSize)) {
            return false;
        }
        auto* pData = static_cast<uint8_t*>(std::realloc(m_pData, nSize));
        if (pData == nullptr) {
            return false;
        }
        std::memset(pData + m_nSize, 0, nSize - m_nSize);
        m_pData = pData;
        m_nSize = nSize;
        return true;
    }

    void Release() {
        std::free(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
    }

    uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    static bool Refused(size_t nSize) {
        return g_pAllocFailHook != nullptr && g_pAllocFailHook(nSize);
    }

    uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};

MemoryBlock g_jobBlock1;
MemoryBlock g_jobBlock2;
MemoryBlock g_captureBuffer;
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

void ClearCapturePointers(PrintContext* pContext) {
    pContext->pCaptureStart = nullptr;
    pContext->pCaptureWrite = nullptr;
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

void SetAllocFailHook(AllocFailHook pHook) {
    g_pAllocFailHook = pHook;
}

// ---- Entry points ----

uint16_t StartJob(JobInfo* pJob, BandInfo* pBandInfo) {
    BuildDeviceSettings(pJob, pBandInfo);
    InitPrintContext(pBandInfo);
    PrintContext* pContext = pBandInfo->pContext;
    InitCaptureState(pContext);
    // The job does not go on with any of its memory missing.
    if (AllocCaptureBuffer(pContext) != 0) {
        ReportError(9, nullptr);
        return 1;
    }
    SendJobStart(pContext);
    if (AllocJobMemory(pBandInfo) != 0) {
        ReportError(9, nullptr);
        return 1;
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
    } else if (std::fputc(kFormFeed, OutputStream()) == EOF) {
        return 1;
    }
    if ((pContext->bmCapture & kCaptureMode) == 0) {
        FlushOutput();
    }
    return 0;
}

uint16_t AbortPage() {
    if (std::fputc(kFormFeed, OutputStream()) == EOF) {
        return 1;
    }
    FlushOutput();
    IgnoreTermination();
    return 0;
}

uint16_t SendBand(JobInfo*, BandInfo* pBandInfo) {
    if (AllocBandWork(pBandInfo, PageBuffer().data()) == 0) {
        WriteMessage("DEBUG:   MSendBandData_INK() InitGrayMemory\n");
        return 1;
    }
    SetupBand(pBandInfo);
    PrintContext* pContext = pBandInfo->pContext;
    RasterBand* pBand = pBandInfo->pBand;
    pContext->nInkStart = static_cast<int16_t>(FindInkStart(pContext, pBand));
    if ((pContext->wBandInk & kBandInk) != 0) {
        pContext->nInkEnd = static_cast<int16_t>(FindInkEnd(pContext, pBand));
    }
    if (pContext->bJpegMode == 1) {
        SendJpegBand(pContext, pBand);
    }
    // Raster bands have no band loop to go to yet: their pages are framed
    // but blank.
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

// ---- Capture state ----

void InitCaptureState(PrintContext* pContext) {
    pContext->nCaptureLimit = 0;
    pContext->bmCapture = 0;
    const bool bClass150 = (pContext->wModeCode & kResolutionClassMask) == 0x100;
    const bool bA4OrLetter = pContext->nPaperSize == 9 || pContext->nPaperSize == 1;
    if (bClass150 && bA4OrLetter && pContext->bJpegMode == 0) {
        pContext->bmCapture = static_cast<uint8_t>(kCaptureMode | kCaptureFirstPage);
    }
}

int32_t AllocCaptureBuffer(PrintContext* pContext) {
    ClearCapturePointers(pContext);
    if ((pContext->bmCapture & kCaptureMode) == 0) {
        return 0;
    }
    if (!g_captureBuffer.Allocate(kCaptureBufferSize)) {
        pContext->bmCapture = 0;
        return 1;
    }
    pContext->pCaptureStart = g_captureBuffer.Data();
    pContext->pCaptureWrite = g_captureBuffer.Data();
    return 0;
}

void FreeCaptureBuffer() {
    g_captureBuffer.Release();
}

uint8_t* ReserveCapture(PrintContext* pContext, size_t nLength) {
    uint8_t* pBase = g_captureBuffer.Data();
    if (pBase == nullptr || pContext->pCaptureStart != pBase) {
        return nullptr;
    }
    const size_t nUsed = static_cast<size_t>(pContext->pCaptureWrite - pBase);
    if (nLength <= g_captureBuffer.Size() - nUsed) {
        return pContext->pCaptureWrite;
    }
    if (!g_captureBuffer.Grow(std::max(2 * g_captureBuffer.Size(), nUsed + nLength))) {
        return nullptr;
    }
    pContext->pCaptureStart = g_captureBuffer.Data();
    pContext->pCaptureWrite = g_captureBuffer.Data() + nUsed;
    return pContext->pCaptureWrite;
}

// ---- Job memory ----

JobMemoryLayout ComputeJobMemoryLayout(const PrintContext* pContext) {
    const uint16_t wModeNumber = static_cast<uint16_t>(pContext->wModeCode & kModeNumberMask);
    JobMemoryLayout layout{};
    const bool bLarge = std::find(kLargeSwathModes.begin(), kLargeSwathModes.end(), wModeNumber) !=
                        kLargeSwathModes.end();
    layout.nSwathSize = bLarge ? kSwathSizeLarge : kSwathSizeSmall;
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
    const JobMemoryLayout layout = ComputeJobMemoryLayout(pContext);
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
