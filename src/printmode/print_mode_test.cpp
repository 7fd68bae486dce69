/*
 * Checks print-mode resolution at two depths: hand-filled records go straight into the functions
 * under test, and settings text first passes through the settings reader and the device settings.
 * Job wires up cleared records for the first kind; ContextFromText writes temporary files and runs
 * the longer chain for the second. Tables of cases compare the final ModeCode, JPEG flag and
 * control byte, so one row tests several rules in combination. Smaller tests cover single fields,
 * rounding and the band set-up. The text-based tests reset the settings record before and after
 * use, which keeps one job's settings out of the next.
 */
#include "printmode/print_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "base/records.h"
#include "base/records.h"
#include "settings/device.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace ztk {
namespace {

// The device settings of an A4 colour job at 600 dpi with the built-in
// defaults otherwise (Natural, diffusion, bidirectional, Regular paper).
DeviceSettings A4Colour600() {
    // Two units meet here: margins and printable size are in points, as nMarginUnit says, while
    // paper width and height are in 1/120 inch. The high byte of wKey3 is not read by
    // InitPrintContext.
    DeviceSettings ds{};
    ds.nTopMargin = 14;
    ds.nLeftMargin = 16;
    ds.nPaperHeight = 1408;
    ds.nPaperWidth = 1005;
    ds.nMarginUnit = 72;
    ds.nPrintableWidth = 587;
    ds.nPrintableHeight = 831;
    ds.nPaperSizeCode = 9;
    ds.wKey3 = 0x200;
    ds.nResolutionIndex = 2;
    ds.nMediaValue = 0;
    ds.wPaperFlags = kPaperFlagsBase;
    ds.wOptionFlags = kOptionAlways | kOptionBiDir | kOptionDiffusion;
    return ds;
}

// The records the job driver creates, cleared, and wires together.
struct Job {
    // The context starts at zero, which matters because InitPrintContext leaves some fields alone
    // in certain branches.
    DeviceSettings ds = A4Colour600();
    PrintContext ctx{};
    RasterBand band{};
    BandInfo info{};

