/*
 * Checks the page fitter with rasters whose pixels encode their own position, so that a target
 * pixel reveals which source pixel it came from. Fit takes both maps from MapAxis, feeds the
 * lines, collects the rows and checks that the page has its full height. The tests then compare
 * PixelAt of the result with SourceAt of the expected position. The last test also drives a fitter
 * directly, with one-to-one maps and a sink that refuses.
 */
#include "page_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace ztk::jobhost {
namespace {

// A source raster whose every pixel tells its own position: R = x mod 256,
// G = y mod 256, B = (x / 256) * 16 + y / 256.
void PositionLine(std::vector<uint8_t>& line, int nWidth, int y, PixelKind kind) {
  const size_t nChannels = kind == PixelKind::kRgb ? 3 : 1;
  line.resize(static_cast<size_t>(nWidth) * nChannels);
  uint8_t* p = line.data();
  for (int x = 0; x < nWidth; ++x) {
    if (kind == PixelKind::kRgb) {
      *p++ = static_cast<uint8_t>(x % 256);
      *p++ = static_cast<uint8_t>(y % 256);
      *p++ = static_cast<uint8_t>((x / 256) * 16 + y / 256);
    } else {
      *p++ = static_cast<uint8_t>((x + y) % 256);
    }
  }
}

struct Fitted {
  std::vector<std::vector<uint8_t>> rows;
};

// The raster starts at the sheet's corner (origin 0.0), so the offsets come from the paper's
// margins alone. A nLinesFed of -1 feeds every line; a smaller count ends the input early while
// the fitter still expects nSourceHeight lines.
Fitted Fit(const Paper& paper, int nPageDpi, int nRes, int nSourceWidth, int nSourceHeight, double fSheetWidthPt,
           double fSheetHeightPt, PixelKind kind, int nLinesFed = -1) {
  const int nWidth = PagePixels(paper.nWidth, nPageDpi);
  const int nHeight = PagePixels(paper.nHeight, nPageDpi);
  Fitted fitted;
  PageFitter fitter(nWidth, nHeight, MapAxis(paper, true, nPageDpi, nWidth, 0.0, nRes, fSheetWidthPt),
                    MapAxis(paper, false, nPageDpi, nHeight, 0.0, nRes, fSheetHeightPt), nSourceWidth, nSourceHeight,
                    kind, [&](const uint8_t* pRow, size_t nBytes) {
                      // The bytes are copied because the fitter reuses one row buffer.
                      fitted.rows.emplace_back(pRow, pRow + nBytes);
                      return true;
                    });
  const int nLines = nLinesFed < 0 ? nSourceHeight : nLinesFed;
  std::vector<uint8_t> line;
  for (int y = 0; y < nLines; ++y) {
    PositionLine(line, nSourceWidth, y, kind);
    EXPECT_TRUE(fitter.PutLine(line.data()));
  }
  EXPECT_TRUE(fitter.Finish());
  EXPECT_EQ(fitted.rows.size(), static_cast<size_t>(nHeight));
  return fitted;
}

struct Expected {
  int x, y;        // target pixel
  int sx, sy;      // source pixel it shows, -1 for white
};

std::array<uint8_t, 3> PixelAt(const Fitted& fitted, int x, int y) {
  const uint8_t* p = &fitted.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 3];
  return {p[0], p[1], p[2]};
}

// Must match the RGB formula in PositionLine. Source pixel 5031, 6511 gives 167, 111 and 73, the
// last being 19 * 16 + 25 = 329 cut to 8 bits. A negative sx alone means white; sy is then
// ignored.
std::array<uint8_t, 3> SourceAt(int sx, int sy) {
  if (sx < 0) return {255, 255, 255};
  return {static_cast<uint8_t>(sx % 256), static_cast<uint8_t>(sy % 256), static_cast<uint8_t>((sx / 256) * 16 + sy / 256)};
}

