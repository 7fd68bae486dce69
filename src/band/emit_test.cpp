// The band pipeline driven end to end with a test kernel that marks every
// plane line with its own number, and the printer stream read back by a
// small reader of the feed, swath and line data formats.
#include "band/emit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "band/band_loop.h"
#include "band/test_pages.h"
#include "base/records.h"
#include "command/swath_config.h"
#include "output/test_output.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::Page;
using testing::PlaneLinesPerRasterLine;
using testing::ReadCode;
using testing::RedirectedOutput;

// ---- Reader of the page's raster ----

struct Slot {
    bool bBlock = false;
    Bytes row;
};
struct Swath {
    uint32_t nFeedPos = 0;  // paper position when it printed (its feed included)
    size_t nBytes = 0;      // stored bytes: every slot as sent
    std::vector<Slot> slots;
};
struct Raster {
    std::vector<uint32_t> feeds;  // one value per feed, long ones summed
    uint32_t nFeedTotal = 0;
    std::vector<Swath> swaths;
};

Bytes ExpandRow(const uint8_t* p, size_t n) {
    Bytes row;
    for (size_t i = 0; i < n;) {
        const uint8_t control = p[i++];
        row.insert(row.end(), control & 0x1F, 0);
        const size_t m = control >> 5;
        row.insert(row.end(), p + i, p + std::min(n, i + m));
        i += m;
    }
    return row;
}

// Feeds, dot modes and swaths of nRows x nSlotsPerRow slots, nothing else.
Raster ReadRaster(const Bytes& s, size_t nRows, size_t nSlotsPerRow) {
    Raster raster;
    uint32_t nPending = 0;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == 0x46) {
            const uint32_t v = s.at(i + 1) | s.at(i + 2) << 8;
            nPending += v;
            raster.nFeedTotal += v;
            if (v < 0x7FFF) {
                raster.feeds.push_back(nPending);
                nPending = 0;
            }
            i += 3;
        } else if (s[i] == 0x49) {
            i += 2;
        } else {
            EXPECT_EQ(Bytes(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(std::min(i + 5, s.size()))),
                      (Bytes{0x69, 0x76, 0x54, 0x32, 0x01}))
                << "at " << i;
            if (::testing::Test::HasFailure()) return raster;
            i += 5;
            Swath swath;
            swath.nFeedPos = raster.nFeedTotal;
            const size_t nStart = i;
            for (size_t k = 0; k < nRows * nSlotsPerRow; ++k) {
                Slot slot;
                if (s.at(i) == 0x47) {
                    const size_t n = s.at(i + 1) | s.at(i + 2) << 8;
                    slot.bBlock = true;
                    slot.row = ExpandRow(&s.at(i + 3), n);
                    i += 3 + n;
                } else {
                    EXPECT_EQ(s.at(i), 0x5A) << "slot byte at " << i;
                    ++i;
                }
                swath.slots.push_back(std::move(slot));
            }
            swath.nBytes = i - nStart;
            EXPECT_TRUE(i == s.size() || s[i] == 0x46 || s[i] == 0x49 || s[i] == 0x69)
                << "swath longer than its rows at " << i;
            raster.swaths.push_back(std::move(swath));
        }
    }
    return raster;
}