    // The pointers refer to this object's own members, so a copied Job would still point into the
    // original. The paper width is needed twice: this one becomes tenths of a millimetre, the one
    // in the device settings becomes 600-dpi dots.
    Job() {
        info.pContext = &ctx;
        info.pBand = &band;
        info.pDeviceSettings = &ds;
        info.nPaperWidth = 1005;
        info.nColorFlag = 1;
    }
};

// Mode resolution over combinations that the settings file cannot all reach
// (media values 6 and 7, the borderless A3 codes), plus the plain-media rules.
TEST(PrintModeResolution, ModeCodeJpegAndControlFromDeviceSettings) {
    // Each row states only its differences from A4Colour600; the last three fields are the
    // expected results.
    struct Case {
        const char* pszName;
        int16_t nMediaValue;
        int16_t nResolutionIndex;
        int16_t nColorFlag;
        uint16_t wExtraOptions;  // ORed into the colour-job defaults
        uint16_t wClearOptions;  // cleared from them
        int16_t nPaperSizeCode;
        uint16_t wExtraPaperFlags;
        int16_t nJpegPreference;
        uint16_t wModeCode;
        uint8_t bJpegMode;
        uint8_t nPrintControl;
    };
    // Vivid selects matching class 1, so rows using it stay at one bit and show the mode number
    // without 0x2000.
    constexpr uint16_t kVivid = kOptionVivid;
    constexpr uint16_t kNone = kOptionNoMatch;
    // Codes add up from parts: natural matching at 600 dpi is 0x300 plus 0x2000 for two bits.
    // Without matching, diffusion still gives 0x2300, but clearing it gives 0x0300. At 150 dpi the
    // two-bit flag is withheld, hence 0x0107. Slow drying on plain monochrome adds 0x4000 and
    // thereby also prevents sub-mode 6, so 0x1106 becomes 0x5107.
    const Case aCases[] = {
        {"plain 600 natural", 0, 2, 1, 0, 0, 9, 0, 0, 0x2300, 0, 0},
        {"plain 600 natural speed", 0, 2, 1, 0, 0, 9, 0, 1, 0x2300, 1, 0},
        {"plain 600 none diffusion", 0, 2, 1, kNone, 0, 9, 0, 0, 0x2300, 0, 0},
        {"plain 600 none dither", 0, 2, 1, kNone, kOptionDiffusion, 9, 0, 0, 0x0300, 0, 0},
        {"plain 150 colour natural keeps one bit", 0, 0, 1, 0, 0, 9, 0, 1, 0x0107, 0, 0},
        {"plain 150 mono", 0, 0, 0, 0, 0, 9, 0, 0, 0x1106, 0, 0},
        {"plain 150 mono slow drying", 0, 0, 0, kOptionSlowDrying, 0, 9, 0, 0, 0x5107, 0, 0},
        {"plain 300 mono vivid", 0, 1, 0, kVivid, 0, 9, 0, 1, 0x1205, 0, 0},
        {"plain 600 mono speed", 0, 2, 0, 0, 0, 9, 0, 1, 0x3300, 0, 0},
        {"media 6 mono slow drying", 6, 2, 0, kOptionSlowDrying | kVivid, 0, 9, 0, 1, 0x5300, 0, 0},
        {"media 6 mono", 6, 2, 0, kVivid, 0, 9, 0, 1, 0x1300, 0, 0},
        {"media 7 1200 photo", 7, 3, 1, kVivid, 0, 9, 0, 0, 0x0508, 1, 0},
        {"glossy 1200 on borderless A3", 8, 3, 1, kVivid, 0, 283, 0, 0, 0x0500, 0, 0},
        {"glossy 1200 on code 290", 8, 3, 1, kVivid, 0, 290, 0, 0, 0x0500, 0, 0},
        {"glossy 1200 quality", 8, 3, 1, kVivid, 0, 9, 0, 2, 0x0508, 0, 0},
        {"inkjet 1200 recommended", 1, 3, 1, kVivid, 0, 9, 0, 0, 0x0500, 0, 0},
        {"inkjet 1200x2400 speed", 1, 4, 1, 0, 0, 9, 0, 1, 0x2600, 1, 0},
        {"glossy 1200x6000 speed", 8, 5, 1, 0, 0, 9, 0, 1, 0x2700, 0, 0},
        {"transparency 1200", 3, 3, 1, kVivid, 0, 9, 0, 1, 0x0510, 0, 4},
        {"transparency borderless", 3, 2, 1, kVivid, 0, 9, kPaperBorderless, 1, 0x0310, 0, 4},
        {"unknown media value is plain", 4, 2, 1, kVivid, 0, 20, 0, 1, 0x0300, 0, 0x10},
        {"plain ISO B5", 0, 2, 1, kVivid, 0, 34, 0, 1, 0x0300, 0, 0x10},
        {"glossy envelope", 8, 2, 1, kVivid, 0, 20, 0, 1, 0x0300, 1, 0},
        {"plain borderless 150", 0, 0, 1, kVivid, 0, 9, kPaperBorderless, 0, 0x0107, 0, 0},
        {"inkjet borderless 300", 1, 1, 1, kVivid, 0, 9, kPaperBorderless, 1, 0x0205, 0, 0x80},
    };
    // A fresh Job for each row keeps a field from an earlier row from hiding one that was not
    // written.
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Job job;
        job.ds.nMediaValue = c.nMediaValue;
        job.ds.nResolutionIndex = c.nResolutionIndex;
        // Clearing comes after adding, so a bit named in both columns ends up off.
        job.ds.wOptionFlags = static_cast<uint16_t>((job.ds.wOptionFlags | c.wExtraOptions) & ~c.wClearOptions);
        job.ds.nPaperSizeCode = c.nPaperSizeCode;
        job.ds.wPaperFlags = static_cast<uint16_t>(job.ds.wPaperFlags | c.wExtraPaperFlags);
        job.info.nColorFlag = c.nColorFlag;
        job.info.nJpegPreference = c.nJpegPreference;

        InitPrintContext(&job.info);

        // The JPEG flag and the control byte depend on the ModeCode, so a mismatch here may
        // explain failures in the next two checks.
        EXPECT_EQ(job.ctx.wModeCode, c.wModeCode);
        EXPECT_EQ(job.ctx.bJpegMode, c.bJpegMode);
        EXPECT_EQ(job.ctx.nPrintControl, c.nPrintControl);
    }
}

