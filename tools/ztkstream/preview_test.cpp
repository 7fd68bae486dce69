// The print preview: the print model's colours, raster dots placed on the
// paper at their margins, and JPEG pages decoded onto the paper.
#include "preview.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include "print_model.h"

namespace ztk {
namespace {

using Rgb = std::array<uint8_t, 3>;

Rgb PixelAt(const PreviewImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.aRgb[(static_cast<size_t>(y) * image.nWidth + x) * 3];
  return {p[0], p[1], p[2]};
}

Rgb Solid(InkSet nInkSet, std::array<double, 4> aCoverage) {
  const PrintModel& model = PrintModelOf(nInkSet);
  return AreaToSrgb(model, MixCell(model, aCoverage));
}

TEST(PrintModel, PaperIsWhiteAndInksHaveTheirColours) {
  for (InkSet nSet : {InkSet::kPlain, InkSet::kCoated, InkSet::kGlossy}) {
    SCOPED_TRACE(static_cast<int>(nSet));
    EXPECT_EQ(Solid(nSet, {0, 0, 0, 0}), (Rgb{255, 255, 255}));
    const Rgb cyan = Solid(nSet, {1, 0, 0, 0});
    EXPECT_LT(cyan[0], 100);
    EXPECT_GT(cyan[2], 150);
    const Rgb yellow = Solid(nSet, {0, 0, 1, 0});
    EXPECT_GT(yellow[0], 200);
    EXPECT_LT(yellow[2], 100);
    const Rgb black = Solid(nSet, {0, 0, 0, 1});
    EXPECT_LT(black[1], 90);
    EXPECT_NEAR(black[0], black[2], 12);
  }
  // Glossy paper prints a deeper black than plain paper, and half cover
  // lies between paper and solid.
  EXPECT_LT(Solid(InkSet::kGlossy, {0, 0, 0, 1})[1], Solid(InkSet::kPlain, {0, 0, 0, 1})[1]);
  const uint8_t nHalf = Solid(InkSet::kPlain, {0, 0, 0, 0.5})[1];
  EXPECT_GT(nHalf, Solid(InkSet::kPlain, {0, 0, 0, 1})[1]);
  EXPECT_LT(nHalf, 255);
  EXPECT_EQ(InkSetOfMediaByte(0x00), InkSet::kPlain);
  EXPECT_EQ(InkSetOfMediaByte(0x01), InkSet::kCoated);
  EXPECT_EQ(InkSetOfMediaByte(0x07), InkSet::kGlossy);
}

TEST(Preview, DotAmountsFollowResolutionMediumAndDotForm) {
  PageHeader header;
  header.aResolution = {0x02, 0x02};
  EXPECT_EQ(DotAmountsOf(header, 1).aAmount[1], 1023);
  EXPECT_EQ(DotAmountsOf(header, 2).aAmount, (std::array<uint16_t, 4>{0, 447, 506, 1023}));
  EXPECT_EQ(DotAmountsOf(header, 2).nFullCell, 1023);
  header.aResolution = {0x03, 0x03};
  EXPECT_EQ(DotAmountsOf(header, 2).aAmount[3], 1536);
  EXPECT_EQ(DotAmountsOf(header, 2).nFullCell, 607);
  header.nMedia = 0x07;
  EXPECT_EQ(DotAmountsOf(header, 2).aAmount[1], 400);
  header.aResolution = {0x02, 0x03};
  EXPECT_EQ(DotAmountsOf(header, 2).aAmount[2], 411);
  // Dot positions of a 600-dpi cell: the masked passes of the finest line
  // pitches share out a position's dots.
  const struct {
    std::array<uint8_t, 2> aResolution;
    uint32_t nPositions;
  } kPositions[] = {{{0x02, 0x00}, 1}, {{0x02, 0x02}, 1}, {{0x02, 0x03}, 2},
                    {{0x03, 0x03}, 4}, {{0x03, 0x04}, 4}, {{0x03, 0x06}, 4}};
  for (const auto& c : kPositions) {
    header.aResolution = c.aResolution;
    EXPECT_EQ(DotPositionsPerCell(header), c.nPositions) << int(c.aResolution[1]);
  }
}

// A 600-dpi Letter page on plain paper whose only ink is one line of cyan
// dots, 16 dots wide, printed by nozzle row 0 of a swath sent 4000 units
// (100 cells) after the one that would print the page's first line.
DecodedPage CyanLinePage() {
  DecodedPage page;
  page.form = StreamForm::kRaster;
  page.header.aResolution = {0x02, 0x02};
  page.header.nDotMode = 0x10;
  page.header.nPaperSize = 0x00;
  page.header.nTop = 116;
  page.header.nLeft = 132;
  DecodedSwath swath;
  swath.nFeedPos = 94 * 160 + 4000;
  swath.nRows = 94;
  swath.nSlotsPerRow = 5;
  swath.nDotMode = 0x10;
  swath.aSlots.resize(94 * 5);
  swath.aSlots[0].aLine = {0xFF, 0xFF, 0x00, 0x00};
  page.aSwaths.push_back(swath);
  page.aEvents.push_back({PageEventKind::kFeed, 0, 94 * 160 + 4000});
  page.aEvents.push_back({PageEventKind::kSwath, 0, 0});
  page.nFeedTotal = 94 * 160 + 4000;
  page.nEndOffset = 1;
  return page;
}

TEST(Preview, RasterDotsLandAtTheirPlaceOnThePaper) {
  const PreviewImage image = RenderRasterPage(CyanLinePage(), 600);
  ASSERT_EQ(image.nWidth, 5100u);  // Letter, 8.5 x 11 inches
  ASSERT_EQ(image.nHeight, 6600u);
  // A dot of 600 lines per inch fills one cell row: 116 + 100.
  const Rgb kCyan = Solid(InkSet::kPlain, {1, 0, 0, 0});
  const Rgb kWhite = {255, 255, 255};
  EXPECT_EQ(PixelAt(image, 132, 216), kCyan);
  EXPECT_EQ(PixelAt(image, 147, 216), kCyan);
  EXPECT_EQ(PixelAt(image, 148, 216), kWhite);
  EXPECT_EQ(PixelAt(image, 131, 216), kWhite);
  EXPECT_EQ(PixelAt(image, 140, 215), kWhite);
  EXPECT_EQ(PixelAt(image, 140, 217), kWhite);

  // At 150 dpi a pixel holds 4 x 4 cells: one row of four is cyan.
  const PreviewImage small = RenderRasterPage(CyanLinePage(), 150);
  EXPECT_EQ(small.nWidth, 1275u);
  const Rgb quarter = PixelAt(small, 33, 54);
  EXPECT_EQ(PixelAt(small, 36, 54), quarter);
  EXPECT_GT(quarter[0], kCyan[0]);
  EXPECT_LT(quarter[0], 255);
  EXPECT_EQ(PixelAt(small, 37, 54), kWhite);
  EXPECT_EQ(PixelAt(small, 34, 53), kWhite);
}

// A 1200 x 1200 dpi page on plain paper whose first cell row (the page's
// lines 200 and 201, one per interleaved swath) holds two-bit cyan dots,
// two positions across and two down in every 600-dpi cell: cell 0 one dot
// of code 3, cell 1 four of code 1, cell 2 two of code 2, cell 3 none.
DecodedPage FineCyanPage() {
  DecodedPage page;
  page.header.aResolution = {0x03, 0x03};
  page.header.nDotMode = 0x31;
  page.header.nPaperSize = 0x00;
  page.header.nTop = 116;
  page.header.nLeft = 132;
  const uint32_t nFirst = 94 * 160 - 80 + 20 + 4000;  // line 200 of the interleaved page
  const std::array<std::vector<uint8_t>, 2> aLines = {{{0xC5, 0x80}, {0x05, 0x20}}};
  for (uint32_t i = 0; i < 2; ++i) {
    DecodedSwath swath;
    swath.nFeedPos = nFirst + 20 * i;
    swath.nRows = 94;
    swath.nSlotsPerRow = 5;
    swath.nDotMode = 0x31;
    swath.aSlots.resize(94 * 5);
    swath.aSlots[0].aLine = aLines[i];
    page.aSwaths.push_back(swath);
    page.aEvents.push_back({PageEventKind::kFeed, 0, i == 0 ? nFirst : 20});
    page.aEvents.push_back({PageEventKind::kSwath, 0, i});
  }
  page.nFeedTotal = nFirst + 20;
  page.nEndOffset = 1;
  return page;
}

// In the 1200-dpi classes an area's coverage is the mean amount of all its
// dot positions over F = 607, clipped only after averaging: one dot of code 3
// (1,536) covers a cell of four positions to 1536 / 2428, four dots of 731
// cover it once, not four times.
TEST(Preview, FineDotsRunTogetherOverTheirArea) {
  const PreviewImage image = RenderRasterPage(FineCyanPage(), 600);
  const auto Cyan = [](double fCoverage) { return Solid(InkSet::kPlain, {fCoverage, 0, 0, 0}); };
  EXPECT_EQ(PixelAt(image, 132, 216), Cyan(1536.0 / 2428.0));
  EXPECT_EQ(PixelAt(image, 133, 216), Cyan(1.0));
  EXPECT_EQ(PixelAt(image, 134, 216), Cyan(1584.0 / 2428.0));
  EXPECT_EQ(PixelAt(image, 135, 216), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 132, 217), (Rgb{255, 255, 255}));
  // At 300 dpi a pixel is 2 x 2 cells, 16 positions: the mean decides, not
  // the cells one by one.
  const PreviewImage coarse = RenderRasterPage(FineCyanPage(), 300);
  EXPECT_EQ(PixelAt(coarse, 66, 108), Cyan((1536.0 + 4 * 731.0) / (16 * 607.0)));
}

// A borderless page lies where its margins put it from the borderless origin,
// 25 dots left of and 45 above the paper's corner, however far down its ink
// begins: here one line of 64 cyan dots at the page's line 100.
TEST(Preview, BorderlessPagesOverhangThePaperAsPrinted) {
  DecodedPage page = CyanLinePage();
  page.header.nPaperSize = 0x18;  // Photo L, 89 x 127 mm
  page.header.nTop = page.header.nVert = page.header.nLeft = page.header.nHorz = 1;
  page.aSwaths[0].aSlots[0].aLine.assign(8, 0xFF);
  const PreviewImage image = RenderRasterPage(page, 600);
  EXPECT_EQ(image.nWidth, 2102u);
  const Rgb kCyan = Solid(InkSet::kPlain, {1, 0, 0, 0});
  EXPECT_EQ(PixelAt(image, 0, 56), kCyan);
  EXPECT_EQ(PixelAt(image, 39, 56), kCyan);
  EXPECT_EQ(PixelAt(image, 40, 56), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 20, 55), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 20, 57), (Rgb{255, 255, 255}));
}

