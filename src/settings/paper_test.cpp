/*
 * Checks the lookup of paper-size codes and the page geometry derived from a paper information
 * line. The table tests call FindPaperSizeCode directly, first with the choices the registry
 * offers, then with names outside that list. Most geometry tests go through a fixture that selects
 * paper and resolution in a private registry, puts the information text in a file and runs
 * FillJobInfo on it. The job record and the captured error text stay in the fixture, so a test can
 * check both the result and what was reported.
 */
#include "settings/paper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/records.h"
#include "settings/test_support.h"

namespace ztk {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// --- Paper-size table --------------------------------------------------------

TEST(SettingsPaperSizeTest, EveryPaperTypeChoiceHasItsCode) {
    PrivateRegistry registry;
    const RcParam& paper = registry.info.pParam[kRowPaperType];
    // Stops the test if the number of choices changes, so that a new choice is looked at before
    // the loop runs over it.
    ASSERT_EQ(paper.nChoiceCount, 26);
    for (int16_t nChoice = 0; nChoice < paper.nChoiceCount; ++nChoice) {
        const char* pszChoice = paper.apszChoices[nChoice];
        // Neither valid flag value, so a lookup that failed to write the flag would show.
        int16_t bBorderless = -1;
        // Compares two tables kept by hand in different places: the codes in paper.cpp and the
        // inner values in registry.cpp.
        EXPECT_EQ(FindPaperSizeCode(pszChoice, &bBorderless), paper.anInnerValues[nChoice]) << pszChoice;
        EXPECT_EQ(bBorderless, std::strstr(pszChoice, "_B") != nullptr ? 1 : 0) << pszChoice;
    }
}

TEST(SettingsPaperSizeTest, SizesNoChoiceNamesAndUnknownNames) {
    struct Case {
        const char* pszKeyword;
        int16_t nCode;
        int16_t bBorderless;
    };
    // "B6" has code 256, the same as an unknown name, so the code alone cannot tell the two apart.
    // "_B" counts anywhere in a table keyword: "QxA3_B_S" is borderless although it ends in "_S",
    // while "QxA3_S" is not.
    const Case kCases[] = {
        {"A3", 8, 0},           {"Tabloid", 3, 0},        {"B4", 12, 0},
        {"QxA3_B", 283, 1},     {"QxLedger_B", 285, 1},   {"QxB4_B", 284, 1},
        {"QxA3", 8, 0},         {"QxA3_S", 287, 0},       {"QxLedger_S", 289, 0},
        {"QxB4_S", 288, 0},     {"QxA3_B_S", 290, 1},     {"QxLedger_B_S", 292, 1},
        {"QxB4_B_S", 291, 1},   {"ISOB5", 34, 0},         {"TabloidExtra", 52, 0},
        {"SuperB", 58, 0},      {"EnvChou3", 73, 0},      {"QxOrgK", 263, 0},
        {"B6", 256, 0},         {"Statement", 264, 0},
        // Not in the table: code 256 and never borderless, "_B" or not.
        {"Custom_B", 256, 0},   {"a4", 256, 0},           {"A4 ", 256, 0},
        {"", 256, 0},           {nullptr, 256, 0},
    };
    for (const Case& c : kCases) {
        int16_t bBorderless = -1;
        EXPECT_EQ(FindPaperSizeCode(c.pszKeyword, &bBorderless), c.nCode)
            << (c.pszKeyword != nullptr ? c.pszKeyword : "(null)");
        EXPECT_EQ(bBorderless, c.bBorderless) << (c.pszKeyword != nullptr ? c.pszKeyword : "(null)");
    }
}

// --- Paper information and page geometry ---------------------------------------

// The geometry fields of a JobInfo, for comparing whole results.
struct Geometry {
    int16_t bBorderless;
    int16_t nPaperWidthPt;
    int16_t nPaperHeightPt;
    int16_t nPageWidth;
    int16_t nPageHeight;
    // Height comes before width here, the reverse of the paper and page pairs; rows of expected
    // values must follow this order.
    int16_t nPrintHeightPt;
    int16_t nPrintWidthPt;
    int16_t nTopMarginPt;
    int16_t nLeftMarginPt;
    int32_t nBytesPerLine;

