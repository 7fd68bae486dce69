/*
 * Checks the exact bytes that the page and job commands write, by redirecting the output, sending
 * from a prepared context and comparing what was captured. The whole-page tests fix the order of
 * the commands in the raster and JPEG headers; the later ones vary single fields to pin down how a
 * setting maps to its command byte, fallbacks and range ends included. Simple cases go through
 * Sent, which works on a copy of the context. Tests that need the context afterwards, a band or
 * several commands in a row hold their own RedirectedOutput.
 */
#include "command/commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "output/test_output.h"
#include "base/records.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::RedirectedOutput;
using testing::Zeros;

// Plain A4 colour at 600 dpi, bidirectional, with a 14-point top and 16-point
// left margin.
PrintContext PlainA4Context() {
    // Fields not named below stay cleared, among them nMediaCode and dwPrintFlags, so the page has
    // media code 0 and is neither mirrored nor reversed.
    PrintContext context{};
    context.wModeCode = 0x300;
    context.nPaperSize = 9;
    context.nTCode = 7;
    context.nColorMode = 2;
    context.bBiDirPrint = 1;
    context.nBaseDpi = 600;
    // Offsets are held negative and come out as positive margins: -116 is sent as 0x74, 0x00.
    // Tests that change this field keep the sign, as Margins does with -19 and -20.
    context.nTopOffset = -116;
    context.nLeftOffset = -132;
    context.nPrintableWidth = 4892;
    // The paper height less this, 7015 - 6700 = 315 or 0x013B, is the second value of the margin
    // command, so a change to either height also changes kPlainA4Margins.
    context.nPrintableHeight = 6700;
    context.nPaperWidth600 = 4958;
    context.nPaperHeight600 = 7015;
    context.nColorMatchClass = 2;
    context.bNaturalMatch = 1;
    context.bColorMatching = 1;
    return context;
}

// top 116, vert 315, left and right (66 + 132) / 2 = 99 each.
const Bytes kPlainA4Margins{0x53, 0x74, 0x00, 0x3B, 0x01, 0x63, 0x00, 0x63, 0x00};

// The context is taken by value, so a command that writes to it changes a copy and the caller's
// record stays as it was. The std::function returns void and drops the command's status; a case is
// judged by its bytes alone.
Bytes Sent(const std::function<void(PrintContext*)>& send, PrintContext context) {
    // Must be in place before the send, or the bytes would go to the real output instead of into
    // Take.
    RedirectedOutput output;
    send(&context);
    return output.Take();
}

// Sends with one field of a cleared context set to each case's value.
template <typename Field>
void ExpectSentByField(int32_t (*pSend)(PrintContext*), Field PrintContext::*pField,
                       std::initializer_list<std::pair<Field, Bytes>> cases) {
    for (const auto& [value, expected] : cases) {
        PrintContext context{};
        context.*pField = value;
        // The value is printed in decimal, so a failure for mode 0x107 reads "value 263".
        EXPECT_EQ(Sent(pSend, context), expected) << "value " << value;
    }
}

// Follows one page through the whole raster header. The layout bytes 0x01, 0x5D come from the
// interleaved swath row of class 0x300, feed code 7 becomes 0x03 and paper size 9 becomes 0x01. A
// command that is added, dropped or moved fails here even if its own test still passes.
TEST(JobCommands, RasterPageHeader) {
    PrintContext context = PlainA4Context();
    RedirectedOutput output;
    SendPageHeader(&context);
    EXPECT_EQ(output.Take(), Concat({
                                 {0x1B, 0x7C, 0x01, 0x00, 0x0B},
                                 {0x52, 0x02, 0x02},
                                 {0x49, 0x10},
                                 {0x4D, 0x08},
                                 {0x44, 0x00},
                                 {0x4E, 0x04, 0x00},
                                 {0x4E, 0x05, 0x00},
                                 {0x50, 0x80, 0x01, 0x5D},
                                 {0x54, 0x03},
                                 {0x73, 0x01},
                                 kPlainA4Margins,
                                 {0x79, 0x00},
                                 {0x59, 0x00, 0x00},
                                 {0x58, 0x00, 0x00},
                                 Zeros(768),
                             }));
    // The raster header also records the dot mode byte it sent after 0x49. This is why the test
    // keeps its own context instead of calling Sent, whose copy would be lost.
    EXPECT_EQ(context.nDotModeSent, 0x10);
}