// Index 6 matches no case, so 0x0300 stays and monochrome adds 0x1000. Matching class 1 adds no
// two-bit flag, and plain media without slow drying adds no 0x4000.
TEST(PrintModeResolution, ModeCodeKeepsValueForUnknownResolutionIndex) {
    PrintContext ctx{};
    ctx.wModeCode = 0x0300;
    ctx.nResolutionIndex = 6;
    ctx.nColorMode = 1;
    ctx.nColorMatchClass = 1;
    ResolveModeCode(&ctx);
    EXPECT_EQ(ctx.wModeCode, 0x1300);
}

TEST(PrintModeResolution, JobFieldsFromDeviceSettings) {
    Job job;
    // Each byte is a signed value of its own; the chosen numbers include both ends of the range,
    // -128 and 127.
    job.ds.wKey1 = 0x80F6;  // contrast -128, brightness -10
    job.ds.wKey2 = 0x7F01;  // green 127, red 1
    job.ds.wKey3 = 0x02FF;  // blue -1
    job.ds.wPaperFlags = kPaperFlagsBase | kPaperThick | kPaperBorderless;
    // Diffusion is left out on purpose: matching class 3 with halftone kind 1 must stay at one
    // bit.
    job.ds.wOptionFlags = kOptionAlways | kOptionBiDir | kOptionMirror | kOptionNoMatch | kOptionSlowDrying |
                          kOptionReverse;
    job.ds.nResolutionIndex = 1;
    job.info.nColorFlag = 0;
    // These four fields start out non-zero, so the zeros expected at the end prove that the call
    // resets them.
    job.ctx.wBandInk = 0x01;
    job.ctx.nBandIndex = 3;
    job.ctx.nHalftoneMethod = 2;
    uint8_t aLut[1] = {};
    job.ctx.pColorLut = aLut;

    InitPrintContext(&job.info);
    const PrintContext& ctx = job.ctx;

    EXPECT_EQ(ctx.nColorMode, 1);
    EXPECT_EQ(ctx.nMediaCode, 0);
    EXPECT_EQ(ctx.bSlowDrying, 1);
    // Mirror contributes 0x1 and reverse 0x2.
    EXPECT_EQ(ctx.dwPrintFlags, 0x3u);
    EXPECT_EQ(ctx.bReverse, 1);
    EXPECT_EQ(ctx.nResolutionIndex, 1);
    EXPECT_EQ(ctx.nBaseDpi, 300);
    EXPECT_EQ(ctx.nPaperSize, 9);
    EXPECT_EQ(ctx.bBorderless, 1);
    // The code word is 0 in the cleared BandInfo, neither 1 nor 2, so the fallback applies.
    EXPECT_EQ(ctx.nTCode, 7);
    EXPECT_EQ(ctx.nPaperWidthMm10, 2127);  // 1005 / 120 inch
    EXPECT_EQ(ctx.nPaperThickness, 2);
    EXPECT_EQ(ctx.nBrightness, -10);
    EXPECT_EQ(ctx.nContrast, -128);
    EXPECT_EQ(ctx.nRedKey, 1);
    EXPECT_EQ(ctx.nGreenKey, 127);
    EXPECT_EQ(ctx.nBlueKey, -1);
    EXPECT_EQ(ctx.nHalftoneKind, 1);
    EXPECT_EQ(ctx.nColorMatchTable, 2);
    EXPECT_EQ(ctx.bColorMatching, 0);
    EXPECT_EQ(ctx.nColorMatchClass, 3);
    // The no-match branch does not write this field; the 0 comes from the cleared context.
    EXPECT_EQ(ctx.bNaturalMatch, 0);
    EXPECT_EQ(ctx.nCompressMode, 2);
    EXPECT_EQ(ctx.bBiDirPrint, 1);
    // 0x205 for 300 dpi, 0x1000 for monochrome and 0x4000 for slow drying on plain paper.
    EXPECT_EQ(ctx.wModeCode, 0x5205);
    EXPECT_EQ(ctx.nPrintControl, 0x80);
    EXPECT_EQ(ctx.nBandIndex, 0);
    EXPECT_EQ(ctx.pColorLut, nullptr);
    EXPECT_EQ(ctx.wBandInk, 0);
    EXPECT_EQ(ctx.nHalftoneMethod, 0);
}