    // Compares member by member, so a field added to the struct takes part without further work.
    bool operator==(const Geometry&) const = default;
};

// The values are matched to the fields by position. Nearly all have the same type, so the compiler
// would not notice two of them swapped.
Geometry GeometryOf(const JobInfo& job) {
    return {job.bBorderless,    job.nPaperWidthPt,  job.nPaperHeightPt, job.nPageWidth,
            job.nPageHeight,    job.nPrintHeightPt, job.nPrintWidthPt,  job.nTopMarginPt,
            job.nLeftMarginPt,  job.nBytesPerLine};
}

// googletest uses this operator to print both sides of a failed comparison. It prints the
// printable width first, unlike the order of the fields.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << "borderless " << g.bBorderless << ", paper " << g.nPaperWidthPt << " x "
               << g.nPaperHeightPt << " pt, page " << g.nPageWidth << " x " << g.nPageHeight
               << ", printable " << g.nPrintWidthPt << " x " << g.nPrintHeightPt << " pt, margins "
               << g.nTopMarginPt << "/" << g.nLeftMarginPt << ", " << g.nBytesPerLine
               << " bytes per line";
}

// Lines that must not be taken for A4 come first; the second A4 line shows
// that only the first match counts.
constexpr const char* kPaperInf =
    "# paper information\n"
    "A4_:A4 variant\t1\t1\n"
    "A4 :\t2\t2\n"
    "Letter:Letter 8.5x11in\t5100\t6600\n"
    "A4:A4 210x297mm\t4760\t6812\n"
    "A4:duplicate\t100\t100\n"
    "QxA4_B:A4 borderless\t4760\t6812\r\n";

// Each test gets a fresh fixture, but several Fill calls within one test share the registry:
// settings made earlier stay, while the job record starts again from zero.
class SettingsPaperTest : public testing::Test {
protected:
    // Selects the paper and resolution, then runs FillJobInfo against the
    // paper information text; standard error goes to m_stderr.
    int32_t Fill(const char* pszPaper, const char* pszResolution, const std::string& paperInf) {
        EXPECT_EQ(SetEnumParam(kRowPaperType, pszPaper, &m_registry.info), 0) << pszPaper;
        EXPECT_EQ(SetEnumParam(kRowResolution, pszResolution, &m_registry.info), 0) << pszResolution;
        // Has to live until FillJobInfo returns, because the job only borrows the path.
        // pszPaperInf is not meant to be used after Fill.
        const TempFile file(paperInf);
        // Zeroed so that a refused line can be recognised by fields that are still 0.
        m_job = JobInfo{};
        m_job.pszPaperInf = file.Path();
        CaptureStderr();
        const int32_t nResult = FillJobInfo(&m_registry.info, &m_job);
        m_stderr = GetCapturedStderr();
        return nResult;
    }

    PrivateRegistry m_registry;
    JobInfo m_job{};
    std::string m_stderr;
};

