/*
 * Drives SendJpegBand and SendJpegData with their output redirected, then parses the bytes sent
 * back into G commands and compares the joined data with a reference. The reference is either the
 * same image put straight through the encoder or the same page sent with its pixels already
 * rearranged. The page tests share one raster, context and band: SetPage rebuilds all three, so
 * flags and band counts are changed after it and before sending. Beyond the stream, the tests
 * check that the encoder and chunk buffer are gone once a page ends.
 */
#include "jpeg/jpeg_band.h"

#include <gtest/gtest.h>

#include "output/test_output.h"
#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_test_support.h"
#include "base/records.h"

namespace ztk {
namespace {

using testing::Bytes;

struct GCommands {
    Bytes jpeg;                   // the data of every command, in order
    std::vector<int32_t> aSizes;  // the count of each command
};

// Splits a run of G commands; every byte must belong to one.
GCommands ParseGCommands(const Bytes& stream) {
    GCommands out;
    size_t nPos = 0;
    while (nPos < stream.size()) {
        // A bad header or count ends the parse with what was read so far, since there is no
        // reliable position to resume from. nPos never passes the stream's end, so the unsigned
        // subtraction cannot wrap.
        if (stream.size() - nPos < 4 || stream[nPos] != 0x47 || stream[nPos + 3] != 0x00) {
            ADD_FAILURE() << "no G command at " << nPos;
            break;
        }
        // The count is little-endian: bytes 0xD0 0x03 give 0x03D0, or 976.
        const size_t nCount = stream[nPos + 1] | static_cast<size_t>(stream[nPos + 2]) << 8;
        if (stream.size() - nPos - 4 < nCount) {
            ADD_FAILURE() << "G command at " << nPos << " runs past the end";
            break;
        }
        out.jpeg.insert(out.jpeg.end(), stream.begin() + static_cast<std::ptrdiff_t>(nPos + 4),
                        stream.begin() + static_cast<std::ptrdiff_t>(nPos + 4 + nCount));
        out.aSizes.push_back(static_cast<int32_t>(nCount));
        nPos += 4 + nCount;
    }
    return out;
}

// One page of RGB raster as the print-mode engine hands it over: lines
// padded beyond their pixels, the context of a 300-dpi colour JPEG job.
class JpegBandPath : public ::testing::Test {
protected:
    // Makes nBytesPerLine differ from three times the width, so code that steps by pixel bytes
    // instead of the line pitch reads the wrong data.
    static constexpr int32_t kPadding = 5;

    void SetPage(const Bytes& image, int32_t nWidth, int32_t nHeight) {
        nLineBytes = nWidth * 3 + kPadding;
        // The 0xEE filler survives only in the padding; if it were encoded, the stream would no
        // longer match the reference.
        raster.assign(static_cast<size_t>(nLineBytes) * nHeight, 0xEE);
        for (int32_t line = 0; line < nHeight; ++line) {
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(line) * nWidth * 3, nWidth * 3,
                        raster.begin() + static_cast<std::ptrdiff_t>(line) * nLineBytes);
        }
        // This clears the encoder and buffer pointers without freeing them, so the previous page
        // must have got through its last band first.
        context = PrintContext{};
        context.nBaseDpi = 300;
        context.nColorMode = 2;
        context.fJpegQuality = 0.5f;
        // High four bits horizontal, low four vertical: 2 x 2 for the first component, which makes
        // an MCU row 16 lines.
        context.wJpegSampling = 0x22;
        context.nBandCount = 1;
        context.nBandIndex = 0;
        // With a single band the image height comes from this field alone, so heights such as 45
        // are not rounded down to a multiple of 8.
        context.nLastBandHeight = static_cast<uint16_t>(nHeight);
        // Nonzero so that the tests can see the band path clear it.
        context.wBandInk = 1;
        band = RasterBand{nWidth, nHeight, raster.data(), nLineBytes, 5};
    }

    Bytes SendPage() {
        SendJpegBand(&context, &band);
        return output.Take();
    }

