// Arbitrary bytes through both readers and the device translation: the same
// probe the settings fuzz target runs, over a fixed-seed random sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "settings/test_support.h"

namespace ztk {
namespace {

// Pieces that steer random files towards the interesting paths: section
// lines, keywords, choices, paper lines, line ends, NUL bytes, long runs.
std::vector<std::string> Fragments() {
    // The single NUL needs the length form of the constructor; as a plain literal it would become
    // an empty string.
    std::vector<std::string> fragments = {
        "[",          "]",       "[ZTK5910R]", "ztk5910r",   "=",        ":",     "\t",
        " ",          "\n",      "\r\n",       "\r",         "#",        std::string(1, '\0'),
        "0",          "1",       "3",          "4760",       "6812",     "-",     "+",
        "32767",      "32768",   "10923",      "99999999999", "A4:",     "A4_",   "QxA4_B:",
        "Letter:",    "\t4760\t6812\n", "\t3\t3\n", "\t0\t0\n", "\t\t",  "Custom_B",
        "150x150dpi", "300x300dpi", "1200x6000dpi", "Color", "Mono",    "ON",    "OFF",
        "Thick",      "Dither",  "Vivid",      "None",       "SpeedPrior", "\xff\xfe", "\x80",
    };
    PrivateRegistry registry;
    // Taken from the registry, so new rows join the sample by themselves. The form with "=" lets a
    // choice or number that follows complete a setting.
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        fragments.emplace_back(registry.info.pParam[nRow].pszKeyword);
        fragments.emplace_back(std::string(registry.info.pParam[nRow].pszKeyword) + "=");
    }
    for (int16_t nChoice = 0; nChoice < registry.info.pParam[kRowPaperType].nChoiceCount; ++nChoice) {
        fragments.emplace_back(registry.info.pParam[kRowPaperType].apszChoices[nChoice]);
    }
    return fragments;
}

std::string RandomInput(std::mt19937& random, const std::vector<std::string>& fragments) {
    std::string input;
    // One input in eight is raw bytes, four in eight begin with a valid section line, and the
    // other three are pieces without that head start, which mostly exercise the refusal of lines
    // before a section.
    const uint32_t nShape = random() % 8;
    if (nShape == 0) {
        // Raw bytes.
        const uint32_t nLength = random() % 3000;
        for (uint32_t n = 0; n < nLength; ++n) {
            input += static_cast<char>(random() & 0xFF);
        }
        return input;
    }
    if (nShape < 5) {
        input = "[ZTK5910R]\n";
    }
    const uint32_t nPieces = random() % 80;
    for (uint32_t n = 0; n < nPieces; ++n) {
        // One piece in forty is a run of 500 to 1999 equal letters and one is a single raw byte;
        // the rest come from the fragment list.
        const uint32_t nKind = random() % 40;
        if (nKind == 0) {
            input += std::string(500 + random() % 1500, static_cast<char>('a' + random() % 26));
        } else if (nKind == 1) {
            input += static_cast<char>(random() & 0xFF);
        } else {
            input += fragments[random() % fragments.size()];
        }
    }
    return input;
}

TEST(SettingsRandomInputTest, ReadersStayWithinBounds) {
    const std::vector<std::string> fragments = Fragments();
    // The fixed seed makes a failing input number repeatable from run to run.
    std::mt19937 random(20240611);
    testing::internal::CaptureStderr();
    for (int nInput = 0; nInput < 3000; ++nInput) {
        const std::string input = RandomInput(random, fragments);
        // The probe answers with a description of what went wrong, or an empty string. The span
        // only borrows the bytes of input.
        const std::string problem = ProbeSettingsInput(
            std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
        if (!problem.empty()) {
            // Ends the capture before the failure is reported; PrintToString then shows
            // unprintable bytes in escaped form.
            testing::internal::GetCapturedStderr();
            FAIL() << "input " << nInput << ": " << problem << "\n" << testing::PrintToString(input);
        }
    }
    // Every refusal is one numbered error line.
    std::istringstream messages(testing::internal::GetCapturedStderr());
    // Passes over nothing if no input was refused. The rfind call with position 0 only tests the
    // start of the line.
    for (std::string line; std::getline(messages, line);) {
        EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" !!")) << line;
    }
}

}  // namespace
}  // namespace ztk