TEST(PrintModeResolution, OptionBitsClearTheirFieldsAgain) {
    Job job;
    // Bit 0x4 belongs to neither mirror nor reverse and must survive, while 0x1 and 0x2 are
    // cleared.
    job.ctx.dwPrintFlags = 0x7;
    job.ctx.bReverse = 1;
    job.ctx.bSlowDrying = 1;
    // Neither mirror, reverse nor slow drying is requested, so the values preset above have to
    // disappear.
    job.ds.wOptionFlags = kOptionAlways | kOptionVivid;  // unidirectional, dither
    job.ds.wPaperFlags = kPaperFlagsBase | kPaperThick;

    InitPrintContext(&job.info);

    EXPECT_EQ(job.ctx.dwPrintFlags, 0x4u);
    EXPECT_EQ(job.ctx.bReverse, 0);
    EXPECT_EQ(job.ctx.bSlowDrying, 0);
    EXPECT_EQ(job.ctx.bBiDirPrint, 0);
    EXPECT_EQ(job.ctx.nHalftoneKind, 1);
    EXPECT_EQ(job.ctx.nColorMatchTable, 0);
    EXPECT_EQ(job.ctx.nColorMatchClass, 1);
    EXPECT_EQ(job.ctx.bColorMatching, 1);
    EXPECT_EQ(job.ctx.nColorMode, 2);
    EXPECT_EQ(job.ctx.nPaperThickness, 2);

    // Bidirectional printing also needs the paper-feed bits 3 to 5.
    Job narrow;
    // Bits 4 and 5 are set but bit 3 is not. The default options do ask for bidirectional
    // printing, so the paper flags alone hold it back.
    narrow.ds.wPaperFlags = 0x31;
    InitPrintContext(&narrow.info);
    EXPECT_EQ(narrow.ctx.bBiDirPrint, 0);
    // The default options name neither vivid nor no-match, which leaves natural matching.
    EXPECT_EQ(narrow.ctx.nColorMatchClass, 2);
    EXPECT_EQ(narrow.ctx.bNaturalMatch, 1);
}

TEST(PrintModeResolution, JpegFieldsOnlyForJpegJobs) {
    Job jpeg;
    // Plain colour A4 at 600 dpi permits JPEG but does not choose it by itself, so the preference
    // makes the difference.
    jpeg.info.nJpegPreference = 1;
    InitPrintContext(&jpeg.info);
    // A fatal check, because the JPEG fields below say nothing if the job became a raster job.
    ASSERT_EQ(jpeg.ctx.bJpegMode, 1);
    EXPECT_EQ(jpeg.ctx.fJpegQuality, 0.5f);
    EXPECT_EQ(jpeg.ctx.wJpegSampling, 0x22);
    EXPECT_EQ(jpeg.ctx.bJpegChromaAverage, 0);

    Job raster;
    raster.info.nJpegPreference = 2;
    InitPrintContext(&raster.info);
    ASSERT_EQ(raster.ctx.bJpegMode, 0);
    // Raster jobs leave these fields unwritten, so they show the zeros of the cleared context.
    EXPECT_EQ(raster.ctx.fJpegQuality, 0.0f);
    EXPECT_EQ(raster.ctx.wJpegSampling, 0);
}

