/*
 * Checks the swath table from two sides: which row a mode and page control byte select, and
 * whether the rows themselves are consistent. Selection and the layout command run on contexts
 * with just those two fields set, while the other tests walk SwathConfigTable directly, so a newly
 * added row is covered without a new case. A row that breaks the feed arithmetic or lacks its
 * single-plane twin fails even if no selection case reaches it.
 */
#include "command/swath_config.h"

#include <gtest/gtest.h>

#include <numeric>

#include "output/test_output.h"
#include "base/records.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::RedirectedOutput;

// These are the two fields that SelectSwathConfig reads; the rest can stay cleared.
PrintContext ModeContext(uint16_t wModeCode, uint8_t nPrintControl) {
    PrintContext context{};
    context.wModeCode = wModeCode;
    context.nPrintControl = nPrintControl;
    return context;
}

// Each case names the class of the row expected, not of the job, so a fallback that strayed into
// another class would show. Just the unknown class 0x400 expects a different one, 0x100. The first
// pass tells paired rows apart: for four passes it takes 94 x 4 - 3 = 373 lines.
TEST(SwathConfig, SelectionByModeAndPageControl) {
    struct Case {
        uint16_t wModeCode;
        uint8_t nPrintControl;
        uint16_t wClass;
        int16_t nPasses;
        uint8_t nRows;
        int16_t nFeedUnit;
        SwathComposition nComposition;
        int16_t nFirstPassLines;
        uint8_t nLayout0;
    };
    using enum SwathComposition;
    const Case cases[] = {
        {0x0107, 0x00, 0x100, 1, 94, 160, kSingle, 94, 0x00},
        {0x1106, 0x00, 0x100, 1, 94, 160, kSingle, 94, 0x00},  // single-plane
        {0x2205, 0x00, 0x200, 2, 93, 80, kInterleave, 93, 0x01},
        {0x0300, 0x80, 0x300, 4, 93, 40, kInterleave, 93, 0x01},  // borderless bit ignored
        {0x5300, 0x00, 0x300, 4, 93, 40, kInterleave, 93, 0x01},  // mono media: four planes
        {0x1300, 0x00, 0x300, 4, 93, 40, kInterleave, 93, 0x01},
        {0x2508, 0x00, 0x500, 8, 93, 20, kInterleave, 93, 0x01},
        {0x0600, 0x00, 0x600, 16, 93, 10, kInterleave, 93, 0x01},
        {0x0700, 0x00, 0x700, 40, 93, 4, kInterleave, 93, 0x01},
        {0x0107, 0x10, 0x100, 1, 94, 160, kSingle, 94, 0x00},
        {0x0205, 0x10, 0x200, 2, 94, 80, kPaired, 187, 0x00},
        {0x0300, 0x90, 0x300, 4, 94, 40, kPaired, 373, 0x00},
        {0x0508, 0x10, 0x500, 8, 94, 20, kPaired, 745, 0x00},
        {0x0310, 0x04, 0x300, 8, 94, 40, kHalfRows, 47, 0x00},
        {0x0510, 0x04, 0x500, 16, 94, 20, kHalfRows, 47, 0x00},
        // No row: transparencies outside 600 and 1200 x 1200, envelopes at
        // 2400 and 6000 lines, and the transparency bit without its control
        // all print with the plain row of their own class.
        {0x0107, 0x04, 0x100, 1, 94, 160, kSingle, 94, 0x00},
        {0x0205, 0x04, 0x200, 2, 93, 80, kInterleave, 93, 0x01},
        {0x1600, 0x04, 0x600, 16, 93, 10, kInterleave, 93, 0x01},
        {0x0600, 0x10, 0x600, 16, 93, 10, kInterleave, 93, 0x01},
        {0x2700, 0x10, 0x700, 40, 93, 4, kInterleave, 93, 0x01},
        {0x0310, 0x00, 0x300, 4, 93, 40, kInterleave, 93, 0x01},
        // An unknown class has only the first row.
        {0x0400, 0x00, 0x100, 1, 94, 160, kSingle, 94, 0x00},
    };
    for (const Case& c : cases) {
        const PrintContext context = ModeContext(c.wModeCode, c.nPrintControl);
        const SwathConfig& row = SelectSwathConfig(&context);
        // std::hex stays in force for the control byte too, so 0x10 reads as 10. The int cast
        // keeps that byte from being printed as a character.
        SCOPED_TRACE(::testing::Message() << std::hex << c.wModeCode << " " << int{c.nPrintControl});
        EXPECT_EQ(row.wResolutionClass, c.wClass);
        EXPECT_EQ(row.nPasses, c.nPasses);
        EXPECT_EQ(CountSwathBuffers(&context), c.nPasses);
        EXPECT_EQ(row.nRows, c.nRows);
        EXPECT_EQ(row.nFeedUnit, c.nFeedUnit);
        EXPECT_EQ(row.nComposition, c.nComposition);
        EXPECT_EQ(row.aPassLines[0], c.nFirstPassLines);
        EXPECT_EQ(row.aLayout[0], c.nLayout0);
        EXPECT_EQ(row.aLayout[1], 0x5D);
    }
}