    testing::RedirectedOutput output;
    Bytes raster;
    int32_t nLineBytes = 0;
    PrintContext context{};
    RasterBand band{};
};

// The JFIF segment the band path builds for 300 dpi.
JpegParams Params300(int16_t nWidth, int16_t nHeight) {
    // Static because params keeps only a pointer to it after the return. 300 is 0x012C, stored
    // high byte first at offsets 12 and 14.
    static constexpr std::array<uint8_t, 18> kJfif300 = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                                         0x01, 0x00, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};
    JpegParams params = testing::PhotoParams(nWidth, nHeight);
    params.pAppSegment = kJfif300.data();
    return params;
}

TEST_F(JpegBandPath, SendsThePageAsOneImageInBlockSizedGCommands) {
    const Bytes image = testing::NoiseImage(61, 45, 17);
    SetPage(image, 61, 45);
    const GCommands commands = ParseGCommands(SendPage());

    const testing::EncodedImage expected = testing::EncodeImage(Params300(61, 45), image);
    EXPECT_EQ(commands.jpeg, expected.stream);
    // Holds while no block exceeds the 4096-byte command limit; SendJpegData would split a larger
    // one.
    EXPECT_EQ(commands.aSizes, expected.aBlocks);  // one command per block
    ASSERT_GT(commands.aSizes.size(), 2u);
    // The two-byte start-of-image marker comes before the segment, so its densities at offsets 12
    // and 14 land at 14 and 16.
    EXPECT_EQ(Bytes(commands.jpeg.begin() + 14, commands.jpeg.begin() + 18), (Bytes{0x01, 0x2C, 0x01, 0x2C}));
    EXPECT_EQ(context.pJpegEncoder, nullptr);
    EXPECT_EQ(context.pJpegInput, nullptr);
    EXPECT_EQ(context.wBandInk, 0);
}

// The printer lays the page down bottom first under reverse printing, and
// mirrors the lines when exactly one of mirror and reverse printing is on.
TEST_F(JpegBandPath, FeedsLinesInPrintingOrder) {
    constexpr int32_t kWidth = 21;
    constexpr int32_t kHeight = 35;  // the last chunk holds 3 lines
    const Bytes image = testing::NoiseImage(kWidth, kHeight, 23);
    auto Transformed = [&](bool bFlipLines, bool bFlipPixels) {
        Bytes out(image.size());
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t nSourceY = bFlipLines ? kHeight - 1 - y : y;
                const int32_t nSourceX = bFlipPixels ? kWidth - 1 - x : x;
                std::copy_n(image.begin() + (nSourceY * kWidth + nSourceX) * 3, 3, out.begin() + (y * kWidth + x) * 3);
            }
        }
        return out;
    };
    struct Case {
        uint32_t dwPrintFlags;
        int32_t bReverse;
        bool bFlipLines;
        bool bFlipPixels;
    };
    // Line order follows bReverse and pixel order the two low flag bits, so each case sets both.
    // Flags 3 leave the pixels unmirrored.
    const Case aCases[] = {
        {0, 0, false, false},
        {1, 0, false, true},  // mirror
        {2, 1, true, true},   // reverse
        {3, 1, true, false},  // mirror and reverse
    };
    for (const Case& c : aCases) {
        // The expected stream comes from a page flipped beforehand and sent with no flags, so both
        // sides take the same encoding path.
        SetPage(Transformed(c.bFlipLines, c.bFlipPixels), kWidth, kHeight);
        const Bytes expected = SendPage();
        SetPage(image, kWidth, kHeight);
        context.dwPrintFlags = c.dwPrintFlags;
        context.bReverse = c.bReverse;
        EXPECT_EQ(SendPage(), expected) << "flags " << c.dwPrintFlags;
    }
}

