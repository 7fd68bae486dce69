// The papers of the ZTK5910R as a spooler sees them: the sheet, its name in
// IPP, and the printable area the filter's pages cover.
//
// The printable area is given in 600-dpi dots, as in the paper-information
// file; it begins where the printer puts the page's first dot, 116 dots below
// the top edge and nLeft dots from the left edge. A borderless paper's area
// is larger than its sheet: the printer prints past the edges.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ztk::jobhost {

inline constexpr int kTopMarginDots = 116;

struct Paper {
  const char* pszKeyword;  // the filter's PaperType value
  const char* pszPwgName;  // IPP media name of the sheet
  int nWidth;              // printable area, 600-dpi dots
  int nHeight;
  int nLeft = 132;         // first dot from the left edge, 600-dpi dots
  bool bBorderless = false;
};

std::span<const Paper> Papers();
const Paper* FindPaper(std::string_view keyword);
// The paper printed on a sheet of that IPP name, the borderless variant when
// asked for and there is one.
const Paper* FindPaperForMedia(std::string_view pwgName, bool bBorderless);

// The line of the paper-information file for the paper.
std::string PaperInfoLine(const Paper& paper);

// Pixels per inch of the filter's pages for a RResolution value: the three
// 1200-dpi classes take 600-ppi pages.
int PageDpiOf(std::string_view resolution);
// Width and height of the filter's page in pixels at that page resolution.
int PagePixels(int nDots, int nPageDpi);

}  // namespace ztk::jobhost
