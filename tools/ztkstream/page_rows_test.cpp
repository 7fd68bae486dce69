// The decoder against the filter's band pipeline: pages of numbered plane
// lines, sent in every swath configuration (the fallbacks included), mirrored
// and in reverse, must come back from the stream as the page they were,
// every line in its own row.
#include <gtest/gtest.h>

#include "band/test_pages.h"
#include "command/commands.h"
#include "plane_image.h"
#include "stream_decoder.h"

namespace ztk {
namespace {

using testing::Bytes;

void CheckPageRows(uint16_t wModeCode, uint8_t nPrintControl, uint32_t dwPrintFlags, int32_t nLines) {
  SCOPED_TRACE(::testing::Message() << std::hex << "mode " << wModeCode << " control " << int{nPrintControl}
                                    << " flags " << dwPrintFlags << std::dec << " lines " << nLines);
  testing::Page page(wModeCode, nPrintControl, dwPrintFlags, nLines);
  page.context.nPaperSize = 9;
  page.context.nBaseDpi = 600;
  testing::RedirectedOutput output;
  SendJobStart(&page.context);
  SendPageHeader(&page.context);
  // Run returns the raster body apart from the redirected output, so the stream is pieced together
  // in order: job start and page header, body, form feed, job end.
  Bytes stream = output.Take();
  const Bytes body = page.Run();
  stream.insert(stream.end(), body.begin(), body.end());
  stream.push_back(0x0C);
  SendJobEnd(&page.context);
  const Bytes tail = output.Take();
  stream.insert(stream.end(), tail.begin(), tail.end());

  const DecodeResult result = DecodeStream(stream);
  ASSERT_FALSE(result.error) << FormatError(*result.error);
  ASSERT_EQ(result.job.aPages.size(), 1u);
  const uint16_t wClass = wModeCode & 0x0F00;
  // These two classes show each plane line in 2 or 5 neighbouring rows. The mask drops the top
  // digit, so 0x3600 counts as 0x600.
  const uint32_t nReps = wClass == 0x600 ? 2 : wClass == 0x700 ? 5 : 1;
  const uint32_t k = static_cast<uint32_t>(testing::PlaneLinesPerRasterLine(wModeCode));
  const uint32_t nRows = static_cast<uint32_t>(nLines) * k * nReps;
  PagePlacement placement;
  // Flag value 2 means mirrored and bottom line first, 1 only mirrored.
  placement.bMirrored = (dwPrintFlags & 3) == 1 || (dwPrintFlags & 3) == 2;
  placement.bReversed = (dwPrintFlags & 2) != 0;
  placement.nLines = nRows;
  const PlaneImage image = PlacePageRows(result.job.aPages[0], placement);
  EXPECT_EQ(image.nStrays, 0u);
  EXPECT_EQ(image.nCollisions, 0u);
  // The loop below indexes the planes by this count, so a mismatch ends the check here.
  ASSERT_EQ(image.nRows, nRows);
  for (uint32_t nRow = 0; nRow < nRows; ++nRow) {
    // The row's place in sending order, and the plane line it shows.
    const uint32_t nSent = placement.bReversed ? nRows - 1 - nRow : nRow;
    const uint32_t nArrival = nSent / nReps;
    const uint32_t nRaster = placement.bReversed ? static_cast<uint32_t>(nLines) - 1 - nArrival / k : nArrival / k;
    const uint32_t nLine = nRaster * k + nArrival % k;
    for (uint32_t p = image.bBlackOnly ? 3 : 0; p < 4; ++p) {
      const Bytes row(image.aPlanes[p].begin() + nRow * image.nLineBytes,
                      image.aPlanes[p].begin() + (nRow + 1) * image.nLineBytes);
      ASSERT_EQ(testing::ReadCode(row, false), (nLine + 1) * 4 + p) << "row " << nRow << " plane " << p;
    }
  }
}

TEST(PageRows, EveryConfigurationComesBackAsThePage) {
  const uint16_t modes[] = {0x0107, 0x1106, 0x2205, 0x0300, 0x3300, 0x2310, 0x2500, 0x2508,
                            0x2510, 0x0600, 0x3600, 0x2700, 0x1700};
  for (uint16_t wModeCode : modes) {
    for (uint8_t nControl : {uint8_t{0}, uint8_t{4}, uint8_t{0x10}}) {
      for (uint32_t dwFlags : {0u, 1u, 2u}) {
        for (int32_t nLines : {3, 50, 131}) {
          CheckPageRows(wModeCode, nControl, dwFlags, nLines);
          // A failed ASSERT only leaves CheckPageRows, so the sweep tests for it here to stop at
          // the first bad configuration.
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ztk