// Compared with the raster header, this one adds the commands 0x71, 0x70 and 0x68 and leaves out
// 0x4D, the swath layout 0x50 and the 768 closing zeros. Direction is 0xFF although bBiDirPrint is
// set, because media code 11 is not printed in both directions.
TEST(JobCommands, JpegPageHeader) {
    // Glossy photo paper at 1200 x 1200 dpi, Vivid, one band of 6,812 lines.
    PrintContext context = PlainA4Context();
    context.wModeCode = 0x508;
    context.nMediaCode = 11;
    context.bJpegMode = 1;
    context.nColorMatchClass = 1;
    // With bColorMatching still 1 and no slow drying, clearing this flag is what makes the option
    // byte 0x02.
    context.bNaturalMatch = 0;
    context.nBandCount = 1;
    // With a single band this is the page height as it stands: 6812 is no multiple of 8, yet it
    // goes out unrounded as 0x1A9C.
    context.nLastBandHeight = 6812;
    // A marker that differs from the 0x31 sent in this header, so finding it unchanged at the end
    // proves that the JPEG path does not record its dot mode.
    context.nDotModeSent = 0x77;
    RasterBand band{};
    band.nWidth = 4760;
    band.nLines = 6812;
    RedirectedOutput output;
    SendJpegPageHeader(&context, &band);
    EXPECT_EQ(output.Take(), Concat({
                                 {0x1B, 0x7C, 0x02, 0x00, 0x0B},
                                 {0x52, 0x02, 0x03},
                                 {0x71, 0x02, 0x02},
                                 {0x70, 0x98, 0x12, 0x9C, 0x1A},
                                 {0x49, 0x31},
                                 {0x44, 0xFF},
                                 {0x4E, 0x04, 0x00},
                                 {0x4E, 0x05, 0x07},
                                 {0x54, 0x03},
                                 {0x73, 0x01},
                                 kPlainA4Margins,
                                 {0x68, 0x02},
                                 {0x79, 0x00},
                                 {0x59, 0x00, 0x00},
                                 {0x58, 0x00, 0x00},
                             }));
    EXPECT_EQ(context.nDotModeSent, 0x77);
}

// One redirection serves all four sends, and each Take returns just the bytes written since the
// one before. Start and end mirror each other: the zeros come before the 0x1B, 0x40 reset at the
// start and after it at the end.
TEST(JobCommands, JobFraming) {
    PrintContext context{};
    RedirectedOutput output;
    SendJobStart(&context);
    EXPECT_EQ(output.Take(), Concat({Zeros(4096), {0x1B, 0x7C, 0x01, 0x00, 0x0B}, {0x1B, 0x40}}));
    // Changes just the third byte of the mode switch, from 0x01 to 0x02; the padding and the reset
    // stay the same.
    context.bJpegMode = 1;
    SendJobStart(&context);
    EXPECT_EQ(output.Take(), Concat({Zeros(4096), {0x1B, 0x7C, 0x02, 0x00, 0x0B}, {0x1B, 0x40}}));
    SendJpegPageEnd(&context);
    EXPECT_EQ(output.Take(), (Bytes{0x47, 0x00, 0x00, 0xFF}));
    SendJobEnd(&context);
    EXPECT_EQ(output.Take(), Concat({{0x1B, 0x40}, Zeros(4096)}));
}

// The resolution class alone does not decide the bytes: 0x107 and 0x123 share class 0x100 but give
// 0x00 and 0x02 at the end. The last two cases are unlisted modes, which fall back to the bytes of
// 0x310.
TEST(JobCommands, ResolutionByModeNumber) {
    ExpectSentByField<uint16_t>(SendResolution, &PrintContext::wModeCode,
                                {{0x1106, {0x52, 0x11, 0x00}},
                                 {0x107, {0x52, 0x02, 0x00}},
                                 {0x2205, {0x52, 0x02, 0x01}},
                                 {0x310, {0x52, 0x02, 0x02}},
                                 {0x510, {0x52, 0x03, 0x03}},
                                 {0x2508, {0x52, 0x02, 0x03}},
                                 {0x600, {0x52, 0x03, 0x04}},
                                 {0x700, {0x52, 0x03, 0x06}},
                                 {0x123, {0x52, 0x02, 0x02}},
                                 {0x520, {0x52, 0x02, 0x02}}});
}

