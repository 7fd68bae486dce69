// Private to the JPEG encoder: the state of one image kept between
// EncodeJpeg calls, and the pipeline stages that work on it (pixel steps,
// entropy coding, bit output). The state is one plain record so a call can
// stop at any block and resume exactly there.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "jpeg/jpeg_encoder.h"

namespace ztk {

inline constexpr int32_t kJpegBlockSize = 1024;  // bytes per output block
// A block is coded only while more than this many bytes are free.
inline constexpr int32_t kJpegBlockReserve = 255;
// Worst case of one coded block: DC code and bits (22), 63 AC codes with
// their bits (26 each) and 7 pending bits, 1,667 bits in 209 bytes, every
// byte possibly followed by a stuffed zero.
inline constexpr int32_t kJpegMaxCodedBlock = 418;
inline constexpr int32_t kJpegMaxComponents = 4;

enum JpegPhase : uint8_t { kJpegPhaseHeader, kJpegPhaseScan, kJpegPhaseTrailer, kJpegPhaseFinished };

// Marker codes; the next marker to write also names the header step.
inline constexpr uint8_t kMarkerSoi = 0xD8;
inline constexpr uint8_t kMarkerApp0 = 0xE0;
inline constexpr uint8_t kMarkerCom = 0xFE;
inline constexpr uint8_t kMarkerDqt = 0xDB;
inline constexpr uint8_t kMarkerDri = 0xDD;
inline constexpr uint8_t kMarkerSof0 = 0xC0;
inline constexpr uint8_t kMarkerSof1 = 0xC1;
inline constexpr uint8_t kMarkerDht = 0xC4;
inline constexpr uint8_t kMarkerSos = 0xDA;
inline constexpr uint8_t kMarkerEoi = 0xD9;
inline constexpr uint8_t kMarkerRst0 = 0xD0;

struct JpegComponent {
    uint8_t nId;
    uint8_t nHSamp;
    uint8_t nVSamp;
    uint8_t nQuantTable;
    uint8_t nDcTable;  // 0, 1
    uint8_t nAcTable;  // 0x10, 0x11
};

struct JpegQuantTable {
    uint8_t nNumber;
    std::array<uint8_t, 64> aEntries;  // zigzag order
};

// One Huffman table: its DHT form and the derived code of every symbol.
struct JpegHuffTable {
    std::array<uint8_t, 16> aCounts;
    std::array<uint8_t, 256> aValues;
    uint16_t nValueCount;
    std::array<uint16_t, 256> aCode;   // by symbol value
    std::array<uint8_t, 256> aLength;  // by symbol value; 0 when absent
};

struct JpegHuffPair {
    JpegHuffTable dc;
    JpegHuffTable ac;
};

// A quantisation table in natural order: each entry, and the multiplier
// and the scale that divide by it in two 16-bit high-half products.
struct JpegQuantRecip {
    std::array<uint16_t, 64> aMul;
    std::array<uint16_t, 64> aScale;
    std::array<uint8_t, 64> aDivisor;
};

struct JpegEncoder;
// Colour conversion of a chunk of lines of nWidth pixels, in place.
using JpegConvertFn = void (*)(std::span<uint8_t> aPixels, int32_t nWidth);
// Output block allocation: a test can put a failing one in place.
using JpegAllocateFn = uint8_t* (*)();

struct JpegEncoder {
    uint8_t nPhase;
    uint8_t nNextMarker;
    uint8_t nLastStatus;
    std::array<int16_t, 64> aBlock;
    // scan position
    uint16_t nBlocksDone;
    uint16_t nMcuRowsDone;
    uint16_t nMcusSinceRestart;
    uint8_t nRestartNumber;
    uint8_t nBlockStep;  // 0 fetch and transform, 1 code, 2 restart marker
    uint8_t nComponent;
    uint8_t nBlockH;  // from 1
    uint8_t nBlockV;  // from 1
    uint16_t nMcuX;   // pixels
    // frame
    uint8_t nPrecision;
    uint8_t nComponents;
    uint16_t nHeight;
    uint16_t nWidth;
    uint16_t nRestartInterval;
    std::array<JpegComponent, kJpegMaxComponents> aComponent;
    uint8_t bNoAdobe;
    uint8_t bChromaAverage;
    uint8_t bExtendedFrame;
    uint8_t bColorTransform;
    const uint8_t* pAppSegment;
    int16_t nAppSegmentLength;
    uint8_t nQuantTableCount;
    std::array<JpegQuantTable, 2> aQuant;
    uint8_t nHuffPairCount;
    std::array<JpegHuffPair, 2> aHuff;
    JpegConvertFn pConvert;
    uint8_t nMaxVSamp;
    uint8_t nMaxHSamp;
    uint8_t nBlocksPerMcu;
    std::array<int16_t, kJpegMaxComponents> aDcPred;
    // output block and input chunk
    uint8_t* pOutBlock;
    uint8_t* pChunk;
    int32_t nChunkLength;
    uint8_t* pWrite;
    int32_t nFree;
    // geometry
    uint16_t nMcusPerRow;
    uint16_t nMcuRows;
    uint16_t nBlocksPerMcuRow;
    uint16_t nLinesLeft;
    // bit accumulator: pending bits from the most significant end
    uint8_t nBitAcc;
    uint8_t nBitsFree;  // 8 when empty