TEST_F(SettingsPaperTest, GeometryByPaperAndResolution) {
    struct Case {
        const char* pszPaper;
        const char* pszResolution;
        Geometry expected;
    };
    // A4 traced: 4760 * 72 / 600 is 571, plus 32 makes 603 points; 6812 gives 817, plus 28 makes
    // 845. Margins of 16 and 14 leave 587 x 831. The points come from the unscaled size, so only
    // the dots and bytes change with resolution: 4760 / 4 = 1190 dots, 3570 bytes. Borderless adds
    // 4 to each side instead, and its margin of 2 drops to 0 at 150 dpi.
    const Case kCases[] = {
        {"A4", "600x600dpi", {0, 603, 845, 4760, 6812, 831, 587, 14, 16, 14280}},
        {"A4", "300x300dpi", {0, 603, 845, 2380, 3406, 831, 587, 14, 16, 7140}},
        {"A4", "150x150dpi", {0, 603, 845, 1190, 1703, 831, 587, 14, 16, 3570}},
        {"A4", "1200x2400dpi", {0, 603, 845, 4760, 6812, 831, 587, 14, 16, 14280}},
        {"QxA4_B", "600x600dpi", {1, 575, 821, 4760, 6812, 819, 573, 2, 2, 14280}},
        {"QxA4_B", "150x150dpi", {1, 575, 821, 1190, 1703, 821, 575, 0, 0, 3570}},
        {"Letter", "1200x1200dpi", {0, 644, 820, 5100, 6600, 806, 628, 14, 16, 15300}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszPaper) + " at " + c.pszResolution);
        ASSERT_EQ(Fill(c.pszPaper, c.pszResolution, kPaperInf), 0);
        EXPECT_EQ(m_stderr, "");
        EXPECT_EQ(GeometryOf(m_job), c.expected);
    }
}

TEST_F(SettingsPaperTest, CopiesRegistryValues) {
    RcInfo& info = m_registry.info;
    SetEnumParam(kRowMedia, "QuorvexGlossyR", &info);
    SetEnumParam(kRowCollate, "ON", &info);
    SetNumericalParam(kRowCopies, "3", &info, 0);
    SetNumericalParam(kRowBrightness, "-20", &info, 0);
    SetNumericalParam(kRowContrast, "5", &info, 0);
    SetNumericalParam(kRowRedKey, "1", &info, 0);
    SetNumericalParam(kRowGreenKey, "-2", &info, 0);
    // Stored as it is, because the last argument turns the range check off.
    SetNumericalParam(kRowBlueKey, "300", &info, 0);
    ASSERT_EQ(Fill("A4", "1200x6000dpi", kPaperInf), 0);
    // The inner value, not the position: "QuorvexGlossyR" is choice 2.
    EXPECT_EQ(m_job.nMedia, 8);
    EXPECT_EQ(m_job.nResolution, 5);
    EXPECT_EQ(m_job.nCollate, 1);
    EXPECT_EQ(m_job.nCopies, 3);
    EXPECT_EQ(m_job.nBrightness, -20);
    EXPECT_EQ(m_job.nContrast, 5);
    EXPECT_EQ(m_job.nRedKey, 1);
    EXPECT_EQ(m_job.nGreenKey, -2);
    EXPECT_EQ(m_job.nBlueKey, 300);
}

TEST_F(SettingsPaperTest, SizesAtTheLimits) {
    struct Case {
        const char* pszResolution;
        const char* pszLine;
        int16_t nPageWidth;
        int16_t nPageHeight;
    };
    // The smallest sizes that leave one dot after division by 4, 2 or 1, and the largest that fit:
    // 10922 * 3 = 32766, and 32767 / 4 = 8191. The last two lines show that a plus sign, a leading
    // blank and text after the number are accepted.
    const Case kCases[] = {
        {"150x150dpi", "A4:\t4\t4", 1, 1},
        {"300x300dpi", "A4:\t2\t2", 1, 1},
        {"600x600dpi", "A4:\t1\t1", 1, 1},
        {"600x600dpi", "A4:\t10922\t32767", 10922, 32767},  // 32,766 bytes per line
        {"150x150dpi", "A4:\t32767\t32767", 8191, 8191},
        {"600x600dpi", "A4:x\t+4760\t6812 dots\textra", 4760, 6812},
        {"600x600dpi", "A4:\t 4760\t6812\r", 4760, 6812},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszLine) + " at " + c.pszResolution);
        ASSERT_EQ(Fill("A4", c.pszResolution, std::string(c.pszLine) + "\n"), 0);
        EXPECT_EQ(m_job.nPageWidth, c.nPageWidth);
        EXPECT_EQ(m_job.nPageHeight, c.nPageHeight);
        EXPECT_EQ(m_job.nBytesPerLine, c.nPageWidth * 3);
    }
}

