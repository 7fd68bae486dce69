#include "preview.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include <jpeglib.h>
#include <png.h>

#include "print_model.h"

namespace ztk {
namespace {

constexpr uint32_t kCellsPerInch = 600;
constexpr uint32_t kUnitsPerCell = 40;  // paper positions are in 1/24000 inch
// A borderless page overhangs each side of its paper by these many cells;
// its margins are sent as 1.
constexpr int32_t kBorderlessOverhangX = 24;
constexpr int32_t kBorderlessOverhangY = 44;
constexpr int32_t kBorderlessMargin = 1;
// The halftone places dots at most 1,200 lines per inch; the finer line
// pitches of 1200 x 2400 and 1200 x 6000 dpi print each of its lines in two
// or five passes, every dot in one of them.
constexpr uint32_t kFinestHalftoneLines = 1200;

constexpr uint32_t Mm(uint32_t nMm) { return (nMm * 6000 + 127) / 254; }
constexpr uint32_t Inch1000(uint32_t nMilliInch) { return nMilliInch * 600 / 1000; }

struct PaperSize {
  uint8_t nByte;  // of the s command
  uint32_t nWidth;
  uint32_t nHeight;
};
// The physical sizes of the papers the s command names, in 600-dpi dots.
constexpr std::array<PaperSize, 22> kPaperSizes = {{
    {0x00, Inch1000(8500), Inch1000(11000)}, {0x01, Mm(210), Mm(297)},  {0x02, Inch1000(8500), Inch1000(14000)},
    {0x03, Inch1000(7250), Inch1000(10500)}, {0x04, Mm(182), Mm(257)},  {0x05, Mm(176), Mm(250)},
    {0x06, Mm(162), Mm(229)},                {0x07, Mm(148), Mm(210)},  {0x0A, Mm(110), Mm(220)},
    {0x0B, Mm(105), Mm(148)},                {0x0C, Inch1000(4125), Inch1000(9500)},
    {0x0D, Inch1000(3875), Inch1000(7500)},  {0x10, Inch1000(5500), Inch1000(8500)},
    {0x11, Mm(100), Mm(148)},                {0x13, Inch1000(5000), Inch1000(8000)},
    {0x14, Inch1000(4000), Inch1000(6000)},  {0x15, Mm(105), Mm(235)},  {0x16, Mm(120), Mm(235)},
    {0x18, Mm(89), Mm(127)},                 {0x19, Mm(127), Mm(178)},  {0x1A, Mm(200), Mm(148)},
    {0x0E, 0, 0},
}};

}  // namespace

// Horizontal dots per inch of the R command's first byte.
uint32_t HorizontalDpi(uint8_t nByte) {
  switch (nByte) {
    case 0x03: return 1200;
    case 0x11: return 450;  // 150-dpi black-only pixels, three dots each
    default: return 600;
  }
}

// Vertical lines per inch of the R command's second byte.
uint32_t VerticalDpi(uint8_t nByte) {
  switch (nByte) {
    case 0x00: return 150;
    case 0x01: return 300;
    case 0x03: return 1200;
    case 0x04: return 2400;
    case 0x06: return 6000;
    default: return 600;
  }
}

namespace {

bool IsFineClass(const PageHeader& header) { return header.aResolution[1] >= 0x03; }

// Is the medium one of the coated or glossy ones that the finest modes
// diffuse with their own parameters?
bool IsAdjustedMedium(uint8_t nMediaByte) {
  return nMediaByte == 0x01 || nMediaByte == 0x02 || nMediaByte == 0x05 || nMediaByte == 0x07;
}

// Output pixel columns (or rows) of a span of 600-dpi cells.
uint32_t Scaled(uint32_t nCells, uint32_t nDpi) { return (nCells * nDpi + kCellsPerInch - 1) / kCellsPerInch; }

// What the cells of one output pixel add up to: the Yule-Nielsen sums of
// cells mixed one by one (up to 600 dpi), or the ink amounts of every dot
// position (the 1200-dpi classes); and the number of cells.
struct PixelSum {
  std::array<double, 3> aMixed{};
  std::array<uint64_t, 4> aAmount{};
  uint32_t nCells = 0;
};

}  // namespace

uint32_t DotPositionsPerCell(const PageHeader& header) {
  const uint32_t nLines = std::min<uint32_t>(VerticalDpi(header.aResolution[1]), kFinestHalftoneLines);
  return std::max<uint32_t>(1, HorizontalDpi(header.aResolution[0]) * nLines / (kCellsPerInch * kCellsPerInch));
}

DotAmounts DotAmountsOf(const PageHeader& header, uint8_t nBitsPerDot) {
  DotAmounts amounts;
  amounts.nFullCell = IsFineClass(header) ? 607 : 1023;
  if (nBitsPerDot == 1) {
    amounts.aAmount = {0, 1023, 1023, 1023};
  } else if (!IsFineClass(header)) {
    amounts.aAmount = {0, 447, 506, 1023};
  } else if (header.aResolution == std::array<uint8_t, 2>{0x02, 0x03}) {
    amounts.aAmount = {0, 362, 411, 1023};  // 1200 x 1200 on glossy media, 600 dots across
  } else if (IsAdjustedMedium(header.nMedia)) {
    amounts.aAmount = {0, 400, 780, 1536};
  } else {
    amounts.aAmount = {0, 731, 792, 1536};
  }
  return amounts;
}

PaperPlacement PlaceOnPaper(const PageHeader& header, uint32_t nContentWidth, uint32_t nContentHeight) {
  PaperPlacement place;
  for (const PaperSize& size : kPaperSizes) {
    if (size.nByte == header.nPaperSize) {
      place.nPaperWidth = size.nWidth;
      place.nPaperHeight = size.nHeight;
    }
  }
  if (header.bCustomWidth) place.nPaperWidth = header.nCustomWidth * kCellsPerInch / 90;
  // Margins below 20 dots mean a borderless page. Its first dot goes where
  // the margins put it from the borderless origin, which lies outside the
  // paper's corner by the overhang the borderless page sizes have (48 dots
  // wider and 88 taller than their paper), whatever part of the page holds
  // ink. A mirrored line starts with fill dots, which its left margin takes
  // back.
  const bool bBorderless = header.nTop < 20;
  const int32_t nOverhangX = bBorderless ? kBorderlessOverhangX + kBorderlessMargin : 0;
  const int32_t nOverhangY = bBorderless ? kBorderlessOverhangY + kBorderlessMargin : 0;
  if (place.nPaperWidth == 0) {
    place.nPaperWidth = static_cast<uint32_t>(std::max<int64_t>(
        1, int64_t{nContentWidth} + (bBorderless ? -2 * kBorderlessOverhangX : 2 * int64_t{header.nLeft})));
  }
  if (place.nPaperHeight == 0) {
    place.nPaperHeight = static_cast<uint32_t>(std::max<int64_t>(
        1, int64_t{nContentHeight} + (bBorderless ? -2 * kBorderlessOverhangY : 2 * int64_t{header.nTop})));
  }
  place.nLeft = header.nLeft - nOverhangX;
  place.nTop = header.nTop - nOverhangY;
  return place;
}

AreaImage RenderRasterAreas(const DecodedPage& page, uint32_t nDpi, const AreaRowVisit& visit) {
  // The page's rows as they were sent, row 0 its first line, which prints at
  // the top margin.
  const PlaneImage planes = PlacePageRows(page, PagePlacement{});
  const PageHeader& header = page.header;
  const uint32_t nHorizontalDpi = HorizontalDpi(header.aResolution[0]);
  const uint32_t nVerticalDpi = VerticalDpi(header.aResolution[1]);
  const uint32_t nDotsPerByte = 8u / planes.nBitsPerDot;
  const uint32_t nDots = planes.nLineBytes * nDotsPerByte;
  const uint32_t nDotUnits = 24000 / nVerticalDpi;  // a dot's height in paper units
  const uint32_t nRowUnits = planes.nRowUnits;
  const DotAmounts amounts = DotAmountsOf(header, planes.nBitsPerDot);
  // In the 1200-dpi classes ink runs together over neighbouring positions:
  // an area's coverage is the mean amount of all its dot positions over the
  // full-cover amount, clipped only after averaging, and the inks mix as
  // independent dots of those coverages. Coarser dots are mixed cell by cell.
  const bool bSpread = IsFineClass(header);
  const uint32_t nPositionsPerCell = DotPositionsPerCell(header);

  // Cells each plane row covers, relative to the top of the page's content:
  // a dot at 600 lines per inch or finer falls in one cell, a coarser one
  // fills every cell of its height.
  std::vector<std::pair<uint32_t, uint32_t>> aRowCells(planes.nRows);
  uint32_t nContentHeight = 0;
  for (uint32_t r = 0; r < planes.nRows; ++r) {
    const uint32_t nPos = r * nRowUnits;
    const uint32_t nFirst = nPos / kUnitsPerCell;
    const uint32_t nLast = nDotUnits > kUnitsPerCell ? (nPos + nDotUnits - 1) / kUnitsPerCell : nFirst;
    aRowCells[r] = {nFirst, nLast};
    nContentHeight = std::max(nContentHeight, nLast + 1);
  }
  const uint32_t nContentWidth = (nDots * kCellsPerInch + nHorizontalDpi - 1) / nHorizontalDpi;
  const PaperPlacement place = PlaceOnPaper(header, nContentWidth, nContentHeight);

  AreaImage image;
  image.nInkSet = InkSetOfMediaByte(header.nMedia);
  image.nWidth = Scaled(place.nPaperWidth, nDpi);
  image.nHeight = Scaled(place.nPaperHeight, nDpi);
  const PrintModel& model = PrintModelOf(image.nInkSet);
  const std::array<double, 3> aPaper = MixCell(model, {0, 0, 0, 0});
  const std::vector<std::array<double, 3>> aPaperRow(image.nWidth, aPaper);
  std::vector<std::array<double, 3>> aRow(image.nWidth);

  std::array<std::vector<uint32_t>, 4> aCellAmounts;
  for (auto& row : aCellAmounts) row.assign(nContentWidth, 0);
  std::unordered_map<uint64_t, std::array<double, 3>> mixed;
  std::vector<uint32_t> aCellsPerPixel(image.nWidth, 0);  // cells of one cell row in each output column
  for (uint32_t nCellX = 0; nCellX < place.nPaperWidth; ++nCellX) {
    const uint32_t nOutX = nCellX * nDpi / kCellsPerInch;
    if (nOutX < image.nWidth) ++aCellsPerPixel[nOutX];
  }
  std::vector<PixelSum> aSum;
  uint32_t nRowStart = 0;
  for (uint32_t nOutY = 0; nOutY < image.nHeight; ++nOutY) {
    aSum.assign(image.nWidth, PixelSum{});
    const uint32_t nCellY0 = nOutY * kCellsPerInch / nDpi;
    const uint32_t nCellY1 = std::min(place.nPaperHeight, (nOutY + 1) * kCellsPerInch / nDpi);
    bool bInk = false;
    for (uint32_t nCellY = nCellY0; nCellY < nCellY1; ++nCellY) {
      const int64_t nContentY = static_cast<int64_t>(nCellY) - place.nTop;
      for (auto& row : aCellAmounts) std::fill(row.begin(), row.end(), 0);
      bool bRowInk = false;
      if (nContentY >= 0) {
        while (nRowStart < planes.nRows && aRowCells[nRowStart].second < nContentY) ++nRowStart;
        for (uint32_t r = nRowStart; r < planes.nRows && aRowCells[r].first <= nContentY; ++r) {
          if (aRowCells[r].second < nContentY) continue;
          for (size_t p = 0; p < 4; ++p) {
            const uint8_t* pRow = &planes.aPlanes[p][static_cast<size_t>(r) * planes.nLineBytes];
            for (uint32_t d = 0; d < nDots; ++d) {
              const uint8_t nByte = pRow[d / nDotsPerByte];
              if (nByte == 0) {
                d += nDotsPerByte - 1 - d % nDotsPerByte;
                continue;
              }
              const uint32_t nShift = 8 - planes.nBitsPerDot * (d % nDotsPerByte + 1);
              const uint32_t nCode = (nByte >> nShift) & ((1u << planes.nBitsPerDot) - 1);
              if (nCode == 0) continue;
              const uint32_t nX0 = d * kCellsPerInch / nHorizontalDpi;
              const uint32_t nX1 = std::max(nX0 + 1, (d + 1) * kCellsPerInch / nHorizontalDpi);
              for (uint32_t x = nX0; x < nX1 && x < nContentWidth; ++x) aCellAmounts[p][x] += amounts.aAmount[nCode];
              bRowInk = true;
            }
          }
        }
      }
      bInk = bInk || bRowInk;
      if (!bRowInk) {
        // A row of bare paper: every output pixel gets its cells' share.
        for (uint32_t x = 0; x < image.nWidth; ++x) {
          for (size_t c = 0; c < 3; ++c) aSum[x].aMixed[c] += aPaper[c] * aCellsPerPixel[x];
          aSum[x].nCells += aCellsPerPixel[x];
        }
        continue;
      }
      for (uint32_t nCellX = 0; nCellX < place.nPaperWidth; ++nCellX) {
        const uint32_t nOutX = nCellX * nDpi / kCellsPerInch;
        if (nOutX >= image.nWidth) break;
        PixelSum& sum = aSum[nOutX];
        ++sum.nCells;
        const int64_t nContentX = static_cast<int64_t>(nCellX) - place.nLeft;
        const bool bContent = nContentX >= 0 && nContentX < nContentWidth;
        if (bSpread) {
          for (size_t p = 0; bContent && p < 4; ++p) sum.aAmount[p] += aCellAmounts[p][static_cast<size_t>(nContentX)];
          continue;
        }
        uint64_t nKey = 0;
        for (size_t p = 0; bContent && p < 4; ++p) {
          nKey |= static_cast<uint64_t>(std::min<uint32_t>(aCellAmounts[p][static_cast<size_t>(nContentX)],
                                                           amounts.nFullCell))
                  << (16 * p);
        }
        std::array<double, 3> aCell = aPaper;
        if (nKey != 0) {
          auto it = mixed.find(nKey);
          if (it == mixed.end()) {
            std::array<double, 4> aCoverage{};
            for (size_t p = 0; p < 4; ++p) {
              aCoverage[p] = static_cast<double>((nKey >> (16 * p)) & 0xFFFF) / amounts.nFullCell;
            }
            it = mixed.emplace(nKey, MixCell(model, aCoverage)).first;
          }
          aCell = it->second;
        }
        for (size_t c = 0; c < 3; ++c) sum.aMixed[c] += aCell[c];
      }
    }
    if (!bInk) {
      visit(nOutY, aPaperRow);
      continue;
    }
    for (uint32_t x = 0; x < image.nWidth; ++x) {
      const PixelSum& sum = aSum[x];
      std::array<double, 3>& aMean = aRow[x];
      aMean = aPaper;
      if (sum.nCells == 0) continue;
      if (bSpread) {
        std::array<double, 4> aCoverage{};
        const double fFull = static_cast<double>(sum.nCells) * nPositionsPerCell * amounts.nFullCell;
        for (size_t p = 0; p < 4; ++p) aCoverage[p] = std::min(1.0, static_cast<double>(sum.aAmount[p]) / fFull);
        aMean = MixCell(model, aCoverage);
      } else {
        for (size_t c = 0; c < 3; ++c) aMean[c] = sum.aMixed[c] / sum.nCells;
      }
    }
    visit(nOutY, aRow);
  }
  return image;
}

PreviewImage RenderRasterPage(const DecodedPage& page, uint32_t nDpi) {
  PreviewImage image;
  const PrintModel* pModel = nullptr;
  std::array<double, 3> aPaper{};
  const AreaImage areas = RenderRasterAreas(page, nDpi, [&](uint32_t nY, std::span<const std::array<double, 3>> aRow) {
    if (pModel == nullptr) {
      // Most of a sheet is bare paper, which prints as white.
      image.aRgb.assign(aRow.size() * 3 * (nY + 1), 255);
      pModel = &PrintModelOf(InkSetOfMediaByte(page.header.nMedia));
      aPaper = MixCell(*pModel, {0, 0, 0, 0});
    }
    image.aRgb.resize(aRow.size() * 3 * (nY + 1), 255);
    uint8_t* pOut = &image.aRgb[aRow.size() * 3 * nY];
    for (size_t x = 0; x < aRow.size(); ++x) {
      if (aRow[x] == aPaper) continue;
      const std::array<uint8_t, 3> rgb = AreaToSrgb(*pModel, aRow[x]);
      std::copy(rgb.begin(), rgb.end(), pOut + 3 * x);
    }
  });
  image.nWidth = areas.nWidth;
  image.nHeight = areas.nHeight;
  return image;
}

namespace {

struct JpegErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char szMessage[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr pInfo) {
  auto* pError = reinterpret_cast<JpegErrorExit*>(pInfo->err);
  (*pInfo->err->format_message)(pInfo, pError->szMessage);
  std::longjmp(pError->jump, 1);
}

// Decodes the page's JPEG image into RGB rows. Kept apart from anything with
// a destructor, since a decoding error leaves by longjmp.
bool DecodeJpeg(const std::vector<uint8_t>& aJpeg, std::vector<uint8_t>& aRgb, uint32_t& nWidth,
                uint32_t& nHeight, std::string& sError) {
  jpeg_decompress_struct info{};
  JpegErrorExit error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    sError = error.szMessage;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, aJpeg.data(), static_cast<unsigned long>(aJpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  nWidth = info.output_width;
  nHeight = info.output_height;
  aRgb.resize(static_cast<size_t>(nWidth) * nHeight * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW pRow = &aRgb[static_cast<size_t>(info.output_scanline) * nWidth * 3];
    jpeg_read_scanlines(&info, &pRow, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Pixels per inch of the JPEG image, from the q command.
uint32_t JpegDpi(const PageHeader& header) {
  switch (header.aJpegResolution[0]) {
    case 0x00: return 150;
    case 0x01: return 300;
    default: return 600;
  }
}

}  // namespace

bool RenderJpegPage(const DecodedPage& page, uint32_t nDpi, PreviewImage& image, std::string& sError) {
  std::vector<uint8_t> aRgb;
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  if (!DecodeJpeg(page.aJpeg, aRgb, nWidth, nHeight, sError)) return false;
  const uint32_t nPixelCells = kCellsPerInch / JpegDpi(page.header);
  const PaperPlacement place = PlaceOnPaper(page.header, nWidth * nPixelCells, nHeight * nPixelCells);
  image.nWidth = Scaled(place.nPaperWidth, nDpi);
  image.nHeight = Scaled(place.nPaperHeight, nDpi);
  image.aRgb.assign(static_cast<size_t>(image.nWidth) * image.nHeight * 3, 255);
  // Each output pixel is the mean of the image pixels whose centres it covers.
  for (uint32_t y = 0; y < image.nHeight; ++y) {
    const int64_t nCellY0 = static_cast<int64_t>(y) * kCellsPerInch / nDpi - place.nTop;
    const int64_t nCellY1 = static_cast<int64_t>(y + 1) * kCellsPerInch / nDpi - place.nTop;
    for (uint32_t x = 0; x < image.nWidth; ++x) {
      const int64_t nCellX0 = static_cast<int64_t>(x) * kCellsPerInch / nDpi - place.nLeft;
      const int64_t nCellX1 = static_cast<int64_t>(x + 1) * kCellsPerInch / nDpi - place.nLeft;
      std::array<uint32_t, 3> aSum{};
      uint32_t nCount = 0;
      for (int64_t py = std::max<int64_t>(0, nCellY0 / nPixelCells); py < nHeight && py * nPixelCells < nCellY1; ++py) {
        if (py * nPixelCells + nPixelCells / 2 < nCellY0) continue;
        for (int64_t px = std::max<int64_t>(0, nCellX0 / nPixelCells); px < nWidth && px * nPixelCells < nCellX1;
             ++px) {
          if (px * nPixelCells + nPixelCells / 2 < nCellX0) continue;
          const uint8_t* pPixel = &aRgb[(static_cast<size_t>(py) * nWidth + static_cast<size_t>(px)) * 3];
          for (size_t c = 0; c < 3; ++c) aSum[c] += pPixel[c];
          ++nCount;
        }
      }
      if (nCount == 0) continue;
      uint8_t* pOut = &image.aRgb[(static_cast<size_t>(y) * image.nWidth + x) * 3];
      for (size_t c = 0; c < 3; ++c) pOut[c] = static_cast<uint8_t>((aSum[c] + nCount / 2) / nCount);
    }
  }
  return true;
}

bool WritePng(const std::string& sPath, const PreviewImage& image, std::string& sError) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(sPath.c_str(), "wb"), std::fclose);
  if (!pFile) {
    sError = "cannot write " + sPath;
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.nWidth;
  png.height = image.nHeight;
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_stdio(&png, pFile.get(), 0, image.aRgb.data(), 0, nullptr) == 0) {
    sError = sPath + ": " + png.message;
    return false;
  }
  return true;
}

void TurnOver(PreviewImage& image) {
  std::vector<uint8_t>& a = image.aRgb;
  const size_t nPixels = a.size() / 3;
  for (size_t i = 0; i < nPixels / 2; ++i) {
    std::swap_ranges(&a[3 * i], &a[3 * i] + 3, &a[3 * (nPixels - 1 - i)]);
  }
}

bool WritePreviews(const DecodedJob& job, const std::string& sDir, uint32_t nDpi, bool bReversed) {
  bool bOk = true;
  for (size_t i = 0; i < job.aPages.size(); ++i) {
    const DecodedPage& page = job.aPages[i];
    if (page.nEndOffset == 0) continue;  // cut short by a decoding error
    PreviewImage image;
    std::string sError;
    bool bPage = true;
    if (page.form == StreamForm::kJpeg) {
      bPage = RenderJpegPage(page, nDpi, image, sError);
    } else {
      image = RenderRasterPage(page, nDpi);
    }
    if (bPage && bReversed) TurnOver(image);
    bPage = bPage && WritePng(sDir + "/page-" + std::to_string(i + 1) + ".png", image, sError);
    if (!bPage) std::fprintf(stderr, "ztkdecode: page %zu: %s\n", i + 1, sError.c_str());
    bOk = bOk && bPage;
  }
  return bOk;
}

}  // namespace ztk