    // The quantisation tables as exact reciprocals, by table.
    std::array<JpegQuantRecip, 2> aQuantRecip;
    JpegAllocateFn pAllocateBlock;
    // A coded block that did not fit the rest of its output block waits
    // here and opens the next block.
    std::array<uint8_t, 512> aSpill;
    int32_t nSpillCount;
    // The quantised blocks of the current MCU row, made ahead by
    // PrepareJpegRow; null: each block is made when coded.
    const uint8_t* pPrepared;
};

// Pixel steps.
void ConvertRgbToYcc(std::span<uint8_t> aPixels);
void ConvertRgbToGrey(std::span<uint8_t> aPixels);
// Y everywhere, Cb and Cr on the even lines only: 2 x 2 luminance sampling
// against 1 x 1 chroma reads the chroma of the even pixels of the even lines.
void ConvertRgbToYccHalfChroma(std::span<uint8_t> aPixels, int32_t nWidth);
// Fills the samples of the current component at the current block position;
// false when the block lies wholly outside the image (every sample 128).
bool FetchBlock(const JpegEncoder& encoder, std::array<int16_t, 64>& aBlock);
void ForwardDct(std::array<int16_t, 64>& aBlock);
// The same for two blocks, both at once where the processor allows.
void ForwardDctPair(std::array<int16_t, 64>& aFirst, std::array<int16_t, 64>& aSecond);
// The same transform in plain integer arithmetic, one row at a time: what
// ForwardDct runs where no vector unit is known.
void ForwardDctScalar(std::array<int16_t, 64>& aBlock);
void Quantize(const std::array<uint8_t, 64>& aTable, std::array<int16_t, 64>& aBlock);
// The same result as Quantize, with the divisions done by the reciprocals.
void QuantizeFast(const JpegQuantRecip& recip, std::array<int16_t, 64>& aBlock);
JpegQuantRecip QuantReciprocals(const std::array<uint8_t, 64>& aTable);
// Bit k set when value k of the block is not zero.
uint64_t NonZeroMask(const std::array<int16_t, 64>& aBlock);

// Entropy coding and bit output.
void DeriveHuffmanCodes(std::span<const uint8_t, 16> aCounts, std::span<const uint8_t> aValues,
                        JpegHuffTable& table);
// Codes the quantised block of the current component at pOut, which must
// have room for kJpegMaxCodedBlock bytes; returns the bytes written.
int32_t CodeBlock(JpegEncoder& encoder, uint8_t* pOut);
// CodeBlock on a block given as the mask of its non-zero values (bit k:
// value k in zigzag order) and those values in order, 16-bit each at
// pValues (unaligned).
int32_t CodePackedBlock(JpegEncoder& encoder, uint8_t* pOut, uint64_t nNonZero, const uint8_t* pValues);
void WriteBits(JpegEncoder& encoder, int32_t nCount, uint32_t nBits);
void FlushBits(JpegEncoder& encoder);
// Bytes FlushBits would write: 0, 1, or 2 for a stuffed 0xFF.
int32_t PendingFlushBytes(const JpegEncoder& encoder);

uint8_t* AllocateJpegBlock();

}  // namespace ztk
