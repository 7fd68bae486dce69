// Print preview: each page of a decoded job as an sRGB image of the paper at
// a chosen resolution. Raster pages are rendered from their dots with the
// print model; JPEG pages are the decoded image. Either is placed on the
// paper at the page's margins.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "plane_image.h"
#include "print_model.h"
#include "stream_decoder.h"

namespace ztk {

struct PreviewImage {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  std::vector<uint8_t> aRgb;  // nWidth × nHeight × 3
};

// Dots per inch across of the R command's first byte, and lines per inch
// of its second.
uint32_t HorizontalDpi(uint8_t nByte);
uint32_t VerticalDpi(uint8_t nByte);

// The halftone's dot positions in one 600-dpi cell: one up to 600 dpi, 2 x 2
// in the 1200-dpi classes (1 x 2 for 1200 x 1200 dpi on glossy media, 600
// dots across); the masked passes of 1200 x 2400 and 1200 x 6000 dpi share
// out the dots of a position, they add none.
uint32_t DotPositionsPerCell(const PageHeader& header);

// The ink amount (10-bit scale) each dot code lays down, and the amount F that
// covers a dot position's area (a whole 600-dpi cell up to 600 dpi), for the
// page's resolution, medium and dot form.
struct DotAmounts {
  std::array<uint16_t, 4> aAmount{};  // by code 0..3
  uint16_t nFullCell = 1023;
};
DotAmounts DotAmountsOf(const PageHeader& header, uint8_t nBitsPerDot);

// The paper in 600-dpi dots: its size (0 when the page names no known size)
// and where the page's content starts on it, for content of the given size.
struct PaperPlacement {
  uint32_t nPaperWidth = 0;
  uint32_t nPaperHeight = 0;
  int32_t nLeft = 0;
  int32_t nTop = 0;
};
PaperPlacement PlaceOnPaper(const PageHeader& header, uint32_t nContentWidth, uint32_t nContentHeight);

// The sheet of a raster page in the print model, row by row from the top:
// for each output pixel the Yule-Nielsen sums of the medium's ink set
// averaged over the pixel's area (AreaToXyz and AreaToSrgb give its colour).
// Returns the sheet's size in output pixels and its ink set.
struct AreaImage {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  InkSet nInkSet = InkSet::kPlain;
};
using AreaRowVisit = std::function<void(uint32_t nY, std::span<const std::array<double, 3>> aRow)>;
AreaImage RenderRasterAreas(const DecodedPage& page, uint32_t nDpi, const AreaRowVisit& visit);

PreviewImage RenderRasterPage(const DecodedPage& page, uint32_t nDpi);
// False with sError set when the page's JPEG image cannot be decoded.
bool RenderJpegPage(const DecodedPage& page, uint32_t nDpi, PreviewImage& image, std::string& sError);

// An 8-bit RGB PNG file.
bool WritePng(const std::string& sPath, const PreviewImage& image, std::string& sError);

// The sheet turned by 180 degrees: a page printed in reverse (last line
// first, every line mirrored) then reads the right way up, as it lies on
// the paper.
void TurnOver(PreviewImage& image);

// DIR/page-N.png for every page the decoder saw to its end, turned over when
// the job was printed in reverse (which the stream does not record); false
// (with the reason on standard error) when one could not be written.
bool WritePreviews(const DecodedJob& job, const std::string& sDir, uint32_t nDpi, bool bReversed);

}  // namespace ztk