TEST(PageFit, CropsThePrintableAreaAtEachResolution) {
  const Paper& letter = *FindPaper("Letter");
  // A Letter sheet rendered whole at 600 dpi (5100 × 6600) and at 300 dpi.
  struct Case {
    int nPageDpi, nRes, nSourceWidth, nSourceHeight;
    std::vector<Expected> expected;
  };
  // The expected positions follow from margins of 132 and 116 dots at 600 dpi. At 1200 dpi the
  // offset is 264 and column 10 shows 264 + 20 = 284; at 300 dpi it is 66, and columns 0 and 1
  // both show 66. In the raster 3000 pixels wide, column 2867 shows the last one, 2999, and column
  // 2868 falls outside.
  const std::vector<Case> cases = {
      {600, 600, 5100, 6600, {{0, 0, 132, 116}, {4899, 6395, 5031, 6511}, {17, 3, 149, 119}}},
      // A 1200-dpi raster for a 600-ppi page: every other pixel.
      {600, 1200, 10200, 13200, {{0, 0, 264, 232}, {10, 7, 284, 246}}},
      // Upsampled from 300 dpi: pixels repeat.
      {600, 300, 2550, 3300, {{0, 0, 66, 58}, {1, 1, 66, 58}, {2, 2, 67, 59}}},
      {150, 600, 5100, 6600, {{0, 0, 132, 116}, {1, 1, 136, 120}}},
      // A raster that ends early: the rest of the area is white.
      {600, 600, 3000, 3000, {{2867, 100, 2999, 216}, {2868, 100, -1, 0}, {100, 2884, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nPageDpi << " dpi page from " << c.nRes << " dpi");
    const Fitted fitted = Fit(letter, c.nPageDpi, c.nRes, c.nSourceWidth, c.nSourceHeight, 612, 792, PixelKind::kRgb);
    for (const Expected& e : c.expected) EXPECT_EQ(PixelAt(fitted, e.x, e.y), SourceAt(e.sx, e.sy)) << e.x << "," << e.y;
  }
}

TEST(PageFit, StretchesTheSheetOverABorderlessArea) {
  // A4 borderless: 5008 × 7104 dots from a 4961 × 7016 sheet raster at 600 dpi.
  const Paper& a4 = *FindPaper("QxA4_B");
  const Fitted fitted = Fit(a4, 600, 600, 4961, 7016, 595.28, 841.89, PixelKind::kRgb);
  EXPECT_EQ(PixelAt(fitted, 0, 0), SourceAt(0, 0));
  // Rounded down, these are 4960 and 7015, so the last target pixel shows the last source pixel.
  EXPECT_EQ(PixelAt(fitted, 5007, 7103), SourceAt(5007 * 4961 / 5008, 7103 * 7016 / 7104));
}

TEST(PageFit, GreyAndBlackBecomeRgb) {
  const Paper& photo = *FindPaper("PhotoL");
  for (PixelKind kind : {PixelKind::kGray, PixelKind::kBlack}) {
    const Fitted fitted = Fit(photo, 600, 600, 2200, 3000, 252.28, 360, kind);
    // The margins add up to 248, so grey gives 248 and black 7.
    const uint8_t v = static_cast<uint8_t>((132 + 116) % 256);
    const uint8_t expected = kind == PixelKind::kBlack ? static_cast<uint8_t>(255 - v) : v;
    EXPECT_EQ(PixelAt(fitted, 0, 0), (std::array<uint8_t, 3>{expected, expected, expected}));
  }
}

TEST(PageFit, ShortInputAndARefusingSinkEndThePage) {
  const Paper& a6 = *FindPaper("A6");
  // Only 200 lines arrive: the page still has every row, white below them.
  const Fitted fitted = Fit(a6, 300, 300, 1240, 1748, 297.64, 419.53, PixelKind::kRgb, 200);
  EXPECT_EQ(PixelAt(fitted, 0, 200 - 58), SourceAt(-1, 0));
  EXPECT_EQ(PixelAt(fitted, 0, 199 - 58), SourceAt(66, 199));

  int nRows = 0;
  PageFitter fitter(10, 10, {0, 1, 1}, {0, 1, 1}, 10, 10, PixelKind::kGray, [&](const uint8_t*, size_t) {
    return ++nRows < 3;
  });
  const std::vector<uint8_t> line(10, 0);
  bool bOk = true;
  // PutLine stands before bOk in the condition so that all ten lines are still fed after the
  // refusal; the count of 3 below then proves that the sink was not called again.
  for (int y = 0; y < 10; ++y) bOk = fitter.PutLine(line.data()) && bOk;
  EXPECT_FALSE(bOk);
  EXPECT_FALSE(fitter.Finish());
  EXPECT_EQ(nRows, 3);
  EXPECT_EQ(fitter.Header(), "P6\n10 10\n255\n");
}

}  // namespace
}  // namespace ztk::jobhost
