#include <gtest/gtest.h>

#include <string_view>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg/jpeg_test_support.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::EncodedImage;
using testing::EncodeImage;
using testing::FlatImage;
using testing::NoiseImage;
using testing::PhotoParams;

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
template <typename Range>
void Append(Bytes& out, const Range& range) {
    out.insert(out.end(), std::begin(range), std::end(range));
}

// The header of a 16 x 16 colour image, segment by segment.
Bytes ExpectedHeader() {
    Bytes header;
    Append(header, {0xFF, 0xD8});
    Append(header, testing::kJfif600);
    Append(header, {0xFF, 0xFE, 0x00, 0x21});
    Append(header, std::string_view("Compressed by Quorvex Ind.,Ltd."));
    Append(header, {0xFF, 0xDB, 0x00, 0x84, 0x00});
    for (uint8_t nBase : kJpegLumaQuant) {
        header.push_back(static_cast<uint8_t>((nBase + 1) / 2));
    }
    header.push_back(0x01);
    for (uint8_t nBase : kJpegChromaQuant) {
        header.push_back(static_cast<uint8_t>((nBase + 1) / 2));
    }
    Append(header, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00});
    Append(header, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,  //
                    0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    Append(header, {0xFF, 0xC4, 0x01, 0xA2, 0x00});
    Append(header, kJpegDcLumaCounts);
    Append(header, kJpegDcLumaValues);
    header.push_back(0x10);
    Append(header, kJpegAcLumaCounts);
    Append(header, kJpegAcLumaValues);
    header.push_back(0x01);
    Append(header, kJpegDcChromaCounts);
    Append(header, kJpegDcChromaValues);
    header.push_back(0x11);
    Append(header, kJpegAcChromaCounts);
    Append(header, kJpegAcChromaValues);
    Append(header, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    return header;
}

TEST(JpegEncoder, OneMcuRowImageTakesThreeCalls) {
    const JpegParams params = PhotoParams(16, 16);
    JpegEncoder* pEncoder = CreateJpegEncoder(&params);
    ASSERT_NE(pEncoder, nullptr);
    EXPECT_EQ(GetJpegInputSize(pEncoder), 16 * 48);
    Bytes image = FlatImage(16, 16, 128, 128, 128);

    // Header and the only MCU row; the end marker is still due.
    EXPECT_EQ(EncodeJpeg(pEncoder, image.data(), 768).nStatus, kJpegContinue);
    // EOI, and the whole file in one block.
    JpegResult result = EncodeJpeg(pEncoder, image.data(), 768);
    ASSERT_EQ(result.nStatus, kJpegBlockReady);
    const Bytes file(result.pBlock, result.pBlock + result.nByteCount);
    FreeJpegBlock(result.pBlock);
    EXPECT_EQ(EncodeJpeg(pEncoder, image.data(), 768).nStatus, kJpegFinished);
    FreeJpegEncoder(pEncoder);
    FreeJpegEncoder(pEncoder);  // a second release is harmless

    const Bytes header = ExpectedHeader();
    ASSERT_EQ(header.size(), 648u);
    ASSERT_EQ(file.size(), 648u + 4 + 2);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 648), header);
    // Four luminance blocks 00 1010, Cb and Cr 00 00 each: 32 bits, then EOI.
    EXPECT_EQ(Bytes(file.begin() + 648, file.end()), (Bytes{0x28, 0xA2, 0x8A, 0x00, 0xFF, 0xD9}));
}