TEST_F(SettingsPaperTest, UnusableLinesAreRefused) {
    constexpr const char* kInvalid = "Error: A4 :invalid format found in paperinf !!\n";
    constexpr const char* kNotFound = "Error: A4: paper info not found in paperinf !!\n";
    struct Case {
        const char* pszResolution;
        // A std::string rather than a pointer, since one case holds a NUL byte that would end a
        // plain literal.
        std::string paperInf;
        int32_t nResult;
        const char* pszStderr;
    };
    // The first line that matches ends the search, so a good second A4 line does not rescue a bad
    // first one. At 300 dpi 21846 halves to 10923, and 10923 * 3 = 32769 is over the limit; at 150
    // dpi 3 / 4 is 0 dots.
    const Case kCases[] = {
        // Layout of the line.
        {"600x600dpi", "A4:\t4760 6812\n", 6, kInvalid},
        {"600x600dpi", "A4:4760 6812\nA4:\t4760\t6812\n", 6, kInvalid},
        {"600x600dpi", "A4:\t\t6812\n", 6, kInvalid},
        {"600x600dpi", "Letter:\t5100\t6600\nA4_B:\t1\t1\na4:\t1\t1\n A4:\t1\t1\n", 7, kNotFound},
        {"600x600dpi", "", 7, kNotFound},
        {"600x600dpi", std::string("\0A4:\t4760\t6812\n", 15), 7, kNotFound},
        // Sizes that are empty, negative or too large for the page records.
        {"600x600dpi", "A4:\t0\t6812\n", 6, kInvalid},
        {"600x600dpi", "A4:\t4760\t0\n", 6, kInvalid},
        {"600x600dpi", "A4:\t-4760\t6812\n", 6, kInvalid},
        {"600x600dpi", "A4:\t4760\t-6812\n", 6, kInvalid},
        {"600x600dpi", "A4:\tabc\t6812\n", 6, kInvalid},
        {"600x600dpi", "A4:\t4760\t32768\n", 6, kInvalid},
        {"600x600dpi", "A4:\t70000\t6812\n", 6, kInvalid},
        {"150x150dpi", "A4:\t4760\t99999999999999999999\n", 6, kInvalid},
        // Sizes that vanish at the chosen resolution.
        {"150x150dpi", "A4:\t4760\t3\n", 6, kInvalid},
        {"150x150dpi", "A4:\t3\t6812\n", 6, kInvalid},
        {"300x300dpi", "A4:\t4760\t1\n", 6, kInvalid},
        // A raster line longer than the band records' 32,767 bytes.
        {"600x600dpi", "A4:\t10923\t6812\n", 6, kInvalid},
        {"1200x1200dpi", "A4:\t10923\t6812\n", 6, kInvalid},
        {"300x300dpi", "A4:\t21846\t6812\n", 6, kInvalid},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.paperInf + " at " + c.pszResolution);
        EXPECT_EQ(Fill("A4", c.pszResolution, c.paperInf), c.nResult);
        EXPECT_EQ(m_stderr, c.pszStderr);
        EXPECT_EQ(m_job.nPaperWidthPt, 0);  // nothing derived from a refused line
        EXPECT_EQ(m_job.nBytesPerLine, 0);
    }
}

TEST_F(SettingsPaperTest, UnreadableFile) {
    // Set directly, as Fill always supplies a file that exists.
    m_job.pszPaperInf = "/nonexistent/paperinf";
    CaptureStderr();
    EXPECT_EQ(FillJobInfo(&m_registry.info, &m_job), 1);
    EXPECT_EQ(GetCapturedStderr(), "Error: /nonexistent/paperinf :cannot open file !!\n");
}

}  // namespace
}  // namespace ztk
