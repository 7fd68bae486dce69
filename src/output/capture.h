// The capture buffer: while a page's tail is being held back (150-dpi raster
// jobs on A4 or Letter), the output channel writes into it instead of
// standard output, and the tail goes out later behind a 't' command.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztk {

struct PrintContext;

inline constexpr size_t kCaptureBufferSize = 1760701;

// Capture state for the job: armed (0x05) for raster jobs in the 150-dpi
// class on A4 or Letter.
void InitCaptureState(PrintContext* pContext);
// The capture buffer when capture is armed. 0, or 1 when it cannot be had
// (capture is then switched off).
int32_t AllocCaptureBuffer(PrintContext* pContext);
void FreeCaptureBuffer();
// Room for nLength more bytes at pCaptureWrite, growing the capture buffer
// (and moving both capture pointers) when it is full. The write position, or
// null when the buffer cannot hold them.
uint8_t* ReserveCapture(PrintContext* pContext, size_t nLength);

}  // namespace ztk