TEST(JpegEncoder, ScalesTheQuantisationTablesByQuality) {
    struct Case {
        float fQuality;
        Bytes lumaStart;
        Bytes chromaStart;
    };
    const Case aCases[] = {
        {0.5f, {0x08, 0x06, 0x06, 0x07}, {0x09, 0x09, 0x09, 0x0C, 0x0B, 0x0C, 0x18, 0x0D}},
        {0.0f, {0x10, 0x0B, 0x0C, 0x0E}, {0x11, 0x12, 0x12, 0x18}},  // base tables
        {0.01f, {0x01, 0x01, 0x01, 0x01}, {0x01, 0x01, 0x01, 0x01}},  // limited to 1
        {4.0f, {0x40, 0x2C, 0x30, 0x38}, {0x44, 0x48, 0x48, 0x60}},  // 99 x 4 limited to 255
    };
    for (const Case& c : aCases) {
        JpegParams params = PhotoParams(16, 16);
        params.fQuality = c.fQuality;
        const EncodedImage out = EncodeImage(params, FlatImage(16, 16, 9, 9, 9));
        ASSERT_GT(out.stream.size(), 160u);
        // DQT follows SOI (2), APP0 (18) and COM (35).
        const auto pDqt = out.stream.begin() + 55;
        EXPECT_EQ(Bytes(pDqt, pDqt + 5), (Bytes{0xFF, 0xDB, 0x00, 0x84, 0x00})) << c.fQuality;
        EXPECT_EQ(Bytes(pDqt + 5, pDqt + 5 + static_cast<std::ptrdiff_t>(c.lumaStart.size())), c.lumaStart)
            << c.fQuality;
        EXPECT_EQ(pDqt[69], 0x01);
        EXPECT_EQ(Bytes(pDqt + 70, pDqt + 70 + static_cast<std::ptrdiff_t>(c.chromaStart.size())), c.chromaStart)
            << c.fQuality;
        if (c.fQuality == 4.0f) {
            EXPECT_EQ(pDqt[70 + 63], 0xFF);
        }
    }
}

// A 17-pixel-wide image has two MCUs per row; the second MCU's right
// luminance blocks lie outside and code as zeros, not as the repeated edge.
TEST(JpegEncoder, CodesTheRightEdgeOfA17PixelWideImage) {
    Bytes image = FlatImage(17, 16, 128, 128, 128);
    for (size_t line = 0; line < 16; ++line) {
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>((line * 17 + 16) * 3), 3, 255);
    }
    const EncodedImage out = EncodeImage(PhotoParams(17, 16), image);
    ASSERT_EQ(out.stream.size(), 648u + 13 + 2);
    // MCU 1 is flat 128. MCU 2: the white column fills the left blocks (DC
    // 1015 / 8 = 126, 11110 1111110 1010); the right ones are 128 again
    // (difference -126: 11110 0000001 1010); Cb and Cr are 128.
    EXPECT_EQ(Bytes(out.stream.begin() + 648, out.stream.end()),
              (Bytes{0x28, 0xA2, 0x8A, 0x00, 0xF7, 0xEA, 0xF0, 0x1A, 0xF7, 0xEA, 0xF0, 0x1A, 0x00, 0xFF, 0xD9}));
}

TEST(JpegEncoder, CompletesPendingBitsWithOnesBeforeEoi) {
    const JpegParams params = PhotoParams(16, 16);
    JpegEncoder* pEncoder = CreateJpegEncoder(&params);
    Bytes image = FlatImage(16, 16, 128, 128, 128);
    ASSERT_EQ(EncodeJpeg(pEncoder, image.data(), 768).nStatus, kJpegContinue);
    pEncoder->nBitAcc = 0b10100000;  // three bits 101 pending
    pEncoder->nBitsFree = 5;
    JpegResult result = EncodeJpeg(pEncoder, image.data(), 768);
    ASSERT_EQ(result.nStatus, kJpegBlockReady);
    EXPECT_EQ(Bytes(result.pBlock + result.nByteCount - 4, result.pBlock + result.nByteCount),
              (Bytes{0x00, 0xBF, 0xFF, 0xD9}));
    FreeJpegBlock(result.pBlock);
    FreeJpegEncoder(pEncoder);
}

// Every block is handed over once 255 or fewer bytes are free, never fuller
// than 1,024 bytes; coded 0xFF bytes are always stuffed.
TEST(JpegEncoder, HandsOverNearlyFullBlocks) {
    const JpegParams params = PhotoParams(200, 120);
    const EncodedImage out = EncodeImage(params, NoiseImage(200, 120, 7));
    ASSERT_GT(out.aBlocks.size(), 10u);
    for (size_t i = 0; i + 1 < out.aBlocks.size(); ++i) {
        EXPECT_GE(out.aBlocks[i], kJpegBlockSize - kJpegBlockReserve) << "block " << i;
        EXPECT_LE(out.aBlocks[i], kJpegBlockSize) << "block " << i;
    }
    ASSERT_GE(out.stream.size(), 650u);
    EXPECT_EQ(out.stream[out.stream.size() - 2], 0xFF);
    EXPECT_EQ(out.stream.back(), 0xD9);
    for (size_t i = 648; i + 2 < out.stream.size(); ++i) {
        if (out.stream[i] == 0xFF) {
            ASSERT_EQ(out.stream[i + 1], 0x00) << "unstuffed 0xFF at " << i;
        }
    }
    // Statuses: 16 after each MCU row but the last, 0 after the last, then 1.
    EXPECT_EQ(std::count(out.aStatus.begin(), out.aStatus.end(), kJpegNeedInput), 7);
    EXPECT_EQ(std::count(out.aStatus.begin(), out.aStatus.end(), kJpegContinue), 1);
    EXPECT_EQ(out.aStatus.back(), kJpegFinished);
}