// A full rotation of passes advances the paper by the head height and takes
// one writer call per fed line; buffers rotate one step per pass.
TEST(SwathConfig, EveryRowFeedsOneHeadPerRotation) {
    for (const SwathConfig& row : SwathConfigTable()) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.wResolutionClass << " "
                                          << int{row.nPrintControl} << " " << row.nSinglePlane);
        // The pass count is checked first because it bounds the iterators and is the divisor
        // below; a failed ASSERT leaves the test before either is used.
        ASSERT_GE(row.nPasses, 1);
        ASSERT_LE(row.nPasses, kMaxSwathPasses);
        const auto nPasses = static_cast<size_t>(row.nPasses);
        // The int start value makes the sum run in int, not in the 16-bit type of the elements.
        const int32_t nFeed = std::accumulate(row.aFeed.begin(), row.aFeed.begin() + nPasses, 0);
        const int32_t nLines = std::accumulate(row.aPassLines.begin(), row.aPassLines.begin() + nPasses, 0);
        // A nozzle row is 160 units of 1/24000 inch high. For the paired row of class 0x300 the
        // feed is 373 + 1 + 1 + 1 = 376 units of 40, or 15040, which equals 94 x 160.
        EXPECT_EQ(nFeed * row.nFeedUnit, row.nRows * 160);
        EXPECT_EQ(nLines, nFeed);
        for (size_t i = 0; i < nPasses; ++i) {
            // With four passes the order is 1, 2, 3, 0; with a single pass it is just 0.
            EXPECT_EQ(row.aFlushOrder[i], (i + 1) % nPasses);
            EXPECT_EQ(row.aFinalOrder[i], i);
        }
        // Entries past the last pass must stay zero, so that a row with leftover feeds or line
        // counts is noticed.
        for (size_t i = nPasses; i < kMaxSwathPasses; ++i) {
            EXPECT_EQ(row.aFeed[i], 0);
            EXPECT_EQ(row.aPassLines[i], 0);
        }
    }
}

// Walks both halves of the table, so a row missing from either half is found from its twin. The
// flush orders are not compared here, since the rotation test above already fixes them for each
// row.
TEST(SwathConfig, SinglePlaneKeyNeverChangesTheRow) {
    const std::span<const SwathConfig> table = SwathConfigTable();
    for (const SwathConfig& row : table) {
        const auto twin = std::find_if(table.begin(), table.end(), [&](const SwathConfig& other) {
            return other.wModeBits == row.wModeBits && other.wResolutionClass == row.wResolutionClass &&
                   other.nPrintControl == row.nPrintControl && other.nSinglePlane != row.nSinglePlane;
        });
        // Stops the test before a missing twin is dereferenced.
        ASSERT_NE(twin, table.end());
        EXPECT_EQ(twin->aFeed, row.aFeed);
        EXPECT_EQ(twin->aPassLines, row.aPassLines);
        EXPECT_EQ(twin->nPasses, row.nPasses);
        EXPECT_EQ(twin->nRows, row.nRows);
        EXPECT_EQ(twin->nFeedUnit, row.nFeedUnit);
        EXPECT_EQ(twin->aLayout, row.aLayout);
        EXPECT_EQ(twin->nComposition, row.nComposition);
    }
}

TEST(SwathConfig, LayoutCommand) {
    const std::pair<PrintContext, Bytes> cases[] = {
        {ModeContext(0x0300, 0x00), {0x50, 0x80, 0x01, 0x5D}},
        {ModeContext(0x0300, 0x10), {0x50, 0x80, 0x00, 0x5D}},
        {ModeContext(0x0600, 0x10), {0x50, 0x80, 0x01, 0x5D}},  // no row: plain 0x600 row
        {ModeContext(0x0107, 0x04), {0x50, 0x80, 0x00, 0x5D}},
    };
    // The pair is copied because SendSwathLayout takes a non-const context and the cases are
    // const. Control 0x10 gives 0x00 in class 0x300, which has a paired row, but 0x01 in class
    // 0x600, which falls back to its interleaved row.
    for (auto [context, expected] : cases) {
        RedirectedOutput output;
        SendSwathLayout(&context);
        EXPECT_EQ(output.Take(), expected);
    }
}

}  // namespace
}  // namespace ztk
