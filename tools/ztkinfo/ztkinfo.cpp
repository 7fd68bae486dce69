// ztkinfo [--geometry] -pi paper-information-file -rc settings-file
//
// Explains a job without printing it: every setting with the value in force
// and where it came from, a WARNING line for each settings line the filter
// ignores, the paper and raster geometry, the print mode, raster or JPEG, the
// halftone method, the swath configuration and the colour tables with their
// ink limit. With --geometry it prints only
// "WIDTH HEIGHT DPI" of the PPM pages the filter expects. It reads the files
// with the filter's own readers and fails with the filter's messages and exit
// statuses, so it cannot disagree with the filter about a job.
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "color/color.h"
#include "color/color_tables.h"
#include "command/swath_config.h"
#include "family/family.h"
#include "driver/job.h"
#include "printmode/print_mode.h"
#include "settings/device.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace {

using ztk::RcLineOutcome;
using ztk::RcLineReport;

struct RowSource {
    int32_t nLine = 0;  // line of the file that set the row; 0 for the default
};

// Where each row's value came from.
struct ReadLog {
    std::array<RowSource, ztk::kParamCount> aSources{};
};

// Warnings go to standard error as the lines are read, so they stand before
// the filter's own error line.
void Warn(const std::string& sWarning) {
    std::fprintf(stderr, "WARNING: %s\n", sWarning.c_str());
}

std::string ChoiceList(const ztk::RcParam& param) {
    std::string sList;
    for (int16_t i = 0; i < param.nChoiceCount; ++i) {
        sList += (i == 0 ? "" : ", ");
        sList += param.apszChoices[i];
    }
    return sList;
}

void OnLine(const RcLineReport& report, void* pUser) {
    auto& log = *static_cast<ReadLog*>(pUser);
    const ztk::RcInfo* pInfo = ztk::GetRcInfo();
    const std::string sWhere = "line " + std::to_string(report.nLine) + " \"" + report.pszLine + "\" ";
    const char* pszKey = report.nRow >= 0 ? pInfo->pParam[report.nRow].pszKeyword : "";
    switch (report.nOutcome) {
        case RcLineOutcome::kAccepted:
            log.aSources[static_cast<size_t>(report.nRow)].nLine = report.nLine;
            return;
        case RcLineOutcome::kNoEquals:
            Warn(sWhere + "ignored: no \"=\" on the line");
            return;
        case RcLineOutcome::kUnknownKey:
            Warn(sWhere + "ignored: unknown key (keys are case-sensitive)");
            return;
        case RcLineOutcome::kNotAChoice:
            Warn(sWhere + "ignored: the value is not a choice of " + pszKey + " (" +
                                    ChoiceList(pInfo->pParam[report.nRow]) + ")");
            return;
        case RcLineOutcome::kNotANumber:
            Warn(sWhere + "is no number: " + pszKey + " is set to 0");
            log.aSources[static_cast<size_t>(report.nRow)].nLine = report.nLine;
            return;
        case RcLineOutcome::kOutOfRange:
            Warn(sWhere + "out of range -32768..32767: " + pszKey +
                                    " keeps only the low 16 bits");
            log.aSources[static_cast<size_t>(report.nRow)].nLine = report.nLine;
            return;
        case RcLineOutcome::kBeforeSection:
            Warn(sWhere + "stands before the section line [ZTK5910R]");
            return;
        case RcLineOutcome::kBadSection:
            Warn(sWhere + "is a second or malformed section line");
            return;
    }
}

const char* ResolutionClassName(uint16_t wModeCode) {
    switch (wModeCode & 0x0F00) {
        case 0x0100: return "150 x 150 dpi";
        case 0x0200: return "300 x 300 dpi";
        case 0x0300: return "600 x 600 dpi";
        case 0x0500: return "1200 x 1200 dpi";
        case 0x0600: return "1200 x 2400 dpi";
        case 0x0700: return "1200 x 6000 dpi";
        default: return "unknown";
    }
}

// Why a job is or is not sent as JPEG, in the terms of its settings.
std::string JpegReason(const ztk::PrintContext& context) {
    const char* pszPreference = ztk::LookupParamValue("JpegPrinting", ztk::GetRcInfo());
    if (ztk::CanUseJpeg(&context) == 0) {
        return "raster (JPEG is not possible for this medium, colour mode, paper and resolution)";
    }
    if (context.bJpegMode == 1) {
        return std::string("JPEG (possible here, and JpegPrinting=") + pszPreference + " chooses it)";
    }
    return std::string("raster (JPEG is possible here, but JpegPrinting=") + pszPreference + " chooses raster)";
}

// The method the halftone set-up settles on for the job: the HalfTone
// setting, except that the 1200-dpi classes, mono printed with all inks and
// plain paper with slow drying are always error-diffused. (The set-up itself
// also sends the dot mode to the printer, so it is not run here.)
bool IsDiffusion(const ztk::PrintContext& context) {
    return context.nHalftoneKind != 1 || (context.wModeCode & 0x0FFF) > 0x04FF ||
           (context.wModeCode & 0x5000) == 0x5000 || (context.nMediaCode == 0 && context.bSlowDrying == 1);
}