// A flat grey MCU codes into 32 bits, so the room shrinks a byte at a time:
// the first block goes out when exactly 255 bytes are left.
TEST(JpegEncoder, HandsOverTheBlockAt255FreeBytes) {
    const JpegParams params = PhotoParams(1024, 16);
    const EncodedImage out = EncodeImage(params, FlatImage(1024, 16, 128, 128, 128));
    EXPECT_EQ(out.aBlocks, (std::vector<int32_t>{1024 - 255, 648 + 64 * 4 + 2 - (1024 - 255)}));
}

// After a hand-over in the middle of a row the encoder resumes with the
// waiting block from the chunk it already converted: what the caller passes
// on such a call is not looked at.
TEST(JpegEncoder, ResumesTheRowWithoutTakingTheChunkAgain) {
    const JpegParams params = PhotoParams(400, 48);
    const Bytes image = NoiseImage(400, 48, 3);
    const EncodedImage reference = EncodeImage(params, image);

    JpegEncoder* pEncoder = CreateJpegEncoder(&params);
    Bytes stream;
    Bytes chunk(static_cast<size_t>(GetJpegInputSize(pEncoder)));
    Bytes garbage = NoiseImage(400, 16, 5);
    int32_t nMidRowHandOvers = 0;
    for (int32_t nRow = 0; nRow < 3; ++nRow) {
        std::copy_n(image.begin() + nRow * 400 * 48, 400 * 48, chunk.begin());
        uint8_t* pChunk = chunk.data();
        for (;;) {
            JpegResult result = EncodeJpeg(pEncoder, pChunk, 400 * 48);
            if (result.nStatus != kJpegBlockReady && result.nStatus != kJpegContinue) {
                break;
            }
            if (result.nStatus == kJpegBlockReady) {
                stream.insert(stream.end(), result.pBlock, result.pBlock + result.nByteCount);
                FreeJpegBlock(result.pBlock);
                nMidRowHandOvers += pEncoder->nBlocksDone > 0 ? 1 : 0;
            }
            pChunk = garbage.data();
        }
    }
    FreeJpegEncoder(pEncoder);
    EXPECT_GT(nMidRowHandOvers, 0);
    EXPECT_EQ(stream, reference.stream);
}

TEST(JpegEncoder, RefusesAChunkShorterThanTheMcuRow) {
    const JpegParams params = PhotoParams(16, 20);
    JpegEncoder* pEncoder = CreateJpegEncoder(&params);
    Bytes image = FlatImage(16, 20, 128, 128, 128);
    JpegResult result = EncodeJpeg(pEncoder, image.data(), 16 * 15 * 3);
    EXPECT_EQ(result.nStatus, kJpegNeedInput);
    EXPECT_EQ(result.nByteCount, -48);
    EXPECT_EQ(pEncoder->nNextMarker, kMarkerSoi);  // nothing written yet
    EXPECT_EQ(image[0], 128);                      // nor converted
    FreeJpegEncoder(pEncoder);
    // Fed properly the image comes out as usual: the last row has 4 lines.
    EXPECT_EQ(EncodeImage(params, image).aStatus.back(), kJpegFinished);
}

