/*
 * Checks PlanJob through its results: the full settings of a plain job, a table of single changes
 * to that job, and the refusal of a paper that is not known. The table cases start from the same
 * Letter job and compare only the settings they name, plus page resolution and send count, so a
 * new default has to be added in just the first test.
 */
#include "job_options.h"

#include <gtest/gtest.h>

#include <map>

namespace ztk::printerapp {
namespace {

// Turning the list into a map would hide a repeated key, so each key is checked for a duplicate
// before it is stored.
std::map<std::string, std::string> SettingsOf(const JobPlan& plan) {
  std::map<std::string, std::string> settings;
  for (const auto& [sKey, sValue] : plan.settings) {
    EXPECT_FALSE(settings.contains(sKey)) << sKey << " twice";
    settings[sKey] = sValue;
  }
  return settings;
}

// The smallest job that plans successfully; the remaining fields keep the defaults of IppChoices,
// such as 600 dpi, mono and one collated copy.
IppChoices Letter() {
  IppChoices choices;
  choices.sMediaName = "na_letter_8.5x11in";
  choices.sMediaType = "stationery";
  return choices;
}

TEST(JobOptions, DefaultsAreThePrintersOwn) {
  std::string sError;
  const std::optional<JobPlan> plan = PlanJob(Letter(), sError);
  ASSERT_TRUE(plan) << sError;
  // Compares the whole map, so a setting that is added, dropped or renamed fails here even when no
  // table case mentions it.
  EXPECT_EQ(SettingsOf(*plan), (std::map<std::string, std::string>{
                                   {"Media", "Plain"},        {"RResolution", "600x600dpi"}, {"PaperType", "Letter"},
                                   {"ColorOrMono", "Mono"},   {"Copies", "1"},               {"Collate", "ON"},
                                   {"HalfTone", "Diffusion"}, {"ColorMatch", "Natural"},    {"JpegPrinting", "Recommended"},
                                   {"PaperThick", "Regular"}, {"SlowDrying", "OFF"},         {"BiDirPrint", "ON"},
                                   {"MirrorPrint", "False"},  {"ReversePrinting", "OFF"},    {"ColorEnhance", "OFF"},
                                   {"Brightness", "0"},       {"Contrast", "0"},             {"RedKey", "0"},
                                   {"GreenKey", "0"},         {"BlueKey", "0"}}));
  EXPECT_EQ(plan->nPageDpi, 600);
  EXPECT_EQ(plan->nSends, 1);
}

TEST(JobOptions, IppChoicesBecomeSettings) {
  struct Case {
    const char* pszName;
    IppChoices choices;
    // Lists only the settings a case is about. The page resolution and send count are checked in
    // every case, with 600 and 1 standing unless the case gives others.
    std::map<std::string, std::string> expected;
    int nPageDpi = 600;
    int nSends = 1;
  };
  // Applies one change to a fresh Letter job, so no case can affect another.
  auto with = [](auto change) {
    IppChoices choices = Letter();
    change(choices);
    return choices;
  };
  const std::vector<Case> cases = {
      {"borderless A4 on glossy paper in colour",
       with([](IppChoices& c) {
         c.sMediaName = "iso_a4_210x297mm";
         c.bBorderless = true;
         c.sMediaType = "photographic-glossy";
         c.bColor = true;
       }),
       {{"PaperType", "QxA4_B"}, {"Media", "QuorvexGlossy"}, {"ColorOrMono", "Color"}}},
      {"no borderless A5: the bordered sheet", with([](IppChoices& c) {
         // Asking for no borders on a size without such a sheet still plans, and falls back to the
         // bordered paper.
         c.sMediaName = "iso_a5_148x210mm";
         c.bBorderless = true;
       }),
       {{"PaperType", "A5"}}},
      {"draft", with([](IppChoices& c) { c.nResolution = 150; }), {{"RResolution", "150x150dpi"}}, 150},
      {"high", with([](IppChoices& c) { c.nResolution = 1200; }), {{"RResolution", "1200x1200dpi"}}, 600},
      {"a finer class by vendor choice",
       with([](IppChoices& c) { c.vendor = {{"ztk-resolution", "1200x6000dpi"}}; }),
       {{"RResolution", "1200x6000dpi"}}},
      {"photo asks for JPEG", with([](IppChoices& c) { c.bPhoto = true; }), {{"JpegPrinting", "SpeedPrior"}}},
      {"uncollated copies by the filter", with([](IppChoices& c) {
         c.nCopies = 3;
         c.bCollate = false;
       }),
       {{"Copies", "3"}, {"Collate", "OFF"}}},
      {"collated copies sent again", with([](IppChoices& c) { c.nCopies = 3; }), {{"Copies", "1"}, {"Collate", "ON"}}, 600,
       3},
      {"vendor values",
       with([](IppChoices& c) {
         // Takes both ends of the number range, -128 and 127, to show that the limits themselves
         // are accepted.
         c.vendor = {{"ztk-halftone", "dither"}, {"ztk-mirror", "true"}, {"ztk-brightness", "-128"},
                     {"ztk-blue-key", "127"},   {"ztk-color-matching", "vivid"}, {"ztk-slow-drying", "true"}};
       }),
       {{"HalfTone", "Dither"}, {"MirrorPrint", "True"}, {"Brightness", "-128"}, {"BlueKey", "127"},
        {"ColorMatch", "Vivid"}, {"SlowDrying", "ON"}}},
      {"values out of range keep the defaults",
       with([](IppChoices& c) {
         // Each value fails differently: 128 is one past the limit, "Dither" is the settings
         // spelling where the lower-case IPP keyword is needed, "5x" has trailing text, and
         // "9600dpi" is not a choice. The last falls back to "auto", which gives the 600 dpi class
         // from the job's own resolution.
         c.vendor = {{"ztk-brightness", "128"}, {"ztk-halftone", "Dither"}, {"ztk-contrast", "5x"},
                     {"ztk-resolution", "9600dpi"}};
       }),
       {{"Brightness", "0"}, {"HalfTone", "Diffusion"}, {"Contrast", "0"}, {"RResolution", "600x600dpi"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string sError;
    const std::optional<JobPlan> plan = PlanJob(c.choices, sError);
    ASSERT_TRUE(plan) << sError;
    const std::map<std::string, std::string> settings = SettingsOf(*plan);
    // Using at() makes a missing key throw and fail the test, where operator[] would quietly
    // insert an empty value.
    for (const auto& [sKey, sValue] : c.expected) EXPECT_EQ(settings.at(sKey), sValue) << sKey;
    EXPECT_EQ(plan->nPageDpi, c.nPageDpi);
    EXPECT_EQ(plan->nSends, c.nSends);
  }
}

TEST(JobOptions, AnUnknownSheetIsRefused) {
  IppChoices choices = Letter();
  choices.sMediaName = "iso_a3_297x420mm";
  std::string sError;
  EXPECT_FALSE(PlanJob(choices, sError));
  // The message has to name the refused size, since it is what the job run logs and shows as the
  // job's message.
  EXPECT_NE(sError.find("iso_a3_297x420mm"), std::string::npos);
}

}  // namespace
}  // namespace ztk::printerapp