const char* HalftoneMethod(const ztk::PrintContext& context) {
    if (!IsDiffusion(context)) return "ordered dither, one bit per dot";
    if ((context.wModeCode & 0x0F00) == 0x0100) return "error diffusion, one bit per dot";
    return "error diffusion, two bits per dot";
}

const char* CompositionName(ztk::SwathComposition nComposition) {
    switch (nComposition) {
        case ztk::SwathComposition::kSingle: return "single swath, rows in arrival order";
        case ztk::SwathComposition::kInterleave: return "interleaved passes of 93 lines";
        case ztk::SwathComposition::kPaired: return "one long pass, then single lines";
        case ztk::SwathComposition::kHalfRows: return "interleaved passes of 47 lines, every other row";
    }
    return "unknown";
}

// The colour tables the job's first band chooses, with the filter's own
// set-up: the model's file for the medium when it can be read, else the
// built-in set; and their limit on the sum of the four ink amounts.
void PrintInkLimit(ztk::PrintContext context) {
    std::vector<uint8_t> aLutBuffer(ztk::kJobBlock2Size);
    std::vector<uint8_t> aInkTables(ztk::kInkTablesSize);
    std::vector<uint8_t> aAdjustTables(ztk::kAdjustTablesSize);
    context.pLutBuffer = aLutBuffer.data();
    context.pInkTables = aInkTables.data();
    context.pAdjustTables = aAdjustTables.data();
    context.pColorLut = nullptr;
    context.nHalftoneMethod = static_cast<uint8_t>(IsDiffusion(context) ? 2 : 1);
    ztk::PrepareBandColor(&context);
    const bool bFromFile = context.pColorLut == context.pFileLut;
    const std::string sSource = bFromFile ? std::string("file ") + ztk::kColorFileNames[ztk::ColorFileIndex(&context)]
                                          : std::string("built-in tables");
    std::printf("colour tables: %s; ink limit %u (sum of the four ink amounts, each 0..1023)\n", sSource.c_str(),
                context.nInkLimit);
}

// One adjustment as the adjustment tables apply it, value v a signed byte:
// brightness moves a level by v x 255 / 128, contrast and the keys scale by
// 1 + v / 128.
std::string Shift(int32_t nValue) { return std::to_string(std::abs(nValue * 255 / 128)) + " of 255 levels"; }
std::string Factor(int32_t nValue) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "x%.3g", 1.0 + nValue / 128.0);
    return sz;
}

// What Brightness, Contrast and the colour keys do to the job's pixels
// before the colour tables: the values in force are the signed low bytes
// that ColorEnhance=ON hands on, and they shape colour raster pages, or
// (brightness and contrast only) the grey of black-only printing.
void PrintAdjustments(const ztk::PrintContext& context) {
    const int32_t b = context.nBrightness, c = context.nContrast;
    const std::array<int32_t, 3> aKeys = {context.nRedKey, context.nGreenKey, context.nBlueKey};
    const char* pszEnhance = ztk::LookupParamValue("ColorEnhance", ztk::GetRcInfo());
    if (pszEnhance == nullptr || std::strcmp(pszEnhance, "ON") != 0) {
        std::printf("adjustments: none (ColorEnhance=OFF leaves out Brightness, Contrast and the colour keys)\n");
        return;
    }
    if (context.bJpegMode == 1) {
        std::printf("adjustments: none on JPEG pages (the printer renders the image as it is)\n");
        return;
    }
    const bool bBlackOnly = context.nColorMode != 2 && (context.wModeCode & 0x5000) != 0x5000;
    if (context.nColorMode != 2 && !bBlackOnly) {
        std::printf("adjustments: none (grey printed with all four inks takes each pixel's luminance as it is)\n");
        return;
    }
    std::string sText;
    if (b == 0 && c == 0 && (bBlackOnly || aKeys == std::array<int32_t, 3>{})) {
        sText = "none (all values 0)";
    } else {
        // Black-only printing works on the darkness, with the brightness
        // sent negated, so a positive value lightens in both.
        const int32_t nLighter = bBlackOnly ? -b : b;
        sText = b == 0 ? std::string("brightness unchanged")
                       : std::string("brightness ") + (nLighter > 0 ? "lighter" : "darker") + " by " + Shift(b);
        if (c != 0) sText += ", contrast " + Factor(c) + " about the middle level";
        if (bBlackOnly) {
            sText += " (the grey of black-only printing; the colour keys do not apply)";
        } else if (aKeys != std::array<int32_t, 3>{}) {
            const std::array<const char*, 3> aNames = {"red", "green", "blue"};
            for (size_t i = 0; i < 3; ++i) sText += std::string(", ") + aNames[i] + " " + Factor(aKeys[i]);
            sText += " (after brightness, before contrast)";
        }
    }
    std::printf("adjustments: %s\n", sText.c_str());
}

