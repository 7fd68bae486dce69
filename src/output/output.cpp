// The output channel. Printer bytes go to one buffered stream (standard
// output unless a test redirects it) and are flushed only where a caller asks
// for it; while a page's tail is being held back they go into the capture
// buffer instead and reach the stream later in one piece. The stream is
// buffered, so a write that cannot be done may only show at a later write or
// flush: every one of them is checked, and the first failure stops the stream.
#include "output/output.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "base/records.h"
#include "output/capture.h"

namespace ztk {
namespace {

// The stream printer bytes go to; null stands for standard output.
std::FILE* g_pOutputStream = nullptr;

// The errno of the stream's first failed write or flush; 0 while none failed.
int g_nOutputError = 0;
OutputFailureRoutine g_pFailureRoutine = nullptr;

// Records the first failure; from then on nothing more is written.
void StreamFailed() {
    if (g_nOutputError == 0) {
        g_nOutputError = errno != 0 ? errno : EIO;
    }
    if (g_pFailureRoutine != nullptr) {
        g_pFailureRoutine(g_nOutputError);
    }
}

bool WriteStream(const uint8_t* pData, size_t nBytes) {
    if (g_nOutputError != 0) {
        return false;
    }
    errno = 0;
    if (std::fwrite(pData, nBytes, 1, OutputStream()) == 1) {
        return true;
    }
    StreamFailed();
    return false;
}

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
        WriteStream(pContext->pCaptureStart, static_cast<size_t>(nHeld));
        pContext->pCaptureWrite = pContext->pCaptureStart;
    }
}

}  // namespace

std::FILE* OutputStream() {
    return g_pOutputStream != nullptr ? g_pOutputStream : stdout;
}

void SetOutputStream(std::FILE* pStream) {
    g_pOutputStream = pStream;
    g_nOutputError = 0;
}

void SetOutputFailureRoutine(OutputFailureRoutine pRoutine) {
    g_pFailureRoutine = pRoutine;
}

int OutputError() {
    return g_nOutputError;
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
    return WriteStream(pData, nBytes) ? 1 : 0;
}

int32_t WriteOutputByte(uint8_t nByte) {
    return WriteStream(&nByte, 1) ? 1 : 0;
}

int32_t FlushOutput() {
    if (g_nOutputError != 0) {
        return 0;
    }
    errno = 0;
    if (std::fflush(OutputStream()) == EOF) {
        StreamFailed();
        return 0;
    }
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
