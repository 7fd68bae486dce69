// End-to-end tests of ztkinfo: the job explanation and the page geometry it
// gives for settings and paper files, and its failures, which must be the
// filter's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace ztktest {
namespace {

const std::string kInfo = ZTK_INFO_PATH;
const std::string kFilter = ZTK_FILTER_PATH;
// The expected page sizes below come from this example table, so editing its A4, QxA4_B or PhotoL
// line means updating the tests as well.
const std::string kPaperInfo = std::string(ZTK_SOURCE_DIR) + "/examples/paperinfo.txt";

// GoogleTest builds a new fixture object for each test, so dir_ starts fresh per test. Runs inside
// one test share it and overwrite the same job.rc.
class ZtkinfoTest : public testing::Test {
protected:
    ProcessResult Run(const std::string& settings, bool bGeometry = false) {
        WriteFile(dir_.File("job.rc"), settings);
        std::vector<std::string> args{kInfo, "-pi", kPaperInfo, "-rc", dir_.File("job.rc")};
        // The option goes in at begin() + 1, just after the program's path, because the first
        // element has to stay the program itself.
        if (bGeometry) args.insert(args.begin() + 1, "--geometry");
        return RunProcess(args, "", dir_);
    }
    ScratchDir dir_;
};

// Standard output is compared whole, so geometry mode may print nothing but this one line. A4 is
// 4760 x 6812 at 600 dpi, half of that (2380 x 3406) at 300 and a quarter (1190 x 1703) at 150.
// The 1200-dpi settings still take pages of 600-dpi pixels, hence their last figure of 600.
TEST_F(ZtkinfoTest, GeometryIsThePpmSizeTheFilterExpects) {
    const struct {
        const char* pszPaper;
        const char* pszResolution;
        const char* pszGeometry;
    } kCases[] = {
        {"A4", "600x600dpi", "4760 6812 600\n"},
        {"A4", "300x300dpi", "2380 3406 300\n"},
        {"A4", "150x150dpi", "1190 1703 150\n"},
        {"QxA4_B", "1200x2400dpi", "5008 7104 600\n"},
        {"PhotoL", "1200x6000dpi", "1904 2796 600\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.pszPaper) + " " + c.pszResolution);
        const ProcessResult result = Run(MakeSettings({std::string("PaperType=") + c.pszPaper,
                                                       std::string("RResolution=") + c.pszResolution}),
                                         true);
        EXPECT_EQ(result.nExitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.pszGeometry);
    }
}

TEST_F(ZtkinfoTest, ExplainsSettingsSourcesWarningsAndTheForm) {
    const ProcessResult result = Run(MakeSettings(
        {"Media=QuorvexGlossyR", "RResolution=1200x1200dpi", "ColorOrMono=Color", "Media=Matte",
         "Colour=Color", "Copies", "Copies=70000", "PaperType=PhotoL"}));
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("  Media            QuorvexGlossyR         (file, line 3)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  HalfTone         Diffusion              (default)\n"), std::string::npos);
    EXPECT_NE(result.out.find("ppm pages: 1904 x 2796 pixels at 600 dpi"), std::string::npos);
    EXPECT_NE(result.out.find("ModeCode 0x2508, resolution class 5"), std::string::npos);
    EXPECT_NE(result.out.find("form: JPEG"), std::string::npos);
    // The whole of standard error is compared, so a missing, extra or reordered warning fails the
    // test. For Copies=70000 the low 16 bits are 70000 - 65536 = 4464.
    EXPECT_EQ(result.err,
              "WARNING: line 6 \"Media=Matte\" ignored: the value is not a choice of Media (Plain, Inkjet, "
              "QuorvexGlossyR, QuorvexGlossy, Glossy, Transparencies)\n"
              "WARNING: line 7 \"Colour=Color\" ignored: unknown key (keys are case-sensitive)\n"
              "WARNING: line 8 \"Copies\" ignored: no \"=\" on the line\n"
              "WARNING: line 9 \"Copies=70000\" out of range -32768..32767: Copies keeps only the low 16 bits\n");

    // A second job in the same folder takes the other branch of the report, with raster form and
    // ordered dither instead of JPEG and diffusion.
    const ProcessResult raster = Run(MakeSettings({"RResolution=300x300dpi", "HalfTone=Dither"}));
    EXPECT_NE(raster.out.find("form: raster"), std::string::npos) << raster.out;
    EXPECT_NE(raster.out.find("halftone: ordered dither"), std::string::npos);
    EXPECT_NE(raster.out.find("swaths: "), std::string::npos);
    // No colour table file is installed here: the built-in limit of 300 dpi.
    EXPECT_NE(raster.out.find("colour tables: built-in tables; ink limit 2384 "), std::string::npos);
}

// The expected figures fit a scale of 128: brightness 20 gives 20 * 255 / 128 = 39 rounded down,
// contrast 32 gives 1 + 32 / 128 = 1.25, and a key of -16 gives 1 - 16 / 128 = 0.875.
TEST_F(ZtkinfoTest, NamesWhatTheColourAdjustmentsDo) {
    const struct {
        std::vector<std::string> lines;
        const char* pszExplained;
    } kCases[] = {
        {{"ColorOrMono=Color", "ColorEnhance=ON", "Brightness=20", "Contrast=32", "BlueKey=-16"},
         "adjustments: brightness lighter by 39 of 255 levels, contrast x1.25 about the middle level, red x1, "
         "green x1, blue x0.875 (after brightness, before contrast)\n"},
        // Only the low byte counts: 300 is 44.
        {{"ColorOrMono=Mono", "ColorEnhance=ON", "Brightness=300", "RedKey=5"},
         "adjustments: brightness lighter by 87 of 255 levels (the grey of black-only printing; the colour keys "
         "do not apply)\n"},
        {{"ColorOrMono=Color", "Brightness=20"},
         "adjustments: none (ColorEnhance=OFF leaves out Brightness, Contrast and the colour keys)\n"},
        {{"ColorOrMono=Color", "ColorEnhance=ON", "JpegPrinting=SpeedPrior", "Contrast=10"},
         "adjustments: none on JPEG pages (the printer renders the image as it is)\n"},
    };
    for (const auto& c : kCases) {
        const ProcessResult result = Run(MakeSettings(c.lines));
        ASSERT_EQ(result.nExitStatus, 0) << result.err;
        EXPECT_NE(result.out.find(c.pszExplained), std::string::npos) << result.out;
    }
}

TEST_F(ZtkinfoTest, FailsWithTheFiltersMessagesAndStatuses) {
    const std::string kCases[] = {
        "Media=Plain\n[ZTK5910R]\n",                  // a setting before the section line: 5
        MakeSettings({"PaperType=B5"}) + "[Again]\n",  // a second section line: 5
        MakeSettings({"PaperType=EnvC5"}),            // paper without a usable line: 7 unless listed
    };
    // The paper file is written once for all cases. Letter has a well-formed line, while EnvC5 is
    // listed without its size fields, so that paper is found but cannot be used.
    WriteFile(dir_.File("paper.inf"), "Letter:x\t100\t100\nEnvC5:no tabs\n");
    for (const std::string& settings : kCases) {
        SCOPED_TRACE(settings);
        WriteFile(dir_.File("job.rc"), settings);
        // Both programs get the same arguments, and the filter gets no page file, so the cases
        // have to fail on the settings or the paper.
        const std::vector<std::string> tail{"-pi", dir_.File("paper.inf"), "-rc", dir_.File("job.rc")};
        std::vector<std::string> info{kInfo}, filter{kFilter};
        info.insert(info.end(), tail.begin(), tail.end());
        filter.insert(filter.end(), tail.begin(), tail.end());
        const ProcessResult fromInfo = RunProcess(info, "", dir_);
        const ProcessResult fromFilter = RunProcess(filter, "", dir_);
        // Without this check the comparison of statuses would also pass if both programs accepted
        // the bad input.
        EXPECT_NE(fromInfo.nExitStatus, 0);
        EXPECT_EQ(fromInfo.nExitStatus, fromFilter.nExitStatus);
        // The filter's line ends ztkinfo's standard error, after its warnings.
        ASSERT_FALSE(fromFilter.err.empty());
        // An empty suffix matches any text, so this comparison means something only after the
        // check that the filter printed a message.
        EXPECT_TRUE(fromInfo.err.ends_with(fromFilter.err)) << fromInfo.err;
    }
    // Leaving out -rc is a usage error, reported with a fixed status and message before there are
    // any settings to warn about.
    const ProcessResult missing = RunProcess({kInfo, "-pi", kPaperInfo}, "", dir_);
    EXPECT_EQ(missing.nExitStatus, 2);
    EXPECT_EQ(missing.err, "Error: invalid option !!\n");
}

}  // namespace
}  // namespace ztktest