// A page in two bands makes one image; when no output block can be had the
// page's image is given up after a few tries and everything is released.
TEST_F(JpegBandPath, CodesAPageAcrossBandsAndGivesUpWithoutMemory) {
    const Bytes image = testing::NoiseImage(40, 48, 29);
    const testing::EncodedImage whole = testing::EncodeImage(Params300(40, 48), image);

    // Static so that the lambda below can count without a capture; only a captureless lambda
    // converts to a plain function pointer.
    static int32_t s_nAttempts = 0;
    for (bool bFail : {false, true}) {
        SetPage(image, 40, 48);
        context.nBandCount = 2;
        // The page height works out as 32 / 8 * 8 * (2 - 1) + 16 = 48, matching the whole image.
        context.nLastBandHeight = 16;
        band.nLines = 32;
        EXPECT_EQ(SendJpegBand(&context, &band), 0);
        ASSERT_NE(context.pJpegEncoder, nullptr);
        if (bFail) {
            s_nAttempts = 0;
            // Replaced between the bands, so the first band's blocks are already sent when
            // allocation starts to fail.
            context.pJpegEncoder->pAllocateBlock = []() -> uint8_t* {
                ++s_nAttempts;
                return nullptr;
            };
        }
        // A nonzero index keeps the encoder of the first band; being the last index, it also
        // releases everything afterwards.
        context.nBandIndex = 1;
        band.pData = raster.data() + 32 * nLineBytes;
        band.nLines = 16;
        EXPECT_EQ(SendJpegBand(&context, &band), bFail ? 1 : 0);
        const GCommands commands = ParseGCommands(output.Take());
        EXPECT_EQ(context.pJpegEncoder, nullptr);
        EXPECT_EQ(context.pJpegInput, nullptr);
        EXPECT_EQ(context.wBandInk, 0);
        if (!bFail) {
            EXPECT_EQ(commands.jpeg, whole.stream);
            continue;
        }
        // EncodeChunk gives up on the fourth failed call for a chunk; the loose bounds leave the
        // retry count free to change.
        EXPECT_GT(s_nAttempts, 1);
        EXPECT_LT(s_nAttempts, 10);
        ASSERT_FALSE(commands.jpeg.empty());  // the blocks of the first band went out
        EXPECT_EQ(commands.jpeg,
                  Bytes(whole.stream.begin(), whole.stream.begin() + static_cast<std::ptrdiff_t>(commands.jpeg.size())));
    }
}

TEST_F(JpegBandPath, SendsNothingWhenNoEncoderCanBeMade) {
    // A zero width leaves only padding in the raster. The page fails to start, and SendJpegBand
    // returns before sending a byte.
    SetPage({}, 0, 16);
    EXPECT_TRUE(SendPage().empty());
    EXPECT_EQ(context.pJpegEncoder, nullptr);
    EXPECT_EQ(context.pJpegInput, nullptr);
}

TEST(JpegData, SplitsIntoCommandsOfAtMostTheChunk) {
    struct Case {
        int32_t nCount;
        int32_t nChunk;
        std::vector<int32_t> aSizes;
    };
    const Case aCases[] = {
        {2000, 1024, {1024, 976}},
        {4096, 4096, {4096}},
        {2048, 1024, {1024, 1024}},
        {0, 4096, {}},
    };
    testing::RedirectedOutput output;
    PrintContext context{};
    for (const Case& c : aCases) {
        const Bytes data = testing::NoiseImage(c.nCount, 1, 1);  // 3 x count bytes
        EXPECT_EQ(SendJpegData(&context, data.data(), c.nCount, c.nChunk), 1);
        const Bytes sent = output.Take();
        const GCommands commands = ParseGCommands(sent);
        EXPECT_EQ(commands.aSizes, c.aSizes) << c.nCount;
        EXPECT_EQ(commands.jpeg, Bytes(data.begin(), data.begin() + c.nCount)) << c.nCount;
        if (c.nCount == 2000) {
            // 1024 is 0x0400, low byte first. The second header follows 4 + 1024 bytes, at 1028,
            // and carries the remaining 976.
            EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x47, 0x00, 0x04, 0x00}));
            EXPECT_EQ(Bytes(sent.begin() + 1028, sent.begin() + 1032), (Bytes{0x47, 0xD0, 0x03, 0x00}));
        }
    }
}

}  // namespace
}  // namespace ztk
