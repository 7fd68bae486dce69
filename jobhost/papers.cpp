/*
 * Keeps the printer's papers in one constant table and finds entries in it, by the filter's
 * keyword or by IPP media name. The pointers and the span handed out refer to that table, so they
 * stay valid while the program runs and can be compared by address. A keyword occurs once, but a
 * bordered sheet and its borderless variant share one media name, so a search by name needs the
 * borderless flag as well.
 */
#include "papers.h"

#include <array>
#include <string>

namespace ztk::jobhost {
namespace {

// Printable areas as in the printer's paper-information file; sheet names as
// IPP gives them. The rotated double postcard has no standard name of its
// width and height order, so it goes by a self-describing custom one.
constexpr std::array<Paper, 26> kPapers = {{
    {"A4", "iso_a4_210x297mm", 4760, 6812},
    {"QxA4_B", "iso_a4_210x297mm", 5008, 7104, 0, true},
    {"Letter", "na_letter_8.5x11in", 4900, 6396},
    {"QxLetter_B", "na_letter_8.5x11in", 5148, 6688, 0, true},
    {"Legal", "na_legal_8.5x14in", 4900, 8196},
    {"Executive", "na_executive_7.25x10.5in", 4150, 6096},
    {"B5", "jis_b5_182x257mm", 4100, 5868},
    {"A5", "iso_a5_148x210mm", 3296, 4756, 131},
    {"A6", "iso_a6_105x148mm", 2280, 3292},
    {"QxA6_B", "iso_a6_105x148mm", 2528, 3584, 0, true},
    {"PostC4x6", "na_index-4x6_4x6in", 2200, 3396},
    {"QxPostC4x6_B", "na_index-4x6_4x6in", 2448, 3688, 0, true},
    {"IndexC5x8", "na_index-5x8_5x8in", 2800, 4596},
    {"QxIndexC5x8_B", "na_index-5x8_5x8in", 3048, 4888, 0, true},
    {"PhotoL", "oe_photo-l_3.5x5in", 1904, 2796},
    {"QxPhotoL_B", "oe_photo-l_3.5x5in", 2152, 3088, 0, true},
    {"Photo2L", "na_5x7_5x7in", 2800, 4000},
    {"QxPhoto2L_B", "na_5x7_5x7in", 3048, 4292, 0, true},
    {"Postcard", "jpn_hagaki_100x148mm", 2162, 3292},
    {"QxHagaki_B", "jpn_hagaki_100x148mm", 2410, 3584, 0, true},
    {"DoublePostcardRotated", "custom_double-postcard_200x148mm", 4524, 3292, 131},
    {"EnvC5", "iso_c5_162x229mm", 3626, 5206},
    {"EnvDL", "iso_dl_110x220mm", 2398, 4992, 131},
    {"Env10", "na_number-10_4.125x9.5in", 2275, 5496},
    {"EnvMonarch", "na_monarch_3.875x7.5in", 2125, 4296},
    {"EnvYou4", "jpn_you4_105x235mm", 2280, 5348},
}};

}  // namespace

std::span<const Paper> Papers() { return kPapers; }

const Paper* FindPaper(std::string_view keyword) {
  for (const Paper& paper : kPapers) {
    if (keyword == paper.pszKeyword) return &paper;
  }
  return nullptr;
}

const Paper* FindPaperForMedia(std::string_view pwgName, bool bBorderless) {
  const Paper* pFound = nullptr;
  for (const Paper& paper : kPapers) {
    if (pwgName != paper.pszPwgName) continue;
    if (paper.bBorderless == bBorderless) return &paper;
    // Kept as the fallback for a borderless request: iso_a5_148x210mm has no such variant, so the
    // loop runs out and A5 is returned. A borderless entry is not offered for a bordered request.
    if (!paper.bBorderless) pFound = &paper;
  }
  return pFound;
}

std::string PaperInfoLine(const Paper& paper) {
  return std::string(paper.pszKeyword) + ":" + paper.pszPwgName + "\t" + std::to_string(paper.nWidth) + "\t" +
         std::to_string(paper.nHeight) + "\n";
}

int PageDpiOf(std::string_view resolution) {
  if (resolution == "150x150dpi") return 150;
  if (resolution == "300x300dpi") return 300;
  // Also the answer for a value not known here; the text is not checked.
  return 600;
}

// The fraction is cut off after multiplying: 2162 dots at 150 ppi are 324300 / 600 = 540.5,
// returned as 540.
int PagePixels(int nDots, int nPageDpi) { return nDots * nPageDpi / 600; }

}  // namespace ztk::jobhost