void PrintSettings(const ReadLog& log) {
    const ztk::RcInfo* pInfo = ztk::GetRcInfo();
    std::printf("settings:\n");
    for (int32_t nRow = 0; nRow < ztk::kParamCount; ++nRow) {
        const ztk::RcParam& param = pInfo->pParam[nRow];
        std::string sValue = ztk::GetParamType(nRow, pInfo) == ztk::kParamNumeric
                                 ? std::to_string(param.nCurrentValue)
                                 : std::string(param.apszChoices[param.nIndex]);
        const int32_t nLine = log.aSources[static_cast<size_t>(nRow)].nLine;
        const std::string sSource = nLine > 0 ? "file, line " + std::to_string(nLine) : "default";
        std::printf("  %-16s %-22s (%s)\n", param.pszKeyword, sValue.c_str(), sSource.c_str());
    }
}

void PrintExplanation(const ztk::JobInfo& job, const ztk::PrintContext& context) {
    const ztk::RcInfo* pInfo = ztk::GetRcInfo();
    const char* pszPaper = ztk::LookupParamValue("PaperType", pInfo);
    // The paper's line read again at 600 dpi, for the size in the file's own dots.
    ztk::JobInfo paper{};
    paper.nResolution = 2;
    ztk::ReadPaperInfo(job.pszPaperInf, &paper, pInfo);
    std::printf("printer: [%s], model directory \"%s\"\n", pInfo->szPrinterName, pInfo->szModelDir);
    std::printf("paper: %s (size code %d%s), %d x %d dots at 600 dpi, %d x %d points, margins top %d left %d points\n",
                pszPaper, context.nPaperSize, job.bBorderless ? ", borderless" : "", paper.nPageWidth,
                paper.nPageHeight, job.nPaperWidthPt, job.nPaperHeightPt,
                job.nTopMarginPt, job.nLeftMarginPt);
    std::printf("ppm pages: %d x %d pixels at %d dpi (%d bytes per line)\n", job.nPageWidth, job.nPageHeight,
                context.nBaseDpi, job.nBytesPerLine);
    std::printf("print mode: ModeCode 0x%04X, resolution class %d (%s), %s%s\n", context.wModeCode,
                (context.wModeCode >> 8) & 0x0F, ResolutionClassName(context.wModeCode),
                context.nColorMode == 2 ? "colour" : "monochrome",
                (context.wModeCode & 0x5000) == 0x1000 ? ", black ink only" : "");
    std::printf("form: %s\n", JpegReason(context).c_str());
    if (context.bJpegMode == 1) {
        std::printf("halftone: none, the printer renders the JPEG image\n");
    } else {
        std::printf("halftone: %s\n", HalftoneMethod(context));
        const ztk::SwathConfig& swath = ztk::SelectSwathConfig(&context);
        std::printf("swaths: %d buffer(s), %d nozzle rows, %s, feed unit %d/24000 inch, layout P 80 %02X %02X\n",
                    swath.nPasses, swath.nRows, CompositionName(swath.nComposition), swath.nFeedUnit,
                    swath.aLayout[0], swath.aLayout[1]);
    }
    std::printf("copies: %d, %s\n", job.nCopies,
                job.nCollate == 1 || job.nCopies <= 1 ? "each page once per pass (collated)"
                                                      : "each page repeated before the next (uncollated)");
    PrintAdjustments(context);
    if (context.bJpegMode != 1) PrintInkLimit(context);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    bool bGeometry = false;
    std::vector<char*> aArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--geometry") == 0) {
            bGeometry = true;
        } else {
            aArgs.push_back(argv[i]);
        }
    }
    ztk::JobInfo job{};
    int32_t nResult = ztk::ParseCommandLine(static_cast<int>(aArgs.size()), aArgs.data(), &job);
    if (nResult != 0) return nResult;

    ReadLog log;
    nResult = ztk::ReadRcFileReporting(job.pszRcFile, ztk::GetRcInfo(), OnLine, &log);
    if (nResult == 0) nResult = ztk::FillJobInfo(ztk::GetRcInfo(), &job);
    if (nResult != 0) return nResult;

    ztk::DeviceSettings settings{};
    ztk::PrintContext context{};
    ztk::RasterBand band{};
    ztk::BandInfo bandInfo{};
    bandInfo.pContext = &context;
    bandInfo.pBand = &band;
    bandInfo.pDeviceSettings = &settings;
    ztk::BuildDeviceSettings(&job, &bandInfo);
    ztk::InitPrintContext(&bandInfo);

    if (bGeometry) {
        std::printf("%d %d %d\n", job.nPageWidth, job.nPageHeight, context.nBaseDpi);
        return 0;
    }
    PrintSettings(log);
    PrintExplanation(job, context);
    return 0;
}