// A coded block that needs more room than the block has left (here 300
// bytes, over the 255 kept free) is not cut: the block is handed over
// without it and the next block starts with it.
TEST(JpegEncoder, MovesAnOversizedCodedBlockToTheNextOutputBlock) {
    const JpegParams params = PhotoParams(16, 32);
    const Bytes image = FlatImage(16, 32, 128, 128, 128);
    std::array<int16_t, 64> aHeavy;
    aHeavy.fill(1023);  // 63 AC codes of 26 bits, most bytes 0xFF
    aHeavy[0] = 1;      // 4 DC bits: 2 bits stay pending after the block

    // Leaves nRoom bytes free before the heavy block is coded; returns the
    // stream and the bytes of padding that made the room.
    auto Run = [&](int32_t nRoom, int32_t& nPad, std::vector<int32_t>& aBlocks) {
        JpegEncoder* pEncoder = CreateJpegEncoder(&params);
        Bytes chunk(image.begin(), image.begin() + 16 * 48);
        EXPECT_EQ(EncodeJpeg(pEncoder, chunk.data(), 16 * 48).nStatus, kJpegNeedInput);
        pEncoder->aBlock = aHeavy;  // the next block to code, already transformed
        pEncoder->nBlockStep = 1;
        nPad = pEncoder->nFree - nRoom;
        std::fill_n(pEncoder->pWrite, nPad, 0xAB);
        pEncoder->pWrite += nPad;
        pEncoder->nFree -= nPad;
        JpegEncoder probe = *pEncoder;
        std::array<uint8_t, 512> aProbe;
        EXPECT_GT(CodeBlock(probe, aProbe.data()), 300) << "the fixture must overflow";

        chunk.assign(image.begin() + 16 * 48, image.end());
        Bytes stream;
        for (int32_t nCalls = 0; nCalls < 20; ++nCalls) {
            JpegResult result = EncodeJpeg(pEncoder, chunk.data(), 16 * 48);
            if (result.nStatus == kJpegBlockReady) {
                stream.insert(stream.end(), result.pBlock, result.pBlock + result.nByteCount);
                aBlocks.push_back(result.nByteCount);
                FreeJpegBlock(result.pBlock);
            } else if (result.nStatus == kJpegFinished) {
                break;
            }
        }
        FreeJpegEncoder(pEncoder);
        return stream;
    };
    // With 255 bytes free the block is handed over first and the heavy block
    // is coded straight into a fresh one.
    int32_t nReferencePad = 0;
    int32_t nPad = 0;
    std::vector<int32_t> aReferenceBlocks, aBlocks;
    const Bytes reference = Run(kJpegBlockReserve, nReferencePad, aReferenceBlocks);
    const Bytes stream = Run(300, nPad, aBlocks);
    ASSERT_EQ(aReferenceBlocks.size(), 2u);
    ASSERT_EQ(aBlocks.size(), 2u);
    EXPECT_EQ(aBlocks[0], kJpegBlockSize - 300);  // nothing of the heavy block
    // Apart from the padding the bytes are the same: the bits pending across
    // the hand-over carried on.
    const std::ptrdiff_t nHead = 648 + 4;
    ASSERT_GT(reference.size(), static_cast<size_t>(nHead + nReferencePad));
    ASSERT_GT(stream.size(), static_cast<size_t>(nHead + nPad));
    EXPECT_EQ(Bytes(stream.begin() + nHead + nPad, stream.end()),
              Bytes(reference.begin() + nHead + nReferencePad, reference.end()));
}

// Output block allocation that fails on chosen calls.
int32_t g_nAllocation = 0;
int32_t g_nFailFirst = 0;
int32_t g_nFailCount = 0;
uint8_t* FlakyAllocate() {
    ++g_nAllocation;
    if (g_nAllocation >= g_nFailFirst && g_nAllocation < g_nFailFirst + g_nFailCount) {
        return nullptr;
    }
    return AllocateJpegBlock();
}