TEST(PrintModeResolution, PageGeometryIn600DpiDots) {
    Job job;
    InitPrintContext(&job.info);
    // Single precision x 8.333333 + 0.5, truncated toward zero.
    EXPECT_EQ(job.ctx.nTopOffset, -116);
    // -16 points give -133.33, plus 0.5 is -132.83, cut to -132; rounding to the nearest dot would
    // give -133.
    EXPECT_EQ(job.ctx.nLeftOffset, -132);
    EXPECT_EQ(job.ctx.nPrintableWidth, 4892);
    EXPECT_EQ(job.ctx.nPrintableHeight, 6925);
    // 1005 x 600 / 120 is exactly 5025. Paper sizes do not depend on the margin unit.
    EXPECT_EQ(job.ctx.nPaperWidth600, 5025);
    EXPECT_EQ(job.ctx.nPaperHeight600, 7040);

    struct Unit {
        int16_t nMarginUnit;
        int32_t nTop, nWidth;
    };
    // The same raw values, 14 and 587, are read in three other units: times 4, times 2 and
    // unchanged. 600 has no case of its own and takes the default.
    for (const Unit& u : {Unit{150, -56, 2348}, Unit{300, -28, 1174}, Unit{600, -14, 587}}) {
        SCOPED_TRACE(u.nMarginUnit);
        Job other;
        other.ds.nMarginUnit = u.nMarginUnit;
        InitPrintContext(&other.info);
        EXPECT_EQ(other.ctx.nTopOffset, u.nTop);
        EXPECT_EQ(other.ctx.nPrintableWidth, u.nWidth);
    }
}

TEST(PrintModeResolution, ScaleValueTruncatesTowardZero) {
    EXPECT_EQ(ScaleValue(1005, 254, 120), 2127);
    // -3.5 becomes -3, not -4, whichever factor carries the sign.
    EXPECT_EQ(ScaleValue(-7, 1, 2), -3);
    EXPECT_EQ(ScaleValue(7, -1, 2), -3);
    EXPECT_EQ(ScaleValue(4892, 300, 600), 2446);
}

// With three bands, indexes 0 and 1 take 100 lines and index 2, the last, takes 40.
TEST(PrintModeResolution, SetupBandPicksLastBandLines) {
    Job job;
    uint8_t aData[4] = {};
    job.info.nBandCount = 3;
    job.info.nBandLines = 100;
    job.info.nLastBandLines = 40;
    job.info.nBytesPerLine = 14280;
    job.info.nPageWidth = 4760;
    job.info.pBandData = aData;

    struct Step {
        uint16_t nBandIndex;
        int32_t nLines;
    };
    for (const Step& s : {Step{0, 100}, Step{1, 100}, Step{2, 40}}) {
        SCOPED_TRACE(s.nBandIndex);
        job.info.nBandIndex = s.nBandIndex;
        // The same records are reused from step to step, so each call must overwrite the line
        // count of the band before.
        SetupBand(&job.info);
        EXPECT_EQ(job.band.nLines, s.nLines);
        EXPECT_EQ(job.ctx.nBandIndex, s.nBandIndex);
    }
    // The context holds both heights whichever band is current; only the band's own line count
    // switches between them.
    EXPECT_EQ(job.ctx.nBandCount, 3);
    EXPECT_EQ(job.ctx.nBandHeight, 100);
    EXPECT_EQ(job.ctx.nLastBandHeight, 40);
    EXPECT_EQ(job.band.nWidth, 4760);
    EXPECT_EQ(job.band.pData, aData);
    EXPECT_EQ(job.band.nBytesPerLine, 14280);
    EXPECT_EQ(job.band.nPixelFormat, 5);
}

TEST(PrintModeResolution, SetupBandOnOneBandPage) {
    Job job;
    job.info.nBandCount = 1;
    job.info.nBandLines = 6812;
    job.info.nLastBandLines = 6812;
    // Two passes, as StartPage and the first SendBand both call SetupBand for the same band. With
    // a count of 1, index 0 is also the last band, so its lines come from nLastBandLines.
    for (int nPass = 0; nPass < 2; ++nPass) {
        SetupBand(&job.info);
        EXPECT_EQ(job.ctx.nBandCount, 1);
        EXPECT_EQ(job.ctx.nBandHeight, 6812);
        EXPECT_EQ(job.ctx.nLastBandHeight, 6812);
        EXPECT_EQ(job.band.nLines, 6812);
    }
}