TEST(JobCommands, DotModeByte) {
    // Single-plane only when mono without the mono-media bit.
    EXPECT_EQ(DotModeByte(0x0300), 0x10);
    // Bit 0x1000 alone makes the job single-plane and clears 0x10. In 0x5107 the added 0x4000 bit
    // cancels that, so 0x10 is back.
    EXPECT_EQ(DotModeByte(0x1106), 0x00);
    EXPECT_EQ(DotModeByte(0x5107), 0x10);
    // Bit 0x2000 raises the byte to 0x30, and the low bit then tells the plane count: 0x31 for
    // several planes, 0x30 for a single one.
    EXPECT_EQ(DotModeByte(0x2300), 0x31);
    EXPECT_EQ(DotModeByte(0x3300), 0x30);
    EXPECT_EQ(DotModeByte(0x7300), 0x31);
}

TEST(JobCommands, Direction) {
    struct Case {
        int16_t nMediaCode;
        int32_t bBiDirPrint;
        uint16_t wModeCode;
        uint8_t nByte;
    };
    // The first two cases meet all conditions for 0x00: the flag set, media code 0 or 12, and a
    // class below 0x600. Each of the other four breaks one of them and gets 0xFF.
    const Case cases[] = {
        {0, 1, 0x508, 0x00}, {12, 1, 0x107, 0x00}, {0, 0, 0x300, 0xFF},
        {1, 1, 0x300, 0xFF}, {0, 1, 0x600, 0xFF}, {12, 1, 0x700, 0xFF},
    };
    for (const Case& c : cases) {
        PrintContext context{};
        context.nMediaCode = c.nMediaCode;
        context.bBiDirPrint = c.bBiDirPrint;
        context.wModeCode = c.wModeCode;
        EXPECT_EQ(Sent(SendDirection, context), (Bytes{0x44, c.nByte}))
            << c.nMediaCode << " " << c.bBiDirPrint << " " << std::hex << c.wModeCode;
    }
}

TEST(JobCommands, MediaFeedCodeAndPaper) {
    // The codes follow no formula, as 12 gives 0x0C but 13 gives 0x08. The last two, 2 and 5, are
    // unlisted and are sent as media 0.
    ExpectSentByField<int16_t>(SendMedia, &PrintContext::nMediaCode,
                               {{0, {0x4E, 0x05, 0x00}},
                                {1, {0x4E, 0x05, 0x01}},
                                {3, {0x4E, 0x05, 0x02}},
                                {4, {0x4E, 0x05, 0x04}},
                                {9, {0x4E, 0x05, 0x05}},
                                {11, {0x4E, 0x05, 0x07}},
                                {12, {0x4E, 0x05, 0x0C}},
                                {13, {0x4E, 0x05, 0x08}},
                                {2, {0x4E, 0x05, 0x00}},
                                {5, {0x4E, 0x05, 0x00}}});
    ExpectSentByField<int16_t>(SendFeedCode, &PrintContext::nTCode,
                               {{1, {0x54, 0x01}}, {2, {0x54, 0x02}}, {7, {0x54, 0x03}}, {0, {0x54, 0x03}}});
    // Unlisted sizes such as 2 and 290 send 0xFF with no width after it, unlike the custom size
    // below, which adds two bytes.
    ExpectSentByField<int16_t>(SendPaperSize, &PrintContext::nPaperSize,
                               {{1, {0x73, 0x00}},
                                {9, {0x73, 0x01}},
                                {34, {0x73, 0x05}},
                                {27, {0x73, 0x0A}},
                                {264, {0x73, 0x10}},
                                {82, {0x73, 0x1A}},
                                {273, {0x73, 0x19}},
                                {2, {0x73, 0xFF}},
                                {290, {0x73, 0xFF}}});
    // Tests both ends of the range: sizes 287 to 292 form the group, and their neighbours 286 and
    // 293 do not.
    ExpectSentByField<int16_t>(SendSizeGroup, &PrintContext::nPaperSize,
                               {{286, {0x79, 0x00}}, {287, {0x79, 0x01}}, {292, {0x79, 0x01}}, {293, {0x79, 0x00}}});

    // Custom paper: its width in 1/90 inch, 1000 x 90 / 254 = 354 truncated.
    PrintContext custom{};
    custom.nPaperSize = 256;
    custom.nPaperWidthMm10 = 1000;
    EXPECT_EQ(Sent(SendPaperSize, custom), (Bytes{0x73, 0xFF, 0x62, 0x01}));
}

