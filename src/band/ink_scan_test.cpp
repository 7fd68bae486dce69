/*
 * Checks the two edge scans against hand-worked bands and against a slow search in column order. A
 * test builds a white Band, lowers single bytes with Ink and hands it to RunScans, which runs both
 * scans on one context and returns their columns and flags as a Scan. The Reference functions
 * search the same bytes pixel by pixel, so on random bands they supply the expected values.
 */
#include "band/ink_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/records.h"

namespace ztk {
namespace {

// A white RGB band whose lines are followed by non-white padding, so that a
// scan that strays past a line's pixels or mixes up the stride sees ink.
struct Band {
    int32_t nWidth;
    int32_t nLines;
    int32_t nStride;
    std::vector<uint8_t> aBytes;
    RasterBand band{};

    // The buffer starts as zeros and only the pixel bytes are raised to 0xFF, so the padding stays
    // non-white. With 40 columns and 5 padding bytes the stride is 125 and bytes 120 to 124 of
    // each line are zero. The size of aBytes is computed from nStride, which therefore has to stay
    // declared before it.
    Band(int32_t nW, int32_t nH, int32_t nPadding = 5)
        : nWidth(nW), nLines(nH), nStride(nW * 3 + nPadding),
          aBytes(static_cast<std::size_t>(nStride) * static_cast<std::size_t>(nH), 0x00) {
        for (int32_t l = 0; l < nH; ++l) {
            for (int32_t i = 0; i < nW * 3; ++i) {
                aBytes[static_cast<std::size_t>(l * nStride + i)] = 0xFF;
            }
        }
        band.nWidth = nW;
        band.nLines = nH;
        // The view points into this object's own vector, so a copy of a Band would still refer to
        // the bytes of the one it was copied from.
        band.pData = aBytes.data();
        band.nBytesPerLine = nStride;
        band.nPixelFormat = 5;
    }