// Settings and paper-information text through the whole job set-up, the
// way the start-job entry runs it.
class ContextFromText {
public:
    // Both texts go to files, are read into the settings record and fill the JobInfo; device
    // settings and context are then built from it, in that order, since InitPrintContext reads
    // what BuildDeviceSettings stored.
    explicit ContextFromText(const std::string& settings) {
        const std::string rcPath = WriteFile("rc", "[ZTK5910R]\n" + settings);
        const std::string paperPath = WriteFile("pi",
                                                "A4:A4 210x297mm\t4760\t6812\n"
                                                "QxA4_B:A4 borderless\t4960\t7014\n"
                                                "EnvC5:C5\t3826\t5408\n"
                                                "EnvDL:DL\t2598\t5196\n"
                                                "Env10:No. 10\t2475\t5700\n"
                                                "EnvMonarch:Monarch\t2325\t4500\n"
                                                "EnvYou4:You 4\t2480\t5550\n");
        RcInfo* pRcInfo = GetRcInfo();
        // The record comes from outside this object and may hold an earlier job's settings, so it
        // is reset here and again at the end.
        ResetRcInfo(pRcInfo);
        m_job.pszRcFile = rcPath.c_str();
        m_job.pszPaperInf = paperPath.c_str();
        // EXPECT rather than ASSERT, because a fatal check returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(ReadRcFile(rcPath.c_str(), pRcInfo), 0);
        EXPECT_EQ(FillJobInfo(pRcInfo, &m_job), 0);
        // The paths live in local strings that end with the constructor, so the pointers are
        // dropped before they could dangle.
        m_job.pszRcFile = nullptr;
        m_job.pszPaperInf = nullptr;
        std::remove(rcPath.c_str());
        std::remove(paperPath.c_str());

        // These point at members of the same object, so it has to stay in place, as with Job.
        m_info.pContext = &m_ctx;
        m_info.pBand = &m_band;
        m_info.pDeviceSettings = &m_ds;
        BuildDeviceSettings(&m_job, &m_info);
        InitPrintContext(&m_info);
        ResetRcInfo(pRcInfo);
    }

    const PrintContext& Context() const { return m_ctx; }
    const RasterBand& Band() const { return m_band; }
    // Not const, so that a test can pass it on to SetupBand; Context() and Band() then show the
    // result, since they refer to the same records.
    BandInfo* Info() { return &m_info; }

private:
    static std::string WriteFile(const char* pszName, const std::string& text) {
        // The process id keeps test programs running side by side apart, and the suffix separates
        // the two files. Objects in one process can reuse the names because each constructor
        // removes its files.
        const std::string path = testing::TempDir() + "ztk-printmode-" + std::to_string(getpid()) + "." + pszName;
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file before it is read.
        std::ofstream(path) << text;
        return path;
    }

    JobInfo m_job{};
    DeviceSettings m_ds{};
    PrintContext m_ctx{};
    RasterBand m_band{};
    BandInfo m_info{};
};