// Every plane line lands once per repetition in each of its planes' slots,
// at the paper position of its place in the page; repeated writes of a line
// split its dots; nothing lands that the page does not have.
void CheckPage(uint16_t wModeCode, uint8_t nPrintControl, uint32_t dwPrintFlags, int32_t nLines) {
    SCOPED_TRACE(::testing::Message() << std::hex << "mode " << wModeCode << " control " << int{nPrintControl}
                                      << " flags " << dwPrintFlags << std::dec << " lines " << nLines);
    Page page(wModeCode, nPrintControl, dwPrintFlags, nLines);
    const SwathConfig& config = SelectSwathConfig(&page.context);
    const Bytes stream = page.Run();
    const size_t nSlots = page.SlotsPerRow();
    const Raster raster = ReadRaster(stream, config.nRows, nSlots);
    if (::testing::Test::HasFailure()) return;

    const uint16_t wClass = wModeCode & kResolutionClassMask;
    const int32_t nReps = wClass == 0x600 ? 2 : wClass == 0x700 ? 5 : 1;
    const int32_t k = PlaneLinesPerRasterLine(wModeCode);
    const uint32_t nPlaneLines = static_cast<uint32_t>(nLines * k);
    const bool bMirrored = (dwPrintFlags & 3) == 1 || (dwPrintFlags & 3) == 2;
    const bool bReverse = (dwPrintFlags & 2) != 0;
    const int32_t nUnit = config.nFeedUnit;

    // (plane, plane line) -> positions and rows of its writes.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, Bytes>>> writes;
    for (const Swath& swath : raster.swaths) {
        EXPECT_LE(swath.nBytes, page.nSwathStorage);
        for (size_t i = 0; i < swath.slots.size(); ++i) {
            const Slot& slot = swath.slots[i];
            const size_t nSlot = i % nSlots;
            if (nSlots == 5 ? nSlot == 3 : nSlot == 0) {
                EXPECT_FALSE(slot.bBlock) << "reserved slot holds data";
                continue;
            }
            if (!slot.bBlock) continue;
            const uint32_t nCode = ReadCode(slot.row, bMirrored);
            const uint32_t nPlane = nCode % 4;
            ASSERT_GE(nCode, 4u);
            ASSERT_LE(nCode / 4, nPlaneLines) << "a slot holds a line the page does not have";
            EXPECT_EQ(nPlane, nSlots == 5 ? static_cast<uint32_t>(std::min<size_t>(nSlot, 3)) : 3u);
            const uint32_t nPos = swath.nFeedPos + 160 * static_cast<uint32_t>(i / nSlots);
            writes[{nPlane, nCode / 4 - 1}].push_back({nPos, slot.row});
        }
    }
    // Positions relative to each plane's first line: line L's j-th write
    // prints (L' * reps + j) feed units further, L' its place in arrival order.
    std::optional<int64_t> base[4];
    for (uint32_t p = (nSlots == 5 ? 0 : 3); p < 4; ++p) {
        for (uint32_t line = 0; line < nPlaneLines; ++line) {
            auto& list = writes[{p, line}];
            ASSERT_EQ(list.size(), static_cast<size_t>(nReps)) << "plane " << p << " line " << line;
            std::sort(list.begin(), list.end());
            const uint32_t nRaster = line / k;
            const int64_t nArrival = (bReverse ? nLines - 1 - nRaster : nRaster) * k + line % k;
            Bytes seen(list[0].second.size(), 0);
            for (int32_t j = 0; j < nReps; ++j) {
                const int64_t nExpected = (nArrival * nReps + j) * nUnit;
                const int64_t nOffset = list[j].first - nExpected;
                if (!base[p]) base[p] = nOffset;
                EXPECT_EQ(nOffset, *base[p]) << "plane " << p << " line " << line << " write " << j;
                for (size_t b = 0; b < seen.size(); ++b) {
                    EXPECT_EQ(seen[b] & list[j].second[b], 0);
                    seen[b] = static_cast<uint8_t>(seen[b] | list[j].second[b]);
                }
            }
            EXPECT_EQ(ReadCode(seen, bMirrored), (line + 1) * 4 + p);
        }
    }
    if (nSlots == 5) {
        EXPECT_EQ(*base[0], *base[1]);
        EXPECT_EQ(*base[0], *base[2]);
    }
    // Without the shifted final flush the paper advances one pass feed per
    // pass begun, and N more at the end.
    if ((nPrintControl & 0x10) == 0) {
        const int64_t nCalls = int64_t{nPlaneLines} * nReps;
        int64_t nPassesDone = 0;
        int64_t nLinesSoFar = 0;
        int64_t nFeed = 0;
        for (;; ++nPassesDone) {
            const int32_t nPassLines = config.aPassLines[static_cast<size_t>(nPassesDone % config.nPasses)];
            if (nLinesSoFar + nPassLines > nCalls) break;
            nLinesSoFar += nPassLines;
            nFeed += config.aFeed[static_cast<size_t>(nPassesDone % config.nPasses)];
        }
        for (int32_t i = 0; i < config.nPasses; ++i) {
            nFeed += config.aFeed[static_cast<size_t>((nPassesDone + i) % config.nPasses)];
        }
        EXPECT_EQ(raster.nFeedTotal, nFeed * nUnit);
    }
}

TEST(BandEmission, EveryConfigurationPlacesEveryLineOnce) {
    const uint16_t modes[] = {0x0107, 0x0205, 0x2205, 0x0300, 0x2300, 0x0310, 0x2310, 0x2500,
                              0x2508, 0x2510, 0x2518, 0x0600, 0x2600, 0x0700, 0x2700, 0x0400};
    const uint8_t controls[] = {0x00, 0x04, 0x10, 0x90};
    for (uint16_t wMode : modes) {
        for (uint16_t wMono : {uint16_t{0}, kModeMono}) {
            const uint16_t wModeCode =
                static_cast<uint16_t>((wMono != 0 && wMode == 0x0107 ? 0x0106 : wMode) | wMono);
            for (uint8_t nControl : controls) {
                // Reverse printing mirrors the lines too.
                for (uint32_t dwFlags : {0u, 2u}) {
                    for (int32_t nLines : {1, 17, 95, 230}) {
                        CheckPage(wModeCode, nControl, dwFlags, nLines);
                        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
                    }
                }
            }
        }
    }
}