// A JPEG image of the given size in one colour.
std::vector<uint8_t> EncodeJpeg(uint32_t nWidth, uint32_t nHeight, Rgb colour) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* pOut = nullptr;
  unsigned long nSize = 0;
  jpeg_mem_dest(&info, &pOut, &nSize);
  info.image_width = nWidth;
  info.image_height = nHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> aRow;
  for (uint32_t x = 0; x < nWidth; ++x) aRow.insert(aRow.end(), colour.begin(), colour.end());
  while (info.next_scanline < nHeight) {
    JSAMPROW pRow = aRow.data();
    jpeg_write_scanlines(&info, &pRow, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> aJpeg(pOut, pOut + nSize);
  free(pOut);
  return aJpeg;
}

TEST(Preview, JpegPagesAreDecodedOntoThePaper) {
  DecodedPage page;
  page.form = StreamForm::kJpeg;
  page.header.nPaperSize = 0x01;  // A4
  page.header.nTop = 116;
  page.header.nLeft = 132;
  page.header.aJpegResolution = {0x00, 0x00};  // 150 pixels per inch
  page.aJpeg = EncodeJpeg(40, 20, {200, 30, 30});
  PreviewImage image;
  std::string sError;
  ASSERT_TRUE(RenderJpegPage(page, 150, image, sError)) << sError;
  EXPECT_EQ(image.nWidth, 1241u);  // 210 x 297 mm
  EXPECT_EQ(image.nHeight, 1754u);
  const Rgb inside = PixelAt(image, 33 + 20, 29 + 10);
  EXPECT_NEAR(inside[0], 200, 4);
  EXPECT_NEAR(inside[1], 30, 4);
  EXPECT_EQ(PixelAt(image, 33 + 45, 29 + 10), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 33 + 20, 29 + 25), (Rgb{255, 255, 255}));

  page.aJpeg.resize(page.aJpeg.size() / 2);
  page.aJpeg[2] = 0x00;  // no longer a marker
  EXPECT_FALSE(RenderJpegPage(page, 150, image, sError));
  EXPECT_FALSE(sError.empty());
}

}  // namespace
}  // namespace ztk