TEST(PrintModeFromSettingsText, ModeCodeJpegAndControl) {
    struct Case {
        const char* pszSettings;
        uint16_t wModeCode;
        uint8_t aJpeg[3];  // bJpegMode with Recommended, QualityPrior, SpeedPrior
        uint8_t nPrintControl;
    };
    // Rows without a ColorMatch line get natural matching and therefore 0x2000, except at 150 dpi.
    // The longest sum is 0x7310: 0x300, transparency 0x10, monochrome 0x1000, two bits 0x2000 and
    // the media bit 0x4000.
    const Case aCases[] = {
        {"Media=Plain\nRResolution=600x600dpi\nColorOrMono=Color\nColorMatch=Natural\nHalfTone=Diffusion",
         0x2300, {0, 0, 1}, 0},
        {"Media=Plain\nRResolution=150x150dpi\nColorOrMono=Mono\nSlowDrying=OFF", 0x1106, {0, 0, 0}, 0},
        {"Media=Plain\nRResolution=150x150dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x5107, {0, 0, 0}, 0},
        {"Media=QuorvexGlossyR\nRResolution=1200x1200dpi\nColorOrMono=Color\nColorMatch=Vivid", 0x0508,
         {1, 0, 1}, 0},
        {"Media=QuorvexGlossyR\nRResolution=1200x1200dpi\nColorOrMono=Color\nColorMatch=Natural", 0x2508,
         {1, 0, 1}, 0},
        {"Media=Transparencies\nRResolution=600x600dpi\nColorOrMono=Color\nColorMatch=Vivid", 0x0310,
         {0, 0, 0}, 4},
        {"Media=Inkjet\nRResolution=300x300dpi\nColorOrMono=Color\nColorMatch=Natural", 0x2205, {0, 0, 0}, 0},
        {"Media=Plain\nPaperType=Env10\nRResolution=600x600dpi\nColorOrMono=Color\nColorMatch=Vivid", 0x0300,
         {0, 0, 0}, 0x10},
        {"Media=Plain\nPaperType=QxA4_B\nRResolution=600x600dpi\nColorOrMono=Color\nColorMatch=Vivid", 0x0300,
         {0, 0, 1}, 0x80},
        // The finer resolutions.
        {"Media=QuorvexGlossy\nRResolution=1200x2400dpi\nColorOrMono=Color", 0x2600, {0, 0, 1}, 0},
        {"Media=Glossy\nRResolution=1200x1200dpi\nColorOrMono=Color\nColorMatch=None\nHalfTone=Dither", 0x0508,
         {1, 0, 1}, 0},
        {"Media=Plain\nRResolution=1200x1200dpi\nColorOrMono=Color", 0x2500, {0, 0, 1}, 0},
        {"Media=Plain\nRResolution=1200x6000dpi\nColorOrMono=Color", 0x2700, {0, 0, 0}, 0},
        {"Media=QuorvexGlossyR\nRResolution=1200x6000dpi\nColorOrMono=Color", 0x2700, {0, 0, 0}, 0},
        // Monochrome on every medium: only plain paper needs SlowDrying for 0x4000.
        {"Media=Plain\nRResolution=600x600dpi\nColorOrMono=Mono", 0x3300, {0, 0, 0}, 0},
        {"Media=Plain\nRResolution=600x600dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x7300, {0, 0, 0}, 0},
        {"Media=Inkjet\nRResolution=150x150dpi\nColorOrMono=Mono", 0x5107, {0, 0, 0}, 0},
        {"Media=Inkjet\nRResolution=600x600dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x7300, {0, 0, 1}, 0},
        {"Media=Glossy\nRResolution=150x150dpi\nColorOrMono=Mono", 0x5107, {0, 0, 0}, 0},
        {"Media=Glossy\nRResolution=150x150dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x5107, {0, 0, 0}, 0},
        {"Media=QuorvexGlossy\nRResolution=1200x1200dpi\nColorOrMono=Mono", 0x7508, {1, 0, 1}, 0},
        {"Media=QuorvexGlossy\nRResolution=150x150dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x5107, {0, 0, 0}, 0},
        {"Media=QuorvexGlossyR\nRResolution=150x150dpi\nColorOrMono=Mono", 0x5107, {0, 0, 0}, 0},
        {"Media=QuorvexGlossyR\nRResolution=300x300dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x7205, {0, 0, 0}, 0},
        {"Media=Transparencies\nRResolution=150x150dpi\nColorOrMono=Mono", 0x5107, {0, 0, 0}, 4},
        {"Media=Transparencies\nRResolution=600x600dpi\nColorOrMono=Mono\nSlowDrying=ON", 0x7310, {0, 0, 0},
         4},
        // The envelopes on plain paper.
        {"Media=Plain\nPaperType=EnvC5\nColorOrMono=Color\nColorMatch=Vivid", 0x0300, {0, 0, 0}, 0x10},
        {"Media=Plain\nPaperType=EnvDL\nColorOrMono=Color\nColorMatch=Vivid", 0x0300, {0, 0, 0}, 0x10},
        {"Media=Plain\nPaperType=EnvMonarch\nColorOrMono=Color\nColorMatch=Vivid", 0x0300, {0, 0, 0}, 0x10},
        {"Media=Plain\nPaperType=EnvYou4\nColorOrMono=Color\nColorMatch=Vivid", 0x0300, {0, 0, 0}, 0x10},
        {"Media=Plain\nPaperType=EnvYou4\nColorOrMono=Mono", 0x3300, {0, 0, 0}, 0x10},
        {"Media=Inkjet\nPaperType=EnvDL\nColorOrMono=Color", 0x2300, {0, 0, 1}, 0},
    };
    // In the order of aJpeg, which is not the numeric order of nJpegPreference: there 1 stands for
    // speed and 2 for quality.
    const char* const apszPreferences[] = {"Recommended", "QualityPrior", "SpeedPrior"};
    for (const Case& c : aCases) {
        // The ModeCode and control byte are compared on each pass as well, since the JPEG
        // preference must not change them.
        for (int nPreference = 0; nPreference < 3; ++nPreference) {
            SCOPED_TRACE(testing::Message() << c.pszSettings << "\nJpegPrinting=" << apszPreferences[nPreference]);
            // A4 comes first so that a PaperType line inside the row, which follows it, takes
            // effect instead.
            std::string settings = std::string("PaperType=A4\n") + c.pszSettings + "\nJpegPrinting=" +
                                   apszPreferences[nPreference] + "\n";
            const ContextFromText job(settings);
            EXPECT_EQ(job.Context().wModeCode, c.wModeCode);
            EXPECT_EQ(job.Context().bJpegMode, c.aJpeg[nPreference]);
            EXPECT_EQ(job.Context().nPrintControl, c.nPrintControl);
        }
    }
}

TEST(PrintModeFromSettingsText, ContextOfAnA4Job) {
    // No HalfTone line is given, as only the matching fields and the geometry are checked here.
    ContextFromText colour("PaperType=A4\nColorOrMono=Color\nColorMatch=None\n");
    const PrintContext& ctx = colour.Context();
    EXPECT_EQ(ctx.nColorMode, 2);
    EXPECT_EQ(ctx.bNaturalMatch, 0);
    EXPECT_EQ(ctx.bColorMatching, 0);
    EXPECT_EQ(ctx.nColorMatchClass, 3);
    EXPECT_EQ(ctx.nTCode, 7);
    EXPECT_EQ(ctx.nPaperSize, 9);
    EXPECT_EQ(ctx.nBaseDpi, 600);
    // The text route has to arrive at the same geometry as the hand-filled A4 settings: margins of
    // 14 and 16 points and a printable width of 587.
    EXPECT_EQ(ctx.nTopOffset, -116);
    EXPECT_EQ(ctx.nLeftOffset, -132);
    EXPECT_EQ(ctx.nPrintableWidth, 4892);
    EXPECT_EQ(ctx.nPaperWidth600, 5025);
    EXPECT_EQ(ctx.nPaperHeight600, 7040);

    // The band fields are filled by SetupBand, and ctx, being a reference, shows them at once. The
    // 4760 x 6812 page from the paper text fits one band, and 14280 bytes per line is three times
    // the width.
    for (int nPass = 0; nPass < 2; ++nPass) {
        SetupBand(colour.Info());
        EXPECT_EQ(ctx.nBandCount, 1);
        EXPECT_EQ(ctx.nBandHeight, 6812);
        EXPECT_EQ(ctx.nLastBandHeight, 6812);
        EXPECT_EQ(colour.Band().nLines, 6812);
        EXPECT_EQ(colour.Band().nWidth, 4760);
        EXPECT_EQ(colour.Band().nBytesPerLine, 14280);
    }

    // Monochrome does not switch matching off: the default natural class 2 remains, which is why
    // such jobs carry the two-bit flag at 600 dpi.
    const ContextFromText mono("PaperType=A4\nColorOrMono=Mono\n");
    EXPECT_EQ(mono.Context().nColorMode, 1);
    EXPECT_EQ(mono.Context().nColorMatchClass, 2);
    EXPECT_EQ(mono.Context().bNaturalMatch, 1);
}

}  // namespace
}  // namespace ztk