// The command carries top, bottom, left and right as 16-bit values, low byte first. A top of 19
// dots turns all four into 1, while 20 keeps the usual values. The mirror correction still applies
// to those ones: 1 - 4 = -3, sent as 0xFD, 0xFF.
TEST(JobCommands, Margins) {
    struct Case {
        const char* pszName;
        int32_t nTopOffset;
        uint32_t dwPrintFlags;
        int16_t nBaseDpi;
        Bytes expected;
    };
    const Case cases[] = {
        {"plain", -116, 0, 600, kPlainA4Margins},
        // Mirrored: 4,892 dots leave 12 in the last group of 16, so the left
        // margin gives way by 4 dots.
        {"mirror", -116, 1, 600, {0x53, 0x74, 0x00, 0x3B, 0x01, 0x5F, 0x00, 0x63, 0x00}},
        // At 150 dpi: 1,223 dots, 7 in the last group; 9 dots of 4 each.
        {"mirror 150", -116, 1, 150, {0x53, 0x74, 0x00, 0x3B, 0x01, 0x3F, 0x00, 0x63, 0x00}},
        // Reverse alone is mirrored too, and top and bottom change places.
        {"reverse", -116, 2, 600, {0x53, 0x3B, 0x01, 0x74, 0x00, 0x5F, 0x00, 0x63, 0x00}},
        // Mirror and reverse cancel out in the line, not in the page.
        {"both", -116, 3, 600, {0x53, 0x3B, 0x01, 0x74, 0x00, 0x63, 0x00, 0x63, 0x00}},
        {"top 19", -19, 0, 600, {0x53, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
        {"top 19 reverse", -19, 2, 600, {0x53, 0x01, 0x00, 0x01, 0x00, 0xFD, 0xFF, 0x01, 0x00}},
        {"top 20", -20, 0, 600, {0x53, 0x14, 0x00, 0x3B, 0x01, 0x63, 0x00, 0x63, 0x00}},
    };
    for (const Case& c : cases) {
        PrintContext context = PlainA4Context();
        context.nTopOffset = c.nTopOffset;
        context.dwPrintFlags = c.dwPrintFlags;
        context.nBaseDpi = c.nBaseDpi;
        EXPECT_EQ(Sent(SendMargins, context), c.expected) << c.pszName;
    }
}

TEST(JobCommands, JpegResolutionSizeAndOptions) {
    ExpectSentByField<uint16_t>(SendJpegResolution, &PrintContext::wModeCode,
                                {{0x107, {0x71, 0x00, 0x00}},
                                 {0x2205, {0x71, 0x01, 0x01}},
                                 {0x300, {0x71, 0x02, 0x02}},
                                 {0x600, {0x71, 0x02, 0x02}}});

    // Every band but the last in whole groups of 8 lines: 100 -> 96, twice, + 50.
    PrintContext context{};
    // The count includes the last band, so two full bands of 96 lines precede it: 96 + 96 + 50 =
    // 242, or 0xF2.
    context.nBandCount = 3;
    context.nLastBandHeight = 50;
    RasterBand band{};
    band.nWidth = 0x1234;
    band.nLines = 100;
    RedirectedOutput output;
    SendJpegPageSize(&context, &band);
    EXPECT_EQ(output.Take(), (Bytes{0x70, 0x34, 0x12, 0xF2, 0x00}));

    struct Options {
        int32_t bSlowDrying;
        uint8_t nColorMatchClass;
        int32_t bNaturalMatch;
        int32_t bColorMatching;
        uint8_t nByte;
    };
    // Bit 0 follows slow drying, bit 1 is set while the natural flag is clear, and 0x04 appears
    // when matching is off. The last two cases differ in the natural flag alone, hence 0x06
    // against 0x04.
    const Options options[] = {
        {0, 2, 1, 1, 0x00},  // Natural
        {1, 1, 0, 1, 0x03},  // Vivid, slow drying
        {0, 3, 0, 0, 0x06},  // None
        {0, 3, 1, 0, 0x04},  // None, natural flag left over
    };
    for (const Options& o : options) {
        PrintContext jpeg{};
        jpeg.bSlowDrying = o.bSlowDrying;
        jpeg.nColorMatchClass = o.nColorMatchClass;
        jpeg.bNaturalMatch = o.bNaturalMatch;
        jpeg.bColorMatching = o.bColorMatching;
        // The class is widened to int because a uint8_t would be printed as a character.
        EXPECT_EQ(Sent(SendJpegOptions, jpeg), (Bytes{0x68, o.nByte})) << int{o.nColorMatchClass};
    }
}

}  // namespace
}  // namespace ztk
