// Resumable baseline JPEG encoder: the caller hands over one MCU row of RGB
// pixels per call and receives the coded stream in 1,024-byte output blocks.
// Every call returns a status telling the caller what the encoder needs next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"

namespace ztk {

// Statuses of EncodeJpeg.
inline constexpr uint8_t kJpegNeedInput = 16;   // chunk taken; wants the next MCU row
inline constexpr uint8_t kJpegBlockReady = 17;  // an output block is handed over
inline constexpr uint8_t kJpegContinue = 0;     // call again with the same chunk
inline constexpr uint8_t kJpegFinished = 1;     // image complete
inline constexpr uint8_t kJpegNoMemory = 129;   // no output block could be had

// Null when memory runs out.
JpegEncoder* CreateJpegEncoder(const JpegParams* pParams);
// Codes one MCU row of pixels (three bytes each, converted in place). See the
// statuses above for what the caller does next.
JpegResult EncodeJpeg(JpegEncoder* pEncoder, uint8_t* pChunk, int32_t nLength);
// Bytes of one MCU row of input: width x lines per MCU row x components.
int32_t GetJpegInputSize(const JpegEncoder* pEncoder);
// The pixel work of a row apart from the coder, so that it can run on
// other threads while the coder codes the rows before: a copy of the
// encoder as it stands between two rows (null when memory runs out; release
// it with FreeJpegEncoder), which PrepareJpegRow only reads, so any number
// of threads may share it.
JpegEncoder* CopyJpegShape(const JpegEncoder* pEncoder);
// Converts the chunk of the MCU row nRowsAhead rows after the one the
// encoder was copied at, in place, and transforms and quantises every block
// of the row into pPrepared (GetJpegRowPreparedBytes). The blocks go in a
// compact form, since they cross to the coding thread: each block's
// non-zero values only, with a mask of where they are.
void PrepareJpegRow(const JpegEncoder* pShape, uint8_t* pChunk, int32_t nRowsAhead, uint8_t* pPrepared);
size_t GetJpegRowPreparedBytes(const JpegEncoder* pEncoder);
// EncodeJpeg on a chunk PrepareJpegRow has converted, with its blocks.
JpegResult EncodeJpegPrepared(JpegEncoder* pEncoder, uint8_t* pChunk, int32_t nLength, const uint8_t* pPrepared);
// Release steps: free, forget, and tolerate a second call. The encoder goes
// with the output block it still holds.
void FreeJpegEncoder(JpegEncoder*& pEncoder);
void FreeJpegBlock(uint8_t*& pBlock);

}  // namespace ztk
