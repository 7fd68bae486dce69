/*
 * Checks the paper table against the sheet sizes spelled out in the media names, then the lookups
 * and conversions on chosen values, and last the rules for what may enter a job's settings file.
 * The table test walks every paper, so a new entry is covered without a change here.
 */
#include "papers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "job_files.h"

namespace ztk::jobhost {
namespace {

// The sheet's size in 600-dpi dots, from the size its IPP name ends with.
std::pair<double, double> SheetDots(const std::string& sName) {
  // The size follows the last underscore, so in na_index-4x6_4x6in the first 4x6 is passed over;
  // strtod stops by itself at the x and at the unit.
  const size_t nSize = sName.rfind('_') + 1;
  const bool bInches = sName.ends_with("in");
  const double fWidth = std::strtod(sName.c_str() + nSize, nullptr);
  const double fHeight = std::strtod(sName.c_str() + sName.find('x', nSize) + 1, nullptr);
  const double fScale = bInches ? 600.0 : 600.0 / 25.4;
  return {fWidth * fScale, fHeight * fScale};
}

TEST(Papers, PrintableAreasLieOnTheirSheetsAndBorderlessOnesCoverThem) {
  for (const Paper& paper : Papers()) {
    SCOPED_TRACE(paper.pszKeyword);
    const auto [fWidth, fHeight] = SheetDots(paper.pszPwgName);
    if (paper.bBorderless) {
      // One dot of tolerance absorbs the conversion from millimetres: 210 mm are 4960.6 dots.
      EXPECT_GE(paper.nWidth, fWidth - 1);
      EXPECT_GE(paper.nHeight, fHeight - 1);
    } else {
      EXPECT_LE(paper.nLeft + paper.nWidth, fWidth + 1);
      EXPECT_LE(kTopMarginDots + paper.nHeight, fHeight + 1);
      // Comparing addresses shows that the name leads back to this very entry, so two bordered
      // papers may not share a media name.
      EXPECT_EQ(FindPaperForMedia(paper.pszPwgName, false), &paper);
    }
  }
}

TEST(Papers, BorderlessSheetsFindTheirVariantElseTheSheet) {
  EXPECT_STREQ(FindPaperForMedia("iso_a4_210x297mm", true)->pszKeyword, "QxA4_B");
  EXPECT_STREQ(FindPaperForMedia("iso_a5_148x210mm", true)->pszKeyword, "A5");
  EXPECT_EQ(FindPaperForMedia("iso_a3_297x420mm", false), nullptr);
  EXPECT_EQ(PaperInfoLine(*FindPaper("A4")), "A4:iso_a4_210x297mm\t4760\t6812\n");
  EXPECT_EQ(PagePixels(4900, PageDpiOf("150x150dpi")), 1225);
  EXPECT_EQ(PageDpiOf("1200x6000dpi"), 600);
}

TEST(JobFiles, OnlyPlainValuesGoIntoTheSettingsFile) {
  for (const char* pszGood : {"ON", "1200x1200dpi", "-128", "QxA4_B"}) EXPECT_TRUE(IsSettingValue(pszGood)) << pszGood;
  for (const char* pszBad : {"", "-", "ON\nCopies=99", "a=b", "../x", "A B"}) EXPECT_FALSE(IsSettingValue(pszBad)) << pszBad;
  JobDir dir;
  ASSERT_TRUE(dir.Create("ztk-test"));
  const std::string sPath = dir.Path();
  EXPECT_FALSE(dir.WriteJob({{"Media", "Plain\n[ZTK5910R]"}}, *FindPaper("A4")));
  dir.Release();
  // The second call must do no harm, and the folder must be gone afterwards.
  dir.Release();
  EXPECT_FALSE(std::filesystem::exists(sPath));
}

}  // namespace
}  // namespace ztk::jobhost
