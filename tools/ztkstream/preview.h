// Print preview: each page of a decoded job as an sRGB image of the paper at
// a chosen resolution. Raster pages are rendered from their dots with the
// print model; JPEG pages are the decoded image. Either is placed on the
// paper at the page's margins.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plane_image.h"
#include "stream_decoder.h"

namespace ztk {

struct PreviewImage {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  std::vector<uint8_t> aRgb;  // nWidth × nHeight × 3
};

// The ink amount (10-bit scale) each dot code lays down, and the amount that
// covers a whole 600-dpi cell, for the page's resolution, medium and dot form.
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

PreviewImage RenderRasterPage(const DecodedPage& page, uint32_t nDpi);
// False with sError set when the page's JPEG image cannot be decoded.
bool RenderJpegPage(const DecodedPage& page, uint32_t nDpi, PreviewImage& image, std::string& sError);

// An 8-bit RGB PNG file.
bool WritePng(const std::string& sPath, const PreviewImage& image, std::string& sError);

// DIR/page-N.png for every page the decoder saw to its end; false (with the
// reason on standard error) when one could not be written.
bool WritePreviews(const DecodedJob& job, const std::string& sDir, uint32_t nDpi);

}  // namespace ztk
