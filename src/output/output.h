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
int32_t FlushOutput();
int32_t SendZeroBlock(PrintContext* pContext);
void FlushCapture(PrintContext* pContext);
void ComputeCaptureLimit(PrintContext* pContext);

// The stream printer bytes are written to: standard output, or a test's own.
std::FILE* OutputStream();
void SetOutputStream(std::FILE* pStream);

}  // namespace ztk