TEST(JpegEncoder, RecoversWhenAnOutputBlockCannotBeHad) {
    const JpegParams params = PhotoParams(64, 64);
    const Bytes image = NoiseImage(64, 64, 11);
    const EncodedImage reference = EncodeImage(params, image);
    ASSERT_GE(reference.aBlocks.size(), 3u);

    // Fail the first block (before SOI), or the one after the first
    // hand-over, twice: calling again goes on where it stopped.
    for (int32_t nFailFirst : {1, 2}) {
        g_nAllocation = 0;
        g_nFailFirst = nFailFirst;
        g_nFailCount = 2;
        JpegEncoder* pEncoder = CreateJpegEncoder(&params);
        pEncoder->pAllocateBlock = FlakyAllocate;
        Bytes chunk(static_cast<size_t>(GetJpegInputSize(pEncoder)));
        Bytes stream;
        int32_t nNoMemory = 0;
        for (int32_t nRow = 0; nRow < 4; ++nRow) {
            std::copy_n(image.begin() + nRow * 64 * 48, 64 * 48, chunk.begin());
            for (int32_t nCalls = 0; nCalls < 100; ++nCalls) {
                JpegResult result = EncodeJpeg(pEncoder, chunk.data(), 64 * 48);
                if (result.nStatus == kJpegNoMemory) {
                    EXPECT_EQ(result.pBlock, nullptr);
                    ++nNoMemory;
                    continue;
                }
                if (result.nStatus == kJpegBlockReady) {
                    stream.insert(stream.end(), result.pBlock, result.pBlock + result.nByteCount);
                    FreeJpegBlock(result.pBlock);
                    continue;
                }
                if (result.nStatus != kJpegContinue) {
                    break;
                }
            }
        }
        FreeJpegEncoder(pEncoder);
        EXPECT_EQ(nNoMemory, 2) << "failing from allocation " << nFailFirst;
        EXPECT_EQ(stream, reference.stream) << "failing from allocation " << nFailFirst;
    }
}

// Restart intervals never occur in photo jobs, but one given is honoured:
// a marker after every interval but the last, predictors reset.
TEST(JpegEncoder, WritesRestartMarkersBetweenIntervals) {
    JpegParams params = PhotoParams(48, 32);  // 3 x 2 MCUs
    params.nRestartInterval = 2;
    const EncodedImage out = EncodeImage(params, FlatImage(48, 32, 128, 128, 128));
    const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02};
    EXPECT_NE(std::search(out.stream.begin(), out.stream.end(), dri.begin(), dri.end()), out.stream.end());
    // Two flat MCUs code into 8 whole bytes, so each marker lands on a byte
    // boundary with nothing to flush.
    const Bytes mcus = {0x28, 0xA2, 0x8A, 0x00, 0x28, 0xA2, 0x8A, 0x00};
    Bytes scan = mcus;
    Append(scan, {0xFF, 0xD0});
    Append(scan, mcus);
    Append(scan, {0xFF, 0xD1});
    Append(scan, mcus);
    Append(scan, {0xFF, 0xD9});
    EXPECT_EQ(Bytes(out.stream.begin() + 648, out.stream.end()), scan);

    // With a difference to code, a reset predictor shows: the first MCU of
    // the second interval codes its DC against 0 again.
    Bytes image = FlatImage(48, 32, 128, 128, 128);
    std::fill(image.begin(), image.end(), 255);
    const EncodedImage white = EncodeImage(params, image);
    const Bytes rst0 = {0xFF, 0xD0};
    const size_t nMarker = static_cast<size_t>(
        std::search(white.stream.begin() + 648, white.stream.end(), rst0.begin(), rst0.end()) - white.stream.begin());
    ASSERT_LT(nMarker + 4, white.stream.size());
    EXPECT_EQ(Bytes(white.stream.begin() + 648, white.stream.begin() + 650),
              Bytes(white.stream.begin() + static_cast<std::ptrdiff_t>(nMarker) + 2,
                    white.stream.begin() + static_cast<std::ptrdiff_t>(nMarker) + 4));
}

TEST(JpegEncoder, RejectsParametersItCannotCode) {
    const std::array<uint8_t, 4> aOddSampling = {3, 2, 1, 1};
    struct Case {
        const char* pszName;
        void (*pChange)(JpegParams&, const uint8_t*);
    };
    const Case aCases[] = {
        {"no width", [](JpegParams& p, const uint8_t*) { p.nWidth = 0; }},
        {"no lines", [](JpegParams& p, const uint8_t*) { p.nHeight = 0; }},
        {"no components", [](JpegParams& p, const uint8_t*) { p.nComponents = 0; }},
        {"five components", [](JpegParams& p, const uint8_t*) { p.nComponents = 5; }},
        {"factor 3 against 2", [](JpegParams& p, const uint8_t* pOdd) { p.pHSamp = pOdd; }},
        {"application segment over a block", [](JpegParams& p, const uint8_t*) { p.nAppSegmentLength = 1023; }},
    };
    for (const Case& c : aCases) {
        JpegParams params = PhotoParams(16, 16);
        c.pChange(params, aOddSampling.data());
        EXPECT_EQ(CreateJpegEncoder(&params), nullptr) << c.pszName;
    }
}

}  // namespace
}  // namespace ztk