// Mono media print all four planes (0x5000): the colour slot layout; and
// mirror printing without reverse.
TEST(BandEmission, MonoMediaAndMirroring) {
    CheckPage(0x5300, 0, 0, 40);
    CheckPage(0x5107, 0x10, 2, 60);
    CheckPage(0x2300, 0, 1, 50);
    CheckPage(0x0700, 0, 1, 9);
    CheckPage(0x1205, 4, 1, 120);
}

TEST(BandEmission, FeedsLongerThanOneCommand) {
    PrintContext context{};
    RedirectedOutput output;
    SendFeed(&context, 70000);
    SendFeed(&context, 0);
    EXPECT_EQ(output.Take(), (Bytes{0x46, 0xFF, 0x7F, 0x46, 0xFF, 0x7F, 0x46, 0x72, 0x11, 0x46, 0x00, 0x00}));
}

TEST(BandEmission, FullSwathAtOneFiftyDpi) {
    Page page(0x0107, 0, 0, 94);
    const Bytes stream = page.Run();
    // Feed of 94 rows, the swath of 470 slots, and the final flush's feed.
    ASSERT_GE(stream.size(), 8u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), (Bytes{0x46, 0xC0, 0x3A, 0x69, 0x76, 0x54, 0x32, 0x01}));
    const Raster raster = ReadRaster(stream, 94, 5);
    ASSERT_EQ(raster.swaths.size(), 1u);
    EXPECT_EQ(raster.feeds, (std::vector<uint32_t>{15040, 15040}));
    for (size_t i = 0; i < 470; ++i) EXPECT_EQ(raster.swaths[0].slots[i].bBlock, i % 5 != 3);
}

TEST(BandEmission, WhitePageOnlyFeeds) {
    struct Case {
        uint16_t wModeCode;
        int32_t nLines;
        std::vector<uint32_t> feeds;
    };
    const Case cases[] = {
        {0x0107, 200, {15040, 15040, 15040}},  // two passes, then the final one
        {0x2205, 100, {7440, 7440, 7440}},     // one pass of 93, two at the end
    };
    for (const Case& c : cases) {
        Page page(c.wModeCode, 0, 0, c.nLines);
        const Bytes stream = page.Run(false);
        const Raster raster = ReadRaster(stream, SelectSwathConfig(&page.context).nRows, 5);
        EXPECT_TRUE(raster.swaths.empty());
        EXPECT_EQ(raster.feeds, c.feeds);
        EXPECT_EQ(std::count(stream.begin(), stream.end(), 0x49), 0) << "no dot mode without ink";
    }
}

// Envelopes at 150 dpi: the last swath moves down by the rows it lacks and
// the paper advances that much less.
TEST(BandEmission, ShiftedFinalFlush) {
    Page page(0x0107, 0x10, 0, 50);
    const Bytes stream = page.Run();
    const Bytes head{0x46, 0x40, 0x1F, 0x69, 0x76, 0x54, 0x32, 0x01};
    ASSERT_GE(stream.size(), head.size() + 220);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), head);
    EXPECT_EQ(Bytes(stream.begin() + 8, stream.begin() + 228), Bytes(220, 0x5A));
    const Raster raster = ReadRaster(stream, 94, 5);
    ASSERT_EQ(raster.swaths.size(), 1u);
    EXPECT_EQ(raster.feeds, std::vector<uint32_t>{8000});
    EXPECT_TRUE(raster.swaths[0].slots[220].bBlock);
    EXPECT_TRUE(raster.swaths[0].slots[469].bBlock);
}

// Envelopes at 1200 x 2400 have no row of their own: they print with the
// class's interleave of 16 passes.
TEST(BandEmission, EnvelopeAtTwentyFourHundredLines) {
    PrintContext context{};
    context.wModeCode = 0x2600;
    context.nPrintControl = 0x10;
    EXPECT_EQ(CountSwathBuffers(&context), 16);
    RedirectedOutput output;
    SendSwathLayout(&context);
    EXPECT_EQ(output.Take(), (Bytes{0x50, 0x80, 0x01, 0x5D}));
    CheckPage(0x2600, 0x10, 0, 120);
    CheckPage(0x0600, 0x10, 2, 33);
}

TEST(BandEmission, DotModeFollowsTheInkedGroups) {
    Page page(0x2300, 0, 0, 3);
    page.context.nDotModeSent = 0x10;
    const Bytes stream = page.Run();
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 2), (Bytes{0x49, 0x31}));
    EXPECT_EQ(page.context.nDotModeSent, 0x31);
    EXPECT_EQ(std::count(stream.begin(), stream.end(), 0x49), 1);
}

}  // namespace
}  // namespace ztk
