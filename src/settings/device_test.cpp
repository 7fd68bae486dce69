/*
 * Checks how choice texts and page geometry become the device record and the band record. The
 * fixture links the two records and holds a registry and an A4 job; a test alters the job or the
 * registry, calls Build and compares the results. A derived fixture replaces the choices of
 * registry rows, so that texts outside the normal lists can be tried. The last test instead takes
 * the process-wide registry through reading a settings file, filling the job and building the
 * records, and resets it before and after.
 */
#include "settings/device.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "base/records.h"
#include "settings/test_support.h"

namespace ztk {
namespace {

// The page geometry of A4 at 600 dpi as the paper reader derives it.
JobInfo A4Job() {
    // Fields not set below start at zero, among them the media value and the colour adjustments.
    JobInfo job{};
    job.nPaperWidthPt = 603;
    job.nPaperHeightPt = 845;
    job.nPageWidth = 4760;
    job.nPageHeight = 6812;
    job.nPrintHeightPt = 831;
    job.nPrintWidthPt = 587;
    job.nTopMarginPt = 14;
    job.nLeftMarginPt = 16;
    // Three bytes for each of the 4760 pixels in a line.
    job.nBytesPerLine = 14280;
    return job;
}

class SettingsDeviceTest : public testing::Test {
protected:
    // Runs after the member initialisers, so the pointer is not wiped by the empty initialiser of
    // m_band. Without it BuildDeviceSettings would dereference a null pointer.
    SettingsDeviceTest() { m_band.pDeviceSettings = &m_device; }

    // A failed ASSERT_EQ returns from this helper only, and the message names the refused text.
    // The calling test records the failure and carries on.
    void Select(const std::vector<std::pair<RcRow, const char*>>& settings) {
        for (const auto& [nRow, pszText] : settings) {
            ASSERT_EQ(SetEnumParam(nRow, pszText, &m_registry.info), 0) << pszText;
        }
    }
    // Uses the overload with an explicit registry, so the process-wide one plays no part. Changes
    // to m_job or m_registry count only if made before this call.
    void Build() { BuildDeviceSettings(&m_job, &m_band, &m_registry.info); }

    PrivateRegistry m_registry;
    JobInfo m_job = A4Job();
    DeviceSettings m_device{};
    BandInfo m_band{};
};

TEST_F(SettingsDeviceTest, MarginsSizesAndBandGeometry) {
    m_job.nMedia = 8;
    Build();
    EXPECT_EQ(m_device.nTopMargin, 14);
    EXPECT_EQ(m_device.nLeftMargin, 16);
    EXPECT_EQ(m_device.nPaperHeight, 1408);  // 845 pt in 1/120 inch, truncated
    // 603 * 120 / 72 comes out exactly, unlike the height.
    EXPECT_EQ(m_device.nPaperWidth, 1005);
    EXPECT_EQ(m_device.nMarginUnit, 72);
    EXPECT_EQ(m_device.nPrintableWidth, 587);
    EXPECT_EQ(m_device.nPrintableHeight, 831);
    EXPECT_EQ(m_device.nMediaValue, 8);
    EXPECT_EQ(m_band.nPaperWidth, 1005);
    // The whole page is one band.
    EXPECT_EQ(m_band.nBandLines, 6812);
    EXPECT_EQ(m_band.nBandCount, 1);
    EXPECT_EQ(m_band.nLastBandLines, 6812);
    EXPECT_EQ(m_band.nBytesPerLine, 14280);
    EXPECT_EQ(m_band.nPageWidth, 4760);
    EXPECT_EQ(m_band.nPixelFormat, 1);

    // Borderless A4 at 150 dpi; a negative media value counts as plain.
    m_job.nPaperWidthPt = 575;
    // Paper and print heights are equal here, which makes the derived top margin 0. Both sizes
    // truncate: 821 points give 1368 and 575 give 958.
    m_job.nPaperHeightPt = 821;
    m_job.nPrintWidthPt = 575;
    m_job.nPrintHeightPt = 821;
    m_job.nLeftMarginPt = 0;
    m_job.nTopMarginPt = 0;
    m_job.nPageHeight = 1703;
    m_job.nMedia = -1;
    // Builds into the same records again, so the checks below also show that values of the first
    // page are replaced.
    Build();
    EXPECT_EQ(m_device.nTopMargin, 0);
    EXPECT_EQ(m_device.nLeftMargin, 0);
    EXPECT_EQ(m_device.nPaperHeight, 1368);
    EXPECT_EQ(m_device.nPaperWidth, 958);
    EXPECT_EQ(m_device.nMediaValue, 0);
    EXPECT_EQ(m_band.nBandCount, 1);
    EXPECT_EQ(m_band.nLastBandLines, 1703);
}

TEST_F(SettingsDeviceTest, EmptyPageHasNoBand) {
    // The paper reader refuses such pages; the translation still must not
    // divide by the zero height.
    m_job = JobInfo{};
    Build();
    EXPECT_EQ(m_band.nBandCount, 0);
    EXPECT_EQ(m_band.nLastBandLines, 0);
}

// Everything BuildDeviceSettings derives from choice texts.
struct Choices {
    uint16_t wOptionFlags;
    uint16_t wPaperFlags;
    int16_t nPaperSizeCode;
    int16_t nResolutionIndex;
    int16_t nColorFlag;
    int16_t nJpegPreference;

