// The resumable baseline JPEG encoder: creation, the call protocol and the
// marker segments. The caller feeds one MCU row per call and takes the coded
// stream in 1,024-byte blocks; whenever a block runs short the call returns
// at once and the next call resumes at the same segment or block. A block is
// coded only while more than 255 bytes are free, which decides where every
// output block ends; a coded block longer than that room is held in a spill
// buffer and opens the next block, so nothing is ever written past a block.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"

namespace ztk {
namespace {

constexpr std::string_view kComment = "Compressed by Quorvex Ind.,Ltd.";

// Big-endian byte writer for the marker segments.
struct SegmentWriter {
    // Next byte to write. Nothing here checks a bound, so the buffer must hold the whole segment;
    // WriteSegment supplies one of kJpegBlockSize bytes.
    uint8_t* p;

    void Byte(uint32_t nValue) { *p++ = static_cast<uint8_t>(nValue); }
    void Word(uint32_t nValue) {
        Byte(nValue >> 8);
        Byte(nValue & 0xFF);
    }
    void Marker(uint8_t nCode) {
        Byte(0xFF);
        Byte(nCode);
    }
    void Bytes(const uint8_t* pSource, std::size_t nCount) {
        std::memcpy(p, pSource, nCount);
        p += nCount;
    }
};

using SegmentBuilder = uint8_t* (*)(const JpegEncoder& encoder, SegmentWriter out);

// A builder gets its own copy of the writer and returns the position it reached, from which
// WriteSegment works out the length. It sees the encoder as const, so a segment that did not fit
// can be built again on a later call with the same result.
uint8_t* BuildSoi(const JpegEncoder&, SegmentWriter out) {
    out.Marker(kMarkerSoi);
    return out.p;
}

// The caller's bytes go out as they are, so they must already contain the marker and the length
// word. Without a segment the position does not move, and WriteSegment steps on to the next marker
// after writing 0 bytes.
uint8_t* BuildApp(const JpegEncoder& encoder, SegmentWriter out) {
    if (encoder.pAppSegment != nullptr && encoder.nAppSegmentLength > 0) {
        out.Bytes(encoder.pAppSegment, static_cast<std::size_t>(encoder.nAppSegmentLength));
    }
    return out.p;
}

uint8_t* BuildCom(const JpegEncoder&, SegmentWriter out) {
    out.Marker(kMarkerCom);
    // A segment's length word counts itself but not the marker before it, hence the + 2. The text
    // is written without a terminating zero.
    out.Word(static_cast<uint32_t>(kComment.size()) + 2);
    out.Bytes(reinterpret_cast<const uint8_t*>(kComment.data()), kComment.size());
    return out.p;
}

uint8_t* BuildDqt(const JpegEncoder& encoder, SegmentWriter out) {
    out.Marker(kMarkerDqt);
    // Each table takes 65 bytes, one for precision and number and 64 entries, so two tables give a
    // length of 132.
    out.Word(65u * encoder.nQuantTableCount + 2);
    for (int32_t t = 0; t < encoder.nQuantTableCount; ++t) {
        out.Byte(encoder.aQuant[t].nNumber);  // precision 0: 8-bit entries
        out.Bytes(encoder.aQuant[t].aEntries.data(), 64);
    }
    return out.p;
}

uint8_t* BuildDri(const JpegEncoder& encoder, SegmentWriter out) {
    out.Marker(kMarkerDri);
    out.Word(4);
    out.Word(encoder.nRestartInterval);
    return out.p;
}

uint8_t* BuildSof(const JpegEncoder& encoder, SegmentWriter out) {
    out.Marker(encoder.bExtendedFrame != 0 ? kMarkerSof1 : kMarkerSof0);
    // Eight fixed bytes, the length word included, and three for each component: 17 for three
    // components.
    out.Word(3u * encoder.nComponents + 8);
    out.Byte(encoder.nPrecision);
    out.Word(encoder.nHeight);
    out.Word(encoder.nWidth);
    out.Byte(encoder.nComponents);
    for (int32_t c = 0; c < encoder.nComponents; ++c) {
        const JpegComponent& component = encoder.aComponent[c];
        out.Byte(component.nId);
        // Both factors share a byte, the horizontal one in the high half: 2 x 2 sampling gives
        // 0x22.
        out.Byte(component.nHSamp * 16u + component.nVSamp);
        out.Byte(component.nQuantTable);
    }
    return out.p;
}

// Takes the writer by reference, unlike the builders, so that BuildDht carries on behind the table
// just written.
void PutHuffTable(SegmentWriter& out, uint8_t nIdentifier, const JpegHuffTable& table) {
    out.Byte(nIdentifier);
    out.Bytes(table.aCounts.data(), 16);
    out.Bytes(table.aValues.data(), table.nValueCount);
}

uint8_t* BuildDht(const JpegEncoder& encoder, SegmentWriter out) {
    uint32_t nLength = 2;
    for (int32_t t = 0; t < encoder.nHuffPairCount; ++t) {
        // 34 is twice the 17 bytes that precede a table's values: its identifier and 16 code
        // counts.
        nLength += 34u + encoder.aHuff[t].dc.nValueCount + encoder.aHuff[t].ac.nValueCount;
    }
    out.Marker(kMarkerDht);
    out.Word(nLength);
    for (int32_t t = 0; t < encoder.nHuffPairCount; ++t) {
        PutHuffTable(out, static_cast<uint8_t>(t), encoder.aHuff[t].dc);
        // The high half of the identifier is the table class, 0 for DC and 1 for AC, so the AC
        // table of pair 1 is 0x11.
        PutHuffTable(out, static_cast<uint8_t>(0x10 + t), encoder.aHuff[t].ac);
    }
    return out.p;
}

uint8_t* BuildSos(const JpegEncoder& encoder, SegmentWriter out) {
    out.Marker(kMarkerSos);
    out.Word(2u * encoder.nComponents + 6);
    out.Byte(encoder.nComponents);
    for (int32_t c = 0; c < encoder.nComponents; ++c) {
        const JpegComponent& component = encoder.aComponent[c];
        out.Byte(component.nId);
        // nAcTable holds 0x10 plus the number, as CreateJpegEncoder sets it; the mask drops the
        // 0x10, which would otherwise spill into the DC half. Chrominance, with 1 and 0x11, gives
        // 0x11.
        out.Byte(component.nDcTable * 16u + (component.nAcTable & 0x0Fu));
    }
    out.Byte(0x00);  // spectral selection 0..63, no approximation
    out.Byte(0x3F);
    out.Byte(0x00);
    return out.p;
}

// EOI with the pending bits completed by 1-bits before it.
uint8_t* BuildEoi(const JpegEncoder& encoder, SegmentWriter out) {
    // Eight free bits mean that nothing is pending. With 3 free, the mask is 7 and pending bits
    // 10100000 become 10100111. The accumulator itself is cleared by WriteSegment, and only once
    // the segment has been written, because this builder may have to run again.
    if (encoder.nBitsFree < 8) {
        const uint32_t nByte = encoder.nBitAcc | ((1u << encoder.nBitsFree) - 1);
        out.Byte(nByte);
        // Inside coded data a byte 0xFF must be followed by 0x00, or a decoder would take it for
        // the start of a marker.
        if (nByte == 0xFF) {
            out.Byte(0x00);
        }
    }
    out.Marker(kMarkerEoi);
    return out.p;
}

// One link of the marker chain: nMarker is the key that the encoder's nNextMarker is matched
// against, and nNextMarker is what replaces it after the segment is written.
struct SegmentStep {
    uint8_t nMarker;
    uint8_t nNextMarker;  // 0: the scan follows
    SegmentBuilder pBuild;
};

// The chain runs from SOI to SOS. No entry leads to EOI: EncodeJpegPrepared selects it when the
// last MCU row is coded. kMarkerApp0 serves only as the key for the caller's segment, whatever
// marker that contains.
constexpr SegmentStep kSegmentSteps[] = {
    {kMarkerSoi, kMarkerApp0, BuildSoi}, {kMarkerApp0, kMarkerCom, BuildApp},
    {kMarkerCom, kMarkerDqt, BuildCom},  {kMarkerDqt, kMarkerDri, BuildDqt},
    {kMarkerDri, kMarkerSof0, BuildDri}, {kMarkerSof0, kMarkerDht, BuildSof},
    {kMarkerDht, kMarkerSos, BuildDht},  {kMarkerSos, 0, BuildSos},
    {kMarkerEoi, 0, BuildEoi},
};

// Starts an output block with the coded bytes left over from the one before. If the allocation
// fails, the encoder is unchanged and the spill is kept, so a later call can try again.
bool OpenBlock(JpegEncoder& encoder) {
    uint8_t* pBlock = encoder.pAllocateBlock();
    if (pBlock == nullptr) {
        return false;
    }
    encoder.pOutBlock = pBlock;
    encoder.pWrite = pBlock;
    encoder.nFree = kJpegBlockSize;
    if (encoder.nSpillCount > 0) {
        std::memcpy(encoder.pWrite, encoder.aSpill.data(), static_cast<std::size_t>(encoder.nSpillCount));
        encoder.pWrite += encoder.nSpillCount;
        encoder.nFree -= encoder.nSpillCount;
        encoder.nSpillCount = 0;
    }
    return true;
}

// Writes the segment of the next marker when all of it fits the block.
bool WriteSegment(JpegEncoder& encoder) {
    // The result is used without a check for the end of the table, so nNextMarker must be one of
    // its keys; the 0 left after SOS is not, and the phase changes there so that no search is made
    // for it.
    const SegmentStep* pStep = std::find_if(std::begin(kSegmentSteps), std::end(kSegmentSteps),
                                            [&](const SegmentStep& step) {
                                                return step.nMarker == encoder.nNextMarker;
                                            });
    // The segment is built aside first because its length is known only afterwards; a segment is
    // therefore never split between two blocks. ValidParams limits the application segment to
    // kJpegBlockSize - 2, which fits here and also fits the first block behind the two bytes of
    // SOI.
    std::array<uint8_t, kJpegBlockSize> aStaging;
    const int32_t nLength = static_cast<int32_t>(pStep->pBuild(encoder, SegmentWriter{aStaging.data()}) -
                                                 aStaging.data());
    if (nLength > encoder.nFree) {
        return false;
    }
    std::memcpy(encoder.pWrite, aStaging.data(), static_cast<std::size_t>(nLength));
    encoder.pWrite += nLength;
    encoder.nFree -= nLength;
    encoder.nNextMarker = pStep->nNextMarker;
    if (pStep->nMarker == kMarkerSos) {
        // A scan starts with DC prediction from 0 and a fresh restart count.
        encoder.aDcPred.fill(0);
        encoder.nMcusSinceRestart = 0;
        encoder.nPhase = kJpegPhaseScan;
    } else if (pStep->nMarker == kMarkerEoi) {
        encoder.nBitAcc = 0;
        encoder.nBitsFree = 8;
        encoder.nPhase = kJpegPhaseFinished;
    }
    return true;
}

// A row's blocks made ahead: the offset of each block's record, then the
// records, each the mask of the block's non-zero values (bit k: value k in
// zigzag order) and those values in order. A quantised block holds mostly
// zeros, so this is a fraction of the whole blocks' size.
constexpr size_t kPreparedOffsetBytes = sizeof(uint32_t);
constexpr size_t kPreparedMaskBytes = sizeof(uint64_t);

// Upper bound for a row in which no value is zero: 4 + 8 + 128 = 140 bytes a block, so 42 blocks
// need 5,880.
size_t PreparedBytes(int32_t nBlocks) {
    return static_cast<size_t>(nBlocks) * (kPreparedOffsetBytes + kPreparedMaskBytes + 64 * sizeof(int16_t));
}

// Appends one record at nAt and moves nAt behind it, where the next record begins. Values 5 at
// position 0 and -2 at position 3 give the mask 1001 in binary and a record of 8 + 4 = 12 bytes.
// Records can thus start at addresses that are not multiples of 8, which is why masks and values
// are copied with memcpy.
void WritePrepared(const std::array<int16_t, 64>& aBlock, int32_t nBlock, uint8_t* pPrepared, uint32_t& nAt) {
    std::memcpy(pPrepared + kPreparedOffsetBytes * static_cast<size_t>(nBlock), &nAt, sizeof nAt);
    const uint64_t nMask = NonZeroMask(aBlock);
    std::memcpy(pPrepared + nAt, &nMask, sizeof nMask);
    uint8_t* pValue = pPrepared + nAt + kPreparedMaskBytes;
    // Each round clears the lowest set bit, so the loop runs once for each non-zero value and
    // takes them in ascending position.
    for (uint64_t nBits = nMask; nBits != 0; nBits &= nBits - 1, pValue += sizeof(int16_t)) {
        std::memcpy(pValue, &aBlock[static_cast<size_t>(std::countr_zero(nBits))], sizeof(int16_t));
    }
    nAt = static_cast<uint32_t>(pValue - pPrepared);
}

// Codes block nBlock of a prepared row straight from its record.
int32_t CodePrepared(JpegEncoder& encoder, const uint8_t* pPrepared, int32_t nBlock, uint8_t* pOut) {
    uint32_t nAt = 0;
    std::memcpy(&nAt, pPrepared + kPreparedOffsetBytes * static_cast<size_t>(nBlock), sizeof nAt);
    uint64_t nMask = 0;
    std::memcpy(&nMask, pPrepared + nAt, sizeof nMask);
    return CodePackedBlock(encoder, pOut, nMask, pPrepared + nAt + kPreparedMaskBytes);
}

// Codes the current block: from the prepared row when there is one, else
// the transformed block.
int32_t CodeCurrent(JpegEncoder& encoder, uint8_t* pOut) {
    // nBlocksDone is the index of the current block within the row, so it may be raised only after
    // this call.
    return encoder.pPrepared != nullptr ? CodePrepared(encoder, encoder.pPrepared, encoder.nBlocksDone, pOut)
                                        : CodeBlock(encoder, pOut);
}

// A fetched block after its transform: quantised with table nTable, or,
// outside the image, where every sample is 128, all coefficients 0.
void QuantizeOrClear(const JpegEncoder& encoder, uint8_t nTable, bool bInside, std::array<int16_t, 64>& aBlock) {
    if (bInside) {
        QuantizeFast(encoder.aQuantRecip[nTable], aBlock);
    } else {
        aBlock.fill(0);
    }
}

// Leaves the quantised coefficients in encoder.aBlock, where they stay if the output block runs
// short before they are coded. EncodeMcuRow records this in nBlockStep and does not transform the
// block a second time.
void TransformBlock(JpegEncoder& encoder) {
    if (encoder.pPrepared != nullptr) {
        return;  // coded from the prepared row
    }
    const bool bInside = FetchBlock(encoder, encoder.aBlock);
    if (bInside) {
        ForwardDct(encoder.aBlock);
    }
    QuantizeOrClear(encoder, encoder.aComponent[encoder.nComponent].nQuantTable, bInside, encoder.aBlock);
}

// Codes the transformed block; true when it did not fit and waits in the
// spill buffer for the next output block.
bool CodeIntoOutput(JpegEncoder& encoder) {
    // With room for the longest coded block, the code goes straight to the output and needs no
    // copy.
    if (encoder.nFree >= kJpegMaxCodedBlock) {
        const int32_t nLength = CodeCurrent(encoder, encoder.pWrite);
        encoder.pWrite += nLength;
        encoder.nFree -= nLength;
        return false;
    }
    // Here the length is unknown until the block is coded. With 300 bytes free, 280 coded bytes
    // are copied and leave 20 free; 320 stay in the spill buffer, and the output block is handed
    // over with its 300 bytes unused.
    const int32_t nLength = CodeCurrent(encoder, encoder.aSpill.data());
    if (nLength > encoder.nFree) {
        encoder.nSpillCount = nLength;
        return true;
    }
    std::memcpy(encoder.pWrite, encoder.aSpill.data(), static_cast<std::size_t>(nLength));
    encoder.pWrite += nLength;
    encoder.nFree -= nLength;
    return false;
}

// Next block of the MCU: across the component's share, then the next
// component, then the next MCU.
void AdvanceBlock(JpegEncoder& encoder) {
    // Marks the new current block as not yet transformed; the restart case below replaces this
    // with 2. PrepareJpegRow also steps with this function, but on its own copy, where the restart
    // count and the predictors have no effect on the output.
    encoder.nBlockStep = 0;
    const JpegComponent& component = encoder.aComponent[encoder.nComponent];
    if (++encoder.nBlockH <= component.nHSamp) {
        return;
    }
    encoder.nBlockH = 1;
    if (++encoder.nBlockV <= component.nVSamp) {
        return;
    }
    encoder.nBlockV = 1;
    if (++encoder.nComponent < encoder.nComponents) {
        return;
    }
    encoder.nComponent = 0;
    encoder.nMcuX = static_cast<uint16_t>(encoder.nMcuX + 8 * encoder.nMaxHSamp);
    // A decoder resets its DC prediction at a restart marker, so the predictors go back to 0 here.
    // Step 2 makes EncodeMcuRow write the marker before the next block; after the last MCU of the
    // image no block follows, and so no marker is written.
    if (encoder.nRestartInterval > 0 && ++encoder.nMcusSinceRestart == encoder.nRestartInterval) {
        encoder.aDcPred.fill(0);
        encoder.nMcusSinceRestart = 0;
        encoder.nBlockStep = 2;
    }
}

// Codes the rest of the current MCU row: 16 when it is done and rows
// remain, 1 after the last row, 17 when the output block must be handed over.
uint8_t EncodeMcuRow(JpegEncoder& encoder) {
    if (encoder.nMcuRowsDone >= encoder.nMcuRows) {
        return kJpegFinished;
    }
    // All progress is kept in the encoder, so a return from inside this loop is resumed by calling
    // again. nBlockStep tells where: 2 a restart marker is due, 0 the block must be transformed, 1
    // it is ready to be coded.
    while (encoder.nBlocksDone < encoder.nBlocksPerMcuRow) {
        if (encoder.nBlockStep == 2) {
            // The pending bits and the two marker bytes must fit together, so that flush and
            // marker are not divided between calls.
            if (encoder.nFree < PendingFlushBytes(encoder) + 2) {
                return kJpegBlockReady;
            }
            FlushBits(encoder);
            *encoder.pWrite++ = 0xFF;
            *encoder.pWrite++ = static_cast<uint8_t>(kMarkerRst0 + encoder.nRestartNumber);
            encoder.nFree -= 2;
            // Restart markers are numbered 0 to 7 in turn, so 7 is followed by 0.
            encoder.nRestartNumber = static_cast<uint8_t>((encoder.nRestartNumber + 1) & 7);
            encoder.nBlockStep = 0;
        }
        if (encoder.nBlockStep == 0) {
            TransformBlock(encoder);
            encoder.nBlockStep = 1;
        }
        if (encoder.nFree <= kJpegBlockReserve) {
            return kJpegBlockReady;
        }
        const bool bSpilled = CodeIntoOutput(encoder);
        // A spilled block counts as done too: its code already exists and opens the next output
        // block, so it must not be coded again. If it was the last of the row, the next call skips
        // the loop and closes the row below.
        ++encoder.nBlocksDone;
        AdvanceBlock(encoder);
        if (bSpilled) {
            return kJpegBlockReady;
        }
    }
    encoder.nBlocksDone = 0;
    encoder.nMcuX = 0;
    ++encoder.nMcuRowsDone;
    encoder.nLinesLeft = static_cast<uint16_t>(encoder.nLinesLeft - 8 * encoder.nMaxVSamp);
    return encoder.nMcuRowsDone < encoder.nMcuRows ? kJpegNeedInput : kJpegFinished;
}

// nScale is in 16.16 fixed point and 32768 rounds to nearest: a base of 16 at half scale, 32768,
// gives 557056 >> 16 = 8. The lower limit keeps a divisor from becoming 0, as 3 at scale 6554
// would; the upper one keeps the entry within the 8 bits that BuildDqt writes.
std::array<uint8_t, 64> ScaleQuantTable(const std::array<uint8_t, 64>& aBase, int64_t nScale) {
    std::array<uint8_t, 64> aTable{};
    for (std::size_t k = 0; k < 64; ++k) {
        const int64_t nEntry = (aBase[k] * nScale + 32768) >> 16;
        aTable[k] = static_cast<uint8_t>(std::clamp<int64_t>(nEntry, 1, 255));
    }
    return aTable;
}

// N comes from the value array, so the count written to DHT matches the values copied. It must not
// exceed the capacity of table.aValues.
template <std::size_t N>
void SetHuffTable(JpegHuffTable& table, const std::array<uint8_t, 16>& aCounts,
                  const std::array<uint8_t, N>& aValues) {
    table.aCounts = aCounts;
    std::copy(aValues.begin(), aValues.end(), table.aValues.begin());
    table.nValueCount = static_cast<uint16_t>(N);
    DeriveHuffmanCodes(aCounts, aValues, table);
}

bool ValidParams(const JpegParams& params) {
    if (params.nWidth <= 0 || params.nHeight <= 0 || params.nComponents == 0 ||
        params.nComponents > kJpegMaxComponents) {
        return false;
    }
    // The application segment must fit one output block after SOI.
    if (params.pAppSegment != nullptr && params.nAppSegmentLength > kJpegBlockSize - 2) {
        return false;
    }
    uint8_t nMaxH = 1;
    uint8_t nMaxV = 1;
    for (int32_t c = 0; c < params.nComponents; ++c) {
        // A missing factor array stands for a factor of 1 in every component.
        const uint8_t h = params.pHSamp != nullptr ? params.pHSamp[c] : 1;
        const uint8_t v = params.pVSamp != nullptr ? params.pVSamp[c] : 1;
        if (h < 1 || h > 4 || v < 1 || v > 4) {
            return false;
        }
        nMaxH = std::max(nMaxH, h);
        nMaxV = std::max(nMaxV, v);
    }
    // Every component samples a whole number of pixels.
    for (int32_t c = 0; c < params.nComponents; ++c) {
        const uint8_t h = params.pHSamp != nullptr ? params.pHSamp[c] : 1;
        const uint8_t v = params.pVSamp != nullptr ? params.pVSamp[c] : 1;
        // With a largest factor of 2, components of 1 and 2 are accepted; with 3, a component of 2
        // is refused because it would cover one and a half pixels.
        if (nMaxH % h != 0 || nMaxV % v != 0) {
            return false;
        }
    }
    return true;
}

// The chroma of 2 x 2 luminance sampling is read on the even lines only, so
// the odd lines need Y alone.
JpegConvertFn SelectConversion(const JpegEncoder& encoder, int16_t nColorMode) {
    if (nColorMode != 2) {
        return [](std::span<uint8_t> aPixels, int32_t) { ConvertRgbToGrey(aPixels); };
    }
    const JpegComponent* pComponent = encoder.aComponent.data();
    const bool bHalfChroma = pComponent[0].nHSamp == 2 && pComponent[0].nVSamp == 2 &&
                             std::all_of(pComponent + 1, pComponent + 3, [](const JpegComponent& chroma) {
                                 return chroma.nHSamp == 1 && chroma.nVSamp == 1;
                             });
    // With bChromaAverage set, every line is converted in full, because the half-chroma form
    // leaves the odd lines without Cb and Cr.
    if (bHalfChroma && encoder.bChromaAverage == 0) {
        return ConvertRgbToYccHalfChroma;
    }
    return [](std::span<uint8_t> aPixels, int32_t) { ConvertRgbToYcc(aPixels); };
}

}  // namespace

// Returns null on failure instead of throwing, which OpenBlock relies on to report kJpegNoMemory.
uint8_t* AllocateJpegBlock() {
    return new (std::nothrow) uint8_t[kJpegBlockSize];
}

// Counterpart of AllocateJpegBlock, also for blocks that a caller received in a JpegResult. A null
// pointer is accepted.
void FreeJpegBlock(uint8_t*& pBlock) {
    delete[] pBlock;
    pBlock = nullptr;
}

// Frees the block still being filled; blocks already handed over belong to the caller and are no
// longer referenced. The application segment is the caller's as well and is left alone.
void FreeJpegEncoder(JpegEncoder*& pEncoder) {
    if (pEncoder != nullptr) {
        FreeJpegBlock(pEncoder->pOutBlock);
        delete pEncoder;
        pEncoder = nullptr;
    }
}

// Returns null for invalid parameters as well as for lack of memory. The output block is not
// allocated here but by the first encoding call.
JpegEncoder* CreateJpegEncoder(const JpegParams* pParams) {
    if (pParams == nullptr || !ValidParams(*pParams)) {
        return nullptr;
    }
    const JpegParams& params = *pParams;
    JpegEncoder* pEncoder = new (std::nothrow) JpegEncoder{};
    if (pEncoder == nullptr) {
        return nullptr;
    }
    JpegEncoder& encoder = *pEncoder;
    encoder.pAllocateBlock = AllocateJpegBlock;

    encoder.nPrecision = 8;
    encoder.nComponents = params.nComponents;
    encoder.nHeight = static_cast<uint16_t>(params.nHeight);
    encoder.nWidth = static_cast<uint16_t>(params.nWidth);
    encoder.nLinesLeft = encoder.nHeight;

    // Component 0 is luminance, the others chrominance; components that
    // share a table share its number.
    encoder.nMaxHSamp = 1;
    encoder.nMaxVSamp = 1;
    encoder.nBlocksPerMcu = 0;
    for (uint8_t c = 0; c < encoder.nComponents; ++c) {
        JpegComponent& component = encoder.aComponent[c];
        const uint8_t nTable = c == 0 ? 0 : 1;
        component.nId = static_cast<uint8_t>(c + 1);
        component.nHSamp = params.pHSamp != nullptr ? params.pHSamp[c] : 1;
        component.nVSamp = params.pVSamp != nullptr ? params.pVSamp[c] : 1;
        component.nQuantTable = nTable;
        component.nDcTable = nTable;
        component.nAcTable = static_cast<uint8_t>(0x10 + nTable);
        encoder.nMaxHSamp = std::max(encoder.nMaxHSamp, component.nHSamp);
        encoder.nMaxVSamp = std::max(encoder.nMaxVSamp, component.nVSamp);
        encoder.nBlocksPerMcu = static_cast<uint8_t>(encoder.nBlocksPerMcu + component.nHSamp * component.nVSamp);
    }

    encoder.bNoAdobe = params.bNoAdobe == 1 ? 1 : 0;
    encoder.nRestartInterval = params.nRestartInterval < 0 ? 0 : static_cast<uint16_t>(params.nRestartInterval);
    encoder.bChromaAverage = params.bChromaAverage == 1 ? 1 : 0;
    encoder.bExtendedFrame = params.bExtendedFrame == 1 ? 1 : 0;
    // 0 and 1 are taken as given; a larger value turns the transform on exactly when there are
    // three components.
    encoder.bColorTransform = params.bColorTransform <= 1 ? params.bColorTransform
                                                          : static_cast<uint8_t>(params.nComponents == 3);
    // Only the pointer is kept, so the caller's bytes must stay valid until the segment has been
    // written.
    encoder.pAppSegment = params.pAppSegment;
    encoder.nAppSegmentLength = params.pAppSegment != nullptr ? params.nAppSegmentLength : 0;

    if (encoder.bColorTransform != 0 && encoder.nComponents == 3) {
        encoder.pConvert = SelectConversion(encoder, params.nColorMode);
    }

    // Built-in tables, scaled by the quality factor.
    const int64_t nScale = params.fQuality > 0.0f
                               ? static_cast<int64_t>(std::floor(params.fQuality * 65536.0f + 0.5f))
                               : 65536;
    // A one-component image has no chrominance, so only the first quantisation table and Huffman
    // pair are written. The second ones are filled in all the same. A quality that is not above 0
    // leaves the scale at 65536, which keeps the built-in quantisation tables unchanged.
    const uint8_t nTableCount = encoder.nComponents > 1 ? 2 : 1;
    encoder.nQuantTableCount = nTableCount;
    encoder.nHuffPairCount = nTableCount;
    encoder.aQuant[0] = {0, ScaleQuantTable(kJpegLumaQuant, nScale)};
    encoder.aQuant[1] = {1, ScaleQuantTable(kJpegChromaQuant, nScale)};
    for (std::size_t t = 0; t < 2; ++t) {
        encoder.aQuantRecip[t] = QuantReciprocals(encoder.aQuant[t].aEntries);
    }
    SetHuffTable(encoder.aHuff[0].dc, kJpegDcLumaCounts, kJpegDcLumaValues);
    SetHuffTable(encoder.aHuff[0].ac, kJpegAcLumaCounts, kJpegAcLumaValues);
    SetHuffTable(encoder.aHuff[1].dc, kJpegDcChromaCounts, kJpegDcChromaValues);
    SetHuffTable(encoder.aHuff[1].ac, kJpegAcChromaCounts, kJpegAcChromaValues);

    const int32_t nMcuWidth = 8 * encoder.nMaxHSamp;
    const int32_t nMcuHeight = 8 * encoder.nMaxVSamp;
    // Partial MCUs at the right and bottom edges count as whole ones: 100 pixels with MCUs 16 wide
    // give 115 / 16 = 7, and at 6 blocks an MCU the row has 42 blocks.
    encoder.nMcusPerRow = static_cast<uint16_t>((encoder.nWidth + nMcuWidth - 1) / nMcuWidth);
    encoder.nMcuRows = static_cast<uint16_t>((encoder.nHeight + nMcuHeight - 1) / nMcuHeight);
    encoder.nBlocksPerMcuRow = static_cast<uint16_t>(encoder.nMcusPerRow * encoder.nBlocksPerMcu);

    encoder.nPhase = kJpegPhaseHeader;
    encoder.nNextMarker = kMarkerSoi;
    // Makes the first call accept a chunk just as if a row had been completed before it.
    encoder.nLastStatus = kJpegNeedInput;
    encoder.nBlockStep = 0;
    encoder.nComponent = 0;
    encoder.nBlockH = 1;
    encoder.nBlockV = 1;
    encoder.nBitAcc = 0;
    encoder.nBitsFree = 8;
    return pEncoder;
}

// Bytes of a full MCU row: 100 pixels, 16 lines and 3 components make 4,800. The last row of the
// image may need fewer, which EncodeJpegPrepared allows for.
int32_t GetJpegInputSize(const JpegEncoder* pEncoder) {
    return static_cast<int32_t>(pEncoder->nWidth) * 8 * pEncoder->nMaxVSamp * pEncoder->nComponents;
}

JpegEncoder* CopyJpegShape(const JpegEncoder* pEncoder) {
    JpegEncoder* pShape = new (std::nothrow) JpegEncoder(*pEncoder);
    if (pShape != nullptr) {
        // The output block stays with the original; if the copy kept the pointer, freeing both
        // encoders would release the block twice.
        pShape->pOutBlock = nullptr;
        pShape->pWrite = nullptr;
        pShape->nFree = 0;
        pShape->pChunk = nullptr;
        pShape->pPrepared = nullptr;
    }
    return pShape;
}

size_t GetJpegRowPreparedBytes(const JpegEncoder* pEncoder) {
    return PreparedBytes(pEncoder->nBlocksPerMcuRow);
}

void PrepareJpegRow(const JpegEncoder* pShape, uint8_t* pChunk, int32_t nRowsAhead, uint8_t* pPrepared) {
    JpegEncoder shape = *pShape;  // this row's position; the copy keeps the one it was made at
    const int32_t nRowLines = 8 * shape.nMaxVSamp;
    // nRowsAhead counts from the row at which the copy was made, 0 being that row itself. With 100
    // lines left and 16 to a row, 6 rows ahead leaves 4 lines. The row must exist, since the
    // unsigned result would wrap below 0.
    shape.nLinesLeft = static_cast<uint16_t>(shape.nLinesLeft - nRowsAhead * nRowLines);
    const int32_t nRows = std::min<int32_t>(nRowLines, shape.nLinesLeft);
    if (shape.pConvert != nullptr) {
        // Converts the caller's pixels in place, so a chunk may pass through here only once;
        // EncodeJpegPrepared skips its own conversion when it is given a prepared row.
        shape.pConvert(std::span<uint8_t>(pChunk, static_cast<std::size_t>(nRows) * shape.nWidth * shape.nComponents),
                       shape.nWidth);
    }
    shape.pChunk = pChunk;
    shape.nComponent = 0;
    shape.nBlockH = 1;
    shape.nBlockV = 1;
    shape.nMcuX = 0;
    // The records start behind the offset table, at byte 168 for 42 blocks.
    auto nAt = static_cast<uint32_t>(kPreparedOffsetBytes * shape.nBlocksPerMcuRow);
    // Two blocks at a time, so that both go through one transform.
    struct Fetched {
        std::array<int16_t, 64> aBlock;
        bool bInside;
        uint8_t nTable;
    };
    // The table number is noted before AdvanceBlock, which may already move on to another
    // component by the time the block is quantised.
    auto fetch = [&shape](Fetched& f) {
        f.bInside = FetchBlock(shape, f.aBlock);
        f.nTable = shape.aComponent[shape.nComponent].nQuantTable;
        AdvanceBlock(shape);
    };
    auto finish = [&shape, pPrepared, &nAt](Fetched& f, int32_t nBlock) {
        QuantizeOrClear(shape, f.nTable, f.bInside, f.aBlock);
        WritePrepared(f.aBlock, nBlock, pPrepared, nAt);
    };
    Fetched aPair[2];
    for (int32_t b = 0; b < shape.nBlocksPerMcuRow; b += 2) {
        // The last round has a single block when the row's count is odd.
        const int32_t nHere = std::min<int32_t>(2, shape.nBlocksPerMcuRow - b);
        for (int32_t i = 0; i < nHere; ++i) {
            fetch(aPair[i]);
        }
        // A block outside the image needs no transform, as QuantizeOrClear zeroes it, so a pair
        // with such a block is handled one by one.
        if (nHere == 2 && aPair[0].bInside && aPair[1].bInside) {
            ForwardDctPair(aPair[0].aBlock, aPair[1].aBlock);
        } else {
            for (int32_t i = 0; i < nHere; ++i) {
                if (aPair[i].bInside) {
                    ForwardDct(aPair[i].aBlock);
                }
            }
        }
        // Records are written in block order because each one starts where the previous one ended.
        for (int32_t i = 0; i < nHere; ++i) {
            finish(aPair[i], b + i);
        }
    }
}

JpegResult EncodeJpeg(JpegEncoder* pEncoder, uint8_t* pChunk, int32_t nLength) {
    return EncodeJpegPrepared(pEncoder, pChunk, nLength, nullptr);
}

JpegResult EncodeJpegPrepared(JpegEncoder* pEncoder, uint8_t* pChunk, int32_t nLength, const uint8_t* pPrepared) {
    JpegEncoder& encoder = *pEncoder;
    // Taken anew from each call, so the same prepared row must be passed until the row is
    // complete. A null in between would send the remaining blocks back to the chunk and to
    // encoder.aBlock, which were not made ready for that.
    encoder.pPrepared = pPrepared;
    uint8_t nStatus = kJpegContinue;

    // A new output block after a hand-over, or another try after a failed
    // allocation. Before SOI the header step allocates the first one.
    const bool bAwaitingSoi = encoder.nPhase == kJpegPhaseHeader && encoder.nNextMarker == kMarkerSoi;
    if ((encoder.nLastStatus == kJpegBlockReady || encoder.nLastStatus == kJpegNoMemory) &&
        encoder.pOutBlock == nullptr && encoder.nPhase != kJpegPhaseFinished && !bAwaitingSoi) {
        if (!OpenBlock(encoder)) {
            nStatus = kJpegNoMemory;
        }
    }

    // Only a finished row, or the start, makes the encoder take a chunk, so resumed calls do not
    // convert the same pixels twice. The pointer is stored, and the chunk must stay valid until
    // its row is coded.
    if (encoder.nLastStatus == kJpegNeedInput) {
        encoder.pChunk = pChunk;
        encoder.nChunkLength = nLength;
        const int32_t nRows = std::min<int32_t>(8 * encoder.nMaxVSamp, encoder.nLinesLeft);
        const int32_t nNeeded = nRows * encoder.nWidth * encoder.nComponents;
        if (pChunk == nullptr || nLength < nNeeded) {
            // Nothing has been converted or coded at this point, and since the status stays the
            // same the next call can offer the chunk again.
            nStatus = kJpegNeedInput;
        } else if (encoder.pConvert != nullptr && pPrepared == nullptr) {
            encoder.pConvert(std::span<uint8_t>(pChunk, static_cast<std::size_t>(nNeeded)), encoder.nWidth);
        }
    }

    if (encoder.nPhase == kJpegPhaseFinished) {
        nStatus = kJpegFinished;
    }

    // Runs through as many segments as fit. In the header phase it ends with SOS, and the same
    // call goes on to code the first row.
    while ((encoder.nPhase == kJpegPhaseHeader || encoder.nPhase == kJpegPhaseTrailer) &&
           nStatus == kJpegContinue) {
        if (encoder.nNextMarker == kMarkerSoi && encoder.pOutBlock == nullptr && !OpenBlock(encoder)) {
            nStatus = kJpegNoMemory;
        } else if (!WriteSegment(encoder)) {
            // The segment stays the next one and is written whole into the block that the
            // following call opens.
            nStatus = kJpegBlockReady;
        } else if (encoder.nPhase == kJpegPhaseFinished) {
            nStatus = kJpegBlockReady;  // hand over the last block
        }
    }

    if (encoder.nPhase == kJpegPhaseScan && nStatus == kJpegContinue) {
        const uint8_t nRowStatus = EncodeMcuRow(encoder);
        if (nRowStatus == kJpegFinished) {
            // The status remains kJpegContinue, so this call returns without a block; EOI is
            // written by the next call, which needs no new chunk.
            encoder.nNextMarker = kMarkerEoi;
            encoder.nPhase = kJpegPhaseTrailer;
        } else {
            nStatus = nRowStatus;
        }
    }

    encoder.nLastStatus = nStatus;
    JpegResult result;
    result.nStatus = nStatus;
    if (nStatus == kJpegNeedInput) {
        const int32_t nInputSize = GetJpegInputSize(pEncoder);
        // What lies beyond one full row in this call's chunk is reported as left over: 10,000
        // bytes with a row of 4,800 give 5,200 and a pointer to them. A shorter chunk gives a
        // negative count and a null pointer. Both come from the arguments of this call, not from
        // the stored chunk.
        result.nByteCount = nLength - nInputSize;
        result.pBlock = nLength >= nInputSize && pChunk != nullptr ? pChunk + nInputSize : nullptr;
    } else if (nStatus == kJpegBlockReady) {
        // Bytes actually used: 300 still free means a count of 724. Ownership passes to the
        // caller, and clearing pOutBlock is what makes the next call open a new block.
        result.nByteCount = kJpegBlockSize - encoder.nFree;
        result.pBlock = encoder.pOutBlock;
        encoder.pOutBlock = nullptr;
        encoder.pWrite = nullptr;
        encoder.nFree = 0;
    } else if (nStatus == kJpegNoMemory) {
        // The coding position and any spilled bytes are kept, so the next call can continue once
        // an allocation succeeds.
        FreeJpegBlock(encoder.pOutBlock);
        encoder.pWrite = nullptr;
        encoder.nFree = 0;
    }
    return result;
}

}  // namespace ztk
