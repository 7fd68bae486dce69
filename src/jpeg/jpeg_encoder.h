// Resumable baseline JPEG encoder: the caller hands over one MCU row of RGB
// pixels per call and receives the coded stream in 1,024-byte output blocks.
// Every call returns a status telling the caller what the encoder needs next.
#pragma once

#include <cstdint>

namespace ztk {

// Parameters filled by the caller before CreateJpegEncoder.
struct JpegParams {
    int16_t nWidth = 0;
    int16_t nHeight = 0;
    uint8_t nComponents = 0;
    const uint8_t* pHSamp = nullptr;  // per component; 1 each when null
    const uint8_t* pVSamp = nullptr;
    const uint8_t* const* pQuantTables = nullptr;  // null: built-in tables
    float fQuality = 0.0f;
    const uint8_t* const* pHuffTables = nullptr;  // null: built-in tables
    uint8_t bColorTransform = 0;
    uint8_t bNoAdobe = 0;
    int16_t nRestartInterval = 0;
    uint8_t bChromaAverage = 0;
    uint8_t bExtendedFrame = 0;
    const uint8_t* pAppSegment = nullptr;
    int16_t nAppSegmentLength = 0;
    int16_t nColorMode = 0;  // 2 colour, otherwise grey
};

// Statuses of EncodeJpeg.
inline constexpr uint8_t kJpegNeedInput = 16;   // chunk taken; wants the next MCU row
inline constexpr uint8_t kJpegBlockReady = 17;  // an output block is handed over
inline constexpr uint8_t kJpegContinue = 0;     // call again with the same chunk
inline constexpr uint8_t kJpegFinished = 1;     // image complete
inline constexpr uint8_t kJpegNoMemory = 129;   // no output block could be had

struct JpegResult {
    uint8_t nStatus = 0;
    int32_t nByteCount = 0;
    uint8_t* pBlock = nullptr;  // status 17: owned by the caller, release with FreeJpegBlock
};

struct JpegEncoder;  // opaque state of one image

// Null when memory runs out.
JpegEncoder* CreateJpegEncoder(const JpegParams* pParams);
// Codes one MCU row of pixels (three bytes each, converted in place). See the
// statuses above for what the caller does next.
JpegResult EncodeJpeg(JpegEncoder* pEncoder, uint8_t* pChunk, int32_t nLength);
// Bytes of one MCU row of input: width x lines per MCU row x components.
int32_t GetJpegInputSize(const JpegEncoder* pEncoder);
// Release steps: free, forget, and tolerate a second call. The encoder goes
// with the output block it still holds.
void FreeJpegEncoder(JpegEncoder*& pEncoder);
void FreeJpegBlock(uint8_t*& pBlock);

}  // namespace ztk