    // Lets one EXPECT_EQ compare all the derived choices at once.
    bool operator==(const Choices&) const = default;
};

// GoogleTest prints a mismatch through this operator, which it finds because it shares the
// namespace of Choices. The flags are shown in hexadecimal, then the stream is switched back for
// the decimal fields.
std::ostream& operator<<(std::ostream& out, const Choices& c) {
    return out << std::hex << "options 0x" << c.wOptionFlags << ", paper flags 0x" << c.wPaperFlags
               << std::dec << ", paper size " << c.nPaperSizeCode << ", resolution "
               << c.nResolutionIndex << ", colour " << c.nColorFlag << ", JPEG "
               << c.nJpegPreference;
}

// The values are positional and must follow the member order of Choices. Colour flag and JPEG
// preference come from the band record, the rest from the device record.
Choices ChoicesOf(const DeviceSettings& device, const BandInfo& band) {
    return {device.wOptionFlags,     device.wPaperFlags, device.nPaperSizeCode,
            device.nResolutionIndex, band.nColorFlag,    band.nJpegPreference};
}

// The option words are sums of bits. The defaults give 0x0C + 0x10 + 0x200 = 0x021C; mirror, slow
// drying and reverse add 0x40 + 0x4000 + 0x8000 for 0xC25C. In the paper flags, 0x39 becomes 0x79
// with borderless and 0x7D with thick as well.
TEST_F(SettingsDeviceTest, FlagsAndIndicesFromChoices) {
    struct Case {
        const char* pszName;
        std::vector<std::pair<RcRow, const char*>> settings;
        Choices expected;
    };
    // Defaults: BiDirPrint ON, Natural, Diffusion, Letter, Regular, Mono,
    // 600 dpi, Recommended.
    const Case kCases[] = {
        {"defaults", {}, {0x021C, 0x39, 1, 2, 0, 0}},
        {"bidirectional off", {{kRowBiDirPrint, "OFF"}}, {0x020C, 0x39, 1, 2, 0, 0}},
        {"mirror, slow drying, reverse",
         {{kRowMirrorPrint, "True"}, {kRowSlowDrying, "ON"}, {kRowReversePrinting, "ON"}},
         {0xC25C, 0x39, 1, 2, 0, 0}},
        {"vivid", {{kRowColorMatch, "Vivid"}}, {0x029C, 0x39, 1, 2, 0, 0}},
        {"no colour matching", {{kRowColorMatch, "None"}}, {0x031C, 0x39, 1, 2, 0, 0}},
        {"dither, enhance", {{kRowHalfTone, "Dither"}, {kRowColorEnhance, "ON"}},
         {0x041C, 0x39, 1, 2, 0, 0}},
        {"thick", {{kRowPaperThick, "Thick"}}, {0x021C, 0x3D, 1, 2, 0, 0}},
        {"borderless photo L", {{kRowPaperType, "QxPhotoL_B"}}, {0x021C, 0x79, 272, 2, 0, 0}},
        {"thick borderless", {{kRowPaperType, "QxA4_B"}, {kRowPaperThick, "Thick"}},
         {0x021C, 0x7D, 9, 2, 0, 0}},
        {"envelope", {{kRowPaperType, "Env10"}}, {0x021C, 0x39, 20, 2, 0, 0}},
        {"150 dpi colour", {{kRowResolution, "150x150dpi"}, {kRowColorOrMono, "Color"}},
         {0x021C, 0x39, 1, 0, 1, 0}},
        {"300 dpi", {{kRowResolution, "300x300dpi"}}, {0x021C, 0x39, 1, 1, 0, 0}},
        {"1200x1200 quality", {{kRowResolution, "1200x1200dpi"}, {kRowJpegPrinting, "QualityPrior"}},
         {0x021C, 0x39, 1, 3, 0, 2}},
        {"1200x2400 speed", {{kRowResolution, "1200x2400dpi"}, {kRowJpegPrinting, "SpeedPrior"}},
         {0x021C, 0x39, 1, 4, 0, 1}},
        {"1200x6000", {{kRowResolution, "1200x6000dpi"}}, {0x021C, 0x39, 1, 5, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Each case lists only what differs from the defaults, so choices left by the previous
        // case must be undone first.
        ResetRcInfo(&m_registry.info);
        Select(c.settings);
        Build();
        EXPECT_EQ(ChoicesOf(m_device, m_band), c.expected);
    }
}

// Points every enumerated row of the registry at a single choice text of
// the test's making, as a registry with other choices would hold them.
class SettingsDeviceTextTest : public SettingsDeviceTest {
protected:
    // Writes the row directly instead of going through SetEnumParam, so the text need not be among
    // the row's usual choices. Only the pointer is stored: the array must outlive the Build call,
    // which is why the tests use static arrays.
    void Hold(RcRow nRow, const char* const* ppszText) {
        RcParam& param = m_registry.info.pParam[nRow];
        param.apszChoices = ppszText;
        param.nChoiceCount = 1;
        param.nIndex = 0;
    }
};

TEST_F(SettingsDeviceTextTest, UnknownTextsTakeTheDefaults) {
    // Comparisons are of the whole text, case-sensitive.
    static constexpr const char* kOff[] = {"off"};
    // The trailing blank is deliberate, as it makes the text differ from ON.
    static constexpr const char* kOn[] = {"ON "};
    static constexpr const char* kTrue[] = {"true"};
    static constexpr const char* kVivid[] = {"vivid"};
    static constexpr const char* kDither[] = {"Dithered"};
    static constexpr const char* kResolution[] = {"150x150"};
    static constexpr const char* kMono[] = {"mono"};
    static constexpr const char* kThick[] = {"THICK"};
    static constexpr const char* kSpeed[] = {"Speed"};
    static constexpr const char* kCustomBorderless[] = {"Custom_B"};
    Hold(kRowBiDirPrint, kOff);
    Hold(kRowSlowDrying, kOn);
    Hold(kRowReversePrinting, kOn);
    Hold(kRowColorEnhance, kOn);
    Hold(kRowMirrorPrint, kTrue);
    Hold(kRowColorMatch, kVivid);
    Hold(kRowHalfTone, kDither);
    Hold(kRowResolution, kResolution);
    Hold(kRowColorOrMono, kMono);
    Hold(kRowPaperThick, kThick);
    Hold(kRowJpegPrinting, kSpeed);
    // No paper-size code, yet borderless by its name.
    Hold(kRowPaperType, kCustomBorderless);
    // A non-zero brightness makes the check of wKey1 meaningful: it stays 0 only if "ON " did not
    // switch the enhancement on.
    m_job.nBrightness = 10;
    Build();
    // The fallback colour flag is 1, whereas the registry's own default choice, Mono, gives 0.
    // Likewise the JPEG preference falls back to 2 and not to the 0 of Recommended.
    EXPECT_EQ(ChoicesOf(m_device, m_band), (Choices{0x021C, 0x79, 256, 2, 1, 2}));
    EXPECT_EQ(m_device.wKey1, 0);
    EXPECT_EQ(m_device.wKey3, 0x200);
}

TEST_F(SettingsDeviceTextTest, MissingValuesTakeTheDefaults) {
    // Rows under other keywords: no value is found for any setting.
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        m_registry.info.pParam[nRow].pszKeyword = "Unused";
    }
    Build();
    // Differs from the unknown texts only in the paper flags: with no paper name there is no "_B"
    // to find, so they stay at 0x39.
    EXPECT_EQ(ChoicesOf(m_device, m_band), (Choices{0x021C, 0x39, 256, 2, 1, 2}));
}

TEST_F(SettingsDeviceTest, ColourKeys) {
    struct Case {
        const char* pszColor;
        const char* pszEnhance;
        int16_t nBrightness, nContrast, nRed, nGreen, nBlue;
        uint16_t wKey1, wKey2, wKey3;
    };
    // The adjustments are listed red, green, blue, but the second key holds green in its high
    // byte: red 1 with green -2 gives 0xFE01. The OFF cases use non-zero adjustments to show that
    // they are dropped.
    const Case kCases[] = {
        {"Mono", "ON", 10, 0, 0, 0, 0, 0x00F6, 0x0000, 0x0200},
        {"Mono", "ON", -128, 1, 0, 0, 0, 0x0180, 0x0000, 0x0200},
        {"Mono", "ON", 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0200},
        {"Color", "ON", 10, 0, 0, 0, 0, 0x000A, 0x0000, 0x0200},
        {"Color", "ON", 300, -1, 1, -2, 127, 0xFF2C, 0xFE01, 0x027F},
        {"Color", "ON", 0, 0, 0, 0, -1, 0x0000, 0x0000, 0x02FF},
        {"Mono", "OFF", 10, 5, 6, 7, 8, 0x0000, 0x0000, 0x0200},
        {"Color", "OFF", -3, -4, 1, 2, 3, 0x0000, 0x0000, 0x0200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszColor) + " enhance " + c.pszEnhance + " brightness " +
                     std::to_string(c.nBrightness));
        // Each case sets both rows, so the registry needs no reset between passes.
        Select({{kRowColorOrMono, c.pszColor}, {kRowColorEnhance, c.pszEnhance}});
        m_job.nBrightness = c.nBrightness;
        m_job.nContrast = c.nContrast;
        m_job.nRedKey = c.nRed;
        m_job.nGreenKey = c.nGreen;
        m_job.nBlueKey = c.nBlue;
        Build();
        EXPECT_EQ(m_device.wKey1, c.wKey1);
        EXPECT_EQ(m_device.wKey2, c.wKey2);
        EXPECT_EQ(m_device.wKey3, c.wKey3);
    }
}

TEST(SettingsPipelineTest, SettingsFileToDeviceSettings) {
    // The process-wide registry, as the job driver and the job start use it.
    const TempFile settings(
        "[ZTK5910R]\n"
        "PaperType=QxPhotoL_B\n"
        "RResolution=150x150dpi\n"
        "ColorEnhance=ON\n"
        "Brightness=10\n");
    // The name before the colon must match PaperType in the settings file. Its two sizes are the
    // source of the geometry checked at the end.
    const TempFile paperInf("QxPhotoL_B:L borderless\t2100\t3000\n");
    RcInfo* pInfo = GetRcInfo();
    // The registry is shared by the whole process, so choices left by other tests are cleared
    // before the file is read.
    ResetRcInfo(pInfo);
    ASSERT_EQ(ReadRcFile(settings.Path(), pInfo), 0);
    JobInfo job{};
    job.pszPaperInf = paperInf.Path();
    // Needs the paper file path set and the settings already read, since the page geometry depends
    // on the chosen paper and resolution.
    ASSERT_EQ(FillJobInfo(pInfo, &job), 0);
    DeviceSettings device{};
    BandInfo band{};
    band.pDeviceSettings = &device;
    BuildDeviceSettings(&job, &band);
    EXPECT_STREQ(pInfo->szModelDir, "ztk5910r");
    // Leaves defaults for later tests. The model directory is checked before this, while the
    // checks below read only local records.
    ResetRcInfo(pInfo);

    EXPECT_EQ(device.nPaperSizeCode, 272);
    EXPECT_EQ(device.wPaperFlags, 0x79);
    EXPECT_EQ(device.nResolutionIndex, 0);
    EXPECT_EQ(device.wKey1, 0x00F6);  // monochrome by default
    EXPECT_EQ(device.nTopMargin, 0);
    // 2100 * 72 / 600 is 252 points, 4 more make 256, and the conversion to 1/120 inch truncates
    // to 426.
    EXPECT_EQ(device.nPaperWidth, (2100 * 72 / 600 + 4) * 120 / 72);
    // At 150 dpi the paper's 3000 by 2100 dots at 600 dpi shrink to a quarter: 750 lines of 525
    // pixels.
    EXPECT_EQ(band.nBandLines, 750);
    EXPECT_EQ(band.nBandCount, 1);
    EXPECT_EQ(band.nBytesPerLine, 525 * 3);
}

}  // namespace
}  // namespace ztk
