// The capture buffer and its growth. Only the output channel writes into
// it; a buffer that fills up grows, so a held tail is never cut short.
#include "output/capture.h"

#include <algorithm>

#include "base/memory.h"
#include "base/records.h"

namespace ztk {
namespace {

// One block serves the whole process; a context only borrows pointers into it, so they must be set
// again whenever the block moves.
MemoryBlock g_captureBuffer;

void ClearCapturePointers(PrintContext* pContext) {
    pContext->pCaptureStart = nullptr;
    pContext->pCaptureWrite = nullptr;
}

}  // namespace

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
        // Both pointers are already null here, so clearing the flags leaves capture fully off and
        // SendBytes writes straight to the stream.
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
    // Kept as an offset, because growing may move the block and the write position is then rebuilt
    // from it.
    const size_t nUsed = static_cast<size_t>(pContext->pCaptureWrite - pBase);
    if (nLength <= g_captureBuffer.Size() - nUsed) {
        return pContext->pCaptureWrite;
    }
    // With 1,760,691 bytes used, 1,000 more ask for 3,521,402, the doubled size; the sum wins only
    // for a write too big for that. On failure the pointers stay put, so SendBytes can still send
    // the held tail.
    if (!g_captureBuffer.Grow(std::max(2 * g_captureBuffer.Size(), nUsed + nLength))) {
        return nullptr;
    }
    pContext->pCaptureStart = g_captureBuffer.Data();
    pContext->pCaptureWrite = g_captureBuffer.Data() + nUsed;
    return pContext->pCaptureWrite;
}

}  // namespace ztk