    // Marks pixel (x, l) as not white by lowering one of its three bytes.
    void Ink(int32_t x, int32_t l, int nChannel = 0) {
        // 0xFE differs from white in a single bit, so a scan that let nearly white bytes pass
        // would miss the pixel.
        aBytes[static_cast<std::size_t>(l * nStride + x * 3 + nChannel)] = 0xFE;
    }
};

// Without ink nStart is the band width and nEnd is 0, which is why the flags are kept beside the
// columns.
struct Scan {
    int32_t nStart;
    bool bStartInk;
    int32_t nEnd;
    bool bEndInk;
};

Scan RunScans(const Band& b) {
    PrintContext ctx{};
    ctx.wBandInk = 0x0100;  // a bit the scans must leave alone
    Scan s{};
    s.nStart = FindInkStart(&ctx, &b.band);
    s.bStartInk = (ctx.wBandInk & kBandInk) != 0;
    EXPECT_EQ(ctx.wBandInk & 0x0100, 0x0100);
    // Where both scans should agree, the flipped bit is wrong on entry, so an end scan that left
    // it untouched would be noticed.
    ctx.wBandInk = static_cast<uint16_t>(ctx.wBandInk ^ kBandInk);  // the end scan must overwrite it
    s.nEnd = FindInkEnd(&ctx, &b.band);
    s.bEndInk = (ctx.wBandInk & kBandInk) != 0;
    EXPECT_EQ(ctx.wBandInk & 0x0100, 0x0100);
    return s;
}

TEST(InkScan, EdgeCasesOfTheSkippedLineAndColumns) {
    constexpr int32_t W = 40;
    constexpr int32_t H = 6;
    struct Case {
        const char* pszName;
        std::vector<std::pair<int32_t, int32_t>> aInk;  // (x, line)
        Scan expected;
    };
    // The two scans ignore different columns: with W = 40 the start scan passes over column 39 and
    // the end scan over column 38. Ink in columns 0 and 38 thus gives start 0 but end 1. In the
    // case with extremes on different lines the start scan narrows from 30 to 21 to 9, while the
    // end scan grows from 31 to 34.
    const Case aCases[] = {
        {"all white", {}, {W, false, 0, false}},
        {"only the last line", {{0, H - 1}, {17, H - 1}, {W - 1, H - 1}}, {W, false, 0, false}},
        {"only the last column", {{W - 1, 0}, {W - 1, 3}}, {W, false, W, true}},
        {"only column W-2", {{W - 2, 1}}, {W - 2, true, 0, false}},
        {"columns 0 and W-2", {{0, 2}, {W - 2, 0}}, {0, true, 1, true}},
        {"one pixel", {{13, 3}}, {13, true, 14, true}},
        {"extremes on different lines", {{30, 0}, {9, 4}, {21, 2}, {33, 1}}, {9, true, 34, true}},
        {"column W-3 and the last line", {{W - 3, 0}, {W - 1, H - 1}}, {W - 3, true, W - 2, true}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Band b(W, H);
        for (const auto& [x, l] : c.aInk) {
            b.Ink(x, l);
        }
        const Scan s = RunScans(b);
        EXPECT_EQ(s.nStart, c.expected.nStart);
        EXPECT_EQ(s.bStartInk, c.expected.bStartInk);
        EXPECT_EQ(s.nEnd, c.expected.nEnd);
        EXPECT_EQ(s.bEndInk, c.expected.bEndInk);
    }
}

// Column 37 begins at byte 111, so the three rounds ink bytes 111, 112 and 113. Each must divide
// down to column 37, and to 38 as the end.
TEST(InkScan, AnyOfTheThreeBytesCounts) {
    for (int nChannel = 0; nChannel < 3; ++nChannel) {
        SCOPED_TRACE(nChannel);
        Band b(100, 3);
        b.Ink(37, 1, nChannel);
        const Scan s = RunScans(b);
        EXPECT_EQ(s.nStart, 37);
        EXPECT_EQ(s.nEnd, 38);
    }
}

TEST(InkScan, TinyBands) {
    struct Case {
        int32_t nWidth, nLines;
        int32_t x, l;  // inked pixel, or -1
        Scan expected;
    };
    // At these sizes the excluded line and columns take up much or all of the band, and the limits
    // derived from width and line count reach zero or below. Width 0 gives a start limit of -1, so
    // the loop must not run.
    const Case aCases[] = {
        {0, 5, -1, -1, {0, false, 0, false}},
        {10, 0, -1, -1, {10, false, 0, false}},
        {10, 1, 4, 0, {10, false, 0, false}},  // the only line is the last
        {1, 4, 0, 0, {1, false, 1, true}},     // the only column is the last
        {2, 4, 0, 1, {0, true, 0, false}},     // column 0 is column W-2
        {3, 2, 0, 0, {0, true, 1, true}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.nWidth << "x" << c.nLines);
        Band b(c.nWidth, c.nLines);
        // A negative x stands for no ink; passing it to Ink would index outside the band's pixels.
        if (c.x >= 0) {
            b.Ink(c.x, c.l);
        }
        const Scan s = RunScans(b);
        EXPECT_EQ(s.nStart, c.expected.nStart);
        EXPECT_EQ(s.bStartInk, c.expected.bStartInk);
        EXPECT_EQ(s.nEnd, c.expected.nEnd);
        EXPECT_EQ(s.bEndInk, c.expected.bEndInk);
    }
}

// The scans as plainly stated: column by column, each column top to bottom.
int32_t ReferenceStart(const Band& b) {
    for (int32_t x = 0; x < b.nWidth; ++x) {
        for (int32_t l = 0; l < b.nLines; ++l) {
            if (l == b.nLines - 1 || x == b.nWidth - 1) continue;
            const uint8_t* p = &b.aBytes[static_cast<std::size_t>(l * b.nStride + 3 * x)];
            if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) return x;
        }
    }
    return b.nWidth;
}

// Here j is one past the column examined, so the value returned needs no adjustment. For width 40,
// j = 40 reads column 39, j = 39 is the excluded column 38, and j = 38 reads column 37.
int32_t ReferenceEnd(const Band& b) {
    for (int32_t j = b.nWidth; j >= 1; --j) {
        for (int32_t l = 0; l < b.nLines; ++l) {
            if (l == b.nLines - 1 || j == b.nWidth - 1) continue;
            const uint8_t* p = &b.aBytes[static_cast<std::size_t>(l * b.nStride + 3 * (j - 1))];
            if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) return j;
        }
    }
    return 0;
}

// Random sparse bands, wide enough to cross the word-sized steps of the
// scans at every alignment.
TEST(InkScan, MatchesColumnOrderScanOnRandomBands) {
    std::mt19937 rng(5910);
    for (int nRound = 0; nRound < 400; ++nRound) {
        const int32_t nWidth = std::uniform_int_distribution<int32_t>(1, 300)(rng);
        const int32_t nLines = std::uniform_int_distribution<int32_t>(1, 12)(rng);
        const int32_t nPadding = std::uniform_int_distribution<int32_t>(0, 7)(rng);
        Band b(nWidth, nLines, nPadding);
        // Zero dots keeps the all-white case among the rounds. Dots may fall on the same pixel,
        // which does no harm since Ink stores a fixed value.
        const int nDots = std::uniform_int_distribution<int>(0, 4)(rng);
        for (int i = 0; i < nDots; ++i) {
            b.Ink(std::uniform_int_distribution<int32_t>(0, nWidth - 1)(rng),
                  std::uniform_int_distribution<int32_t>(0, nLines - 1)(rng),
                  std::uniform_int_distribution<int>(0, 2)(rng));
        }
        SCOPED_TRACE(testing::Message() << "round " << nRound << ": " << nWidth << "x" << nLines);
        const Scan s = RunScans(b);
        const int32_t nStart = ReferenceStart(b);
        const int32_t nEnd = ReferenceEnd(b);
        ASSERT_EQ(s.nStart, nStart);
        // The flag can be derived from the column: a start that was found is at most nWidth - 2,
        // and an end that was found is at least 1.
        ASSERT_EQ(s.bStartInk, nStart < nWidth);
        ASSERT_EQ(s.nEnd, nEnd);
        ASSERT_EQ(s.bEndInk, nEnd != 0);
    }
}

}  // namespace
}  // namespace ztk
