// The output channel: the only way printer bytes leave the filter (apart from
// the form feeds of the end-page and abort entries). Writes go to standard
// output, or, while the page's tail is being held back, into the capture buffer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ztk {

struct PrintContext;

// 1 on success, 0 when standard output reports a failed write.
int32_t SendBytes(PrintContext* pContext, const uint8_t* pData, int32_t nLength);
// One byte straight to the stream, never into the capture buffer (the form
// feeds of the end-page and abort entries). 1 on success, else 0.
int32_t WriteOutputByte(uint8_t nByte);
// 1, or 0 when the flush failed.
int32_t FlushOutput();
int32_t SendZeroBlock(PrintContext* pContext);
void FlushCapture(PrintContext* pContext);
void ComputeCaptureLimit(PrintContext* pContext);

// The stream printer bytes are written to: standard output, or a test's own.
std::FILE* OutputStream();
// Also forgets an earlier failure of the stream.
void SetOutputStream(std::FILE* pStream);

// After the first failed write or flush of the stream nothing more is
// written and every write reports failure. The routine, when set, is called
// at that first failure with its errno; the driver's ends the process.
using OutputFailureRoutine = void (*)(int nError);
void SetOutputFailureRoutine(OutputFailureRoutine pRoutine);
// The errno of the stream's first failure, 0 while it has not failed.
int OutputError();

}  // namespace ztk
