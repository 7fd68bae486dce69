// The output channel. Printer bytes go to one buffered stream (standard
// output unless a test redirects it) and are flushed only where a caller asks
// for it; while a page's tail is being held back they go into the capture
// buffer instead and reach the stream later in one piece.
#include "output/output.h"

#include <array>
#include <cstring>

#include "base/records.h"
#include "output/capture.h"

namespace ztk {
namespace {

// The stream printer bytes go to; null stands for standard output.
std::FILE* g_pOutputStream = nullptr;

// The job and page sequences send runs of this block.
constexpr std::array<uint8_t, 256> kZeroBlock{};

constexpr uint8_t kHeldTailCommand = 0x74;  // 't': a held-back tail follows

// The capture buffer could not hold another write: stop capturing and send
// what is held straight away, so that no byte is lost. The printer then sees
// the tail without its 't'; this only happens when memory has run out.
void ReleaseHeldTailEarly(PrintContext* pContext) {
    pContext->bmCapture = static_cast<uint8_t>(pContext->bmCapture & ~kCapturing);
    const std::ptrdiff_t nHeld = pContext->pCaptureWrite - pContext->pCaptureStart;
    if (nHeld > 0) {
        std::fwrite(pContext->pCaptureStart, static_cast<size_t>(nHeld), 1, OutputStream());
        pContext->pCaptureWrite = pContext->pCaptureStart;
    }
}

}  // namespace

std::FILE* OutputStream() {
    return g_pOutputStream != nullptr ? g_pOutputStream : stdout;
}

void SetOutputStream(std::FILE* pStream) {
    g_pOutputStream = pStream;
}

int32_t SendBytes(PrintContext* pContext, const uint8_t* pData, int32_t nLength) {
    if (nLength <= 0) {
        return 1;
    }
    const size_t nBytes = static_cast<size_t>(nLength);
    if ((pContext->bmCapture & kCapturing) != 0) {
        uint8_t* pDest = ReserveCapture(pContext, nBytes);
        if (pDest != nullptr) {
            std::memcpy(pDest, pData, nBytes);
            pContext->pCaptureWrite = pDest + nBytes;
            return 1;
        }
        ReleaseHeldTailEarly(pContext);
    }
    return std::fwrite(pData, nBytes, 1, OutputStream()) == 1 ? 1 : 0;
}

int32_t FlushOutput() {
    std::fflush(OutputStream());
    return 1;
}

int32_t SendZeroBlock(PrintContext* pContext) {
    return SendBytes(pContext, kZeroBlock.data(), static_cast<int32_t>(kZeroBlock.size()));
}

void FlushCapture(PrintContext* pContext) {
    pContext->bmCapture = static_cast<uint8_t>(pContext->bmCapture & ~kCapturing);
    if ((pContext->bmCapture & kCaptureEndFlush) == 0) {
        SendBytes(pContext, &kHeldTailCommand, 1);
    }
    const std::ptrdiff_t nHeld = pContext->pCaptureWrite - pContext->pCaptureStart;
    if (nHeld > 0) {
        SendBytes(pContext, pContext->pCaptureStart, static_cast<int32_t>(nHeld));
        pContext->pCaptureWrite = pContext->pCaptureStart;
    }
}

void ComputeCaptureLimit(PrintContext* pContext) {
    // The printable height in 150-dpi rows; capture starts 282 rows (1.88
    // inch) above its end, in 1/24000 inch.
    const uint32_t nRows = static_cast<uint32_t>(pContext->nPrintableHeight) >> 2;
    if (nRows <= 281) {
        pContext->nCaptureLimit = 0;
    } else {
        pContext->nCaptureLimit = (nRows * 24000u - 6768000u) / 150u;
    }
}

}  // namespace ztk
