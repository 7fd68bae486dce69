// Device settings: the selected settings and the page geometry translated
// into the record the print-mode set-up reads, and the band geometry.
#include "settings/device.h"

#include <array>
#include <cstring>

#include "base/records.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace ztk {
namespace {

struct TextValue {
    const char* pszText;
    int16_t nValue;
};

constexpr std::array<TextValue, 6> kResolutionIndices{{
    {"150x150dpi", 0},
    {"300x300dpi", 1},
    {"600x600dpi", 2},
    {"1200x1200dpi", 3},
    {"1200x2400dpi", 4},
    {"1200x6000dpi", 5},
}};
// Matches the 600x600dpi entry, so a missing or misspelt resolution is treated as 600 dpi.
constexpr int16_t kDefaultResolutionIndex = 2;

constexpr std::array<TextValue, 2> kColorFlags{{{"Color", 1}, {"Mono", 0}}};
constexpr int16_t kDefaultColorFlag = 1;

// These values are not flag bits. BuildDeviceSettings puts them through 2 * n - 2, so a new entry
// must be chosen with that formula in mind.
constexpr std::array<TextValue, 2> kThicknesses{{{"Regular", 1}, {"Thick", 3}}};
constexpr int16_t kDefaultThickness = 1;

// The band records number the JPEG preferences in their own order.
constexpr std::array<TextValue, 3> kJpegPreferences{{
    {"Recommended", 0},
    {"QualityPrior", 2},
    {"SpeedPrior", 1},
}};
// A missing or unlisted text gets the same number as QualityPrior, not the 0 of Recommended.
constexpr int16_t kDefaultJpegPreference = 2;

constexpr int16_t kMarginUnit = 72;
constexpr int16_t kPixelFormatRgb = 1;
constexpr uint16_t kKey3Base = 0x200;

// A null value matches nothing, so callers can pass a look-up result straight in without checking
// it first.
bool IsText(const char* pszValue, const char* pszText) {
    return pszValue != nullptr && std::strcmp(pszValue, pszText) == 0;
}

// Whole-text, case-sensitive look-up; a missing or unlisted text gets the
// default.
template <size_t N>
int16_t ValueOfText(const char* pszValue, const std::array<TextValue, N>& table, int16_t nDefault) {
    for (const TextValue& entry : table) {
        if (IsText(pszValue, entry.pszText)) {
            return entry.nValue;
        }
    }
    return nDefault;
}

// The other bits stay as they were. The operands are promoted to int, hence the casts back to 16
// bits.
uint16_t SetOrClear(uint16_t wFlags, uint16_t wBit, bool bSet) {
    return bSet ? static_cast<uint16_t>(wFlags | wBit) : static_cast<uint16_t>(wFlags & ~wBit);
}

// Keeps the two's complement low byte and wraps rather than clamps: -2 gives 0xFE and 300 (0x12C)
// gives 0x2C.
uint16_t LowByte(int16_t nValue) {
    return static_cast<uint16_t>(static_cast<uint16_t>(nValue) & 0xFFu);
}

// Points to 1/120 inch.
int16_t PointsTo120ths(int16_t nPoints) {
    // The product is formed in 32 bits because it soon outgrows 16: 845 points give 101400, and
    // dividing by 72 truncates to 1408.
    return static_cast<int16_t>(static_cast<int32_t>(nPoints) * 120 / 72);
}

void SetBandGeometry(const JobInfo& job, BandInfo& band) {
    // One band per page: the band is as high as the page.
    const int32_t nBandLines = job.nPageHeight;
    // The band record is narrower than the int32_t used here, so the page height must fit in 16
    // signed bits.
    band.nBandLines = static_cast<int16_t>(nBandLines);
    band.nBytesPerLine = static_cast<int16_t>(job.nBytesPerLine);
    band.nPageWidth = job.nPageWidth;
    if (nBandLines == 0) {
        // An empty page has no band (the paper reader refuses such pages).
        band.nBandCount = 0;
        band.nLastBandLines = 0;
        return;
    }
    // Both divisions rely on the zero check above. With the band as high as the page the remainder
    // is 0, so 6812 lines give one band whose last band is also 6812 lines.
    const int32_t nRemainder = job.nPageHeight % nBandLines;
    band.nBandCount = static_cast<int16_t>(job.nPageHeight / nBandLines + (nRemainder != 0 ? 1 : 0));
    band.nLastBandLines = static_cast<int16_t>(nRemainder != 0 ? nRemainder : nBandLines);
}

}  // namespace

void BuildDeviceSettings(const JobInfo* pJob, BandInfo* pBandInfo) {
    BuildDeviceSettings(pJob, pBandInfo, GetRcInfo());
}

// The caller must have set pBandInfo->pDeviceSettings, as it is dereferenced at once. Each field
// of that record is assigned on every call, so a record can be reused without clearing it.
void BuildDeviceSettings(const JobInfo* pJob, BandInfo* pBandInfo, const RcInfo* pRcInfo) {
    DeviceSettings& device = *pBandInfo->pDeviceSettings;
    const auto Value = [pRcInfo](const char* pszKeyword) {
        return LookupParamValue(pszKeyword, pRcInfo);
    };

    // Derived from the two heights and not from the job's own top margin: 845 - 831 gives 14
    // points.
    device.nTopMargin = static_cast<int16_t>(pJob->nPaperHeightPt - pJob->nPrintHeightPt);
    device.nLeftMargin = pJob->nLeftMarginPt;
    device.nPaperWidth = PointsTo120ths(pJob->nPaperWidthPt);
    device.nPaperHeight = PointsTo120ths(pJob->nPaperHeightPt);
    pBandInfo->nPaperWidth = device.nPaperWidth;
    device.nPrintableWidth = pJob->nPrintWidthPt;
    device.nPrintableHeight = pJob->nPrintHeightPt;
    device.nMarginUnit = kMarginUnit;

    SetBandGeometry(*pJob, *pBandInfo);

    device.nMediaValue = pJob->nMedia < 0 ? int16_t{0} : pJob->nMedia;
    device.nResolutionIndex =
        ValueOfText(Value("RResolution"), kResolutionIndices, kDefaultResolutionIndex);
    pBandInfo->nColorFlag = ValueOfText(Value("ColorOrMono"), kColorFlags, kDefaultColorFlag);
    pBandInfo->nPixelFormat = kPixelFormatRgb;

    // Regular (1) gives 2 * 1 - 2 = 0 and Thick (3) gives 4, so the sum below is 0x39 or 0x3D.
    // Adding works like setting the bit because 0x04 is clear in the base flags.
    const int16_t nThickness = ValueOfText(Value("PaperThick"), kThicknesses, kDefaultThickness);
    // Regular gives the base flags alone, Thick adds kPaperThick.
    const uint16_t wPaperFlags =
        static_cast<uint16_t>(kPaperFlagsBase + ((2 * nThickness - 2) & 6));

    // Bidirectional printing is on unless the text is exactly OFF, so a missing value leaves it
    // on. The three options after it work the other way and need their exact text to be set.
    uint16_t wOptions = IsText(Value("BiDirPrint"), "OFF")
                            ? kOptionAlways
                            : static_cast<uint16_t>(kOptionAlways | kOptionBiDir);
    wOptions = SetOrClear(wOptions, kOptionMirror, IsText(Value("MirrorPrint"), "True"));
    wOptions = SetOrClear(wOptions, kOptionSlowDrying, IsText(Value("SlowDrying"), "ON"));
    wOptions = SetOrClear(wOptions, kOptionReverse, IsText(Value("ReversePrinting"), "ON"));

    pBandInfo->nJpegPreference =
        ValueOfText(Value("JpegPrinting"), kJpegPreferences, kDefaultJpegPreference);

    // Borderless can come from the paper-size look-up or from "_B" found anywhere in the name. The
    // second route covers papers without a size code of their own, such as Custom_B.
    const char* pszPaper = Value("PaperType");
    int16_t bBorderless = 0;
    device.nPaperSizeCode = FindPaperSizeCode(pszPaper, &bBorderless);
    if (pszPaper != nullptr && std::strlen(pszPaper) > 1 && std::strstr(pszPaper, "_B") != nullptr) {
        bBorderless = 1;
    }
    device.wPaperFlags = SetOrClear(wPaperFlags, kPaperBorderless, bBorderless != 0);

    const char* pszMatch = Value("ColorMatch");
    if (IsText(pszMatch, "Vivid")) {
        wOptions = SetOrClear(wOptions, kOptionVivid, true);
        wOptions = SetOrClear(wOptions, kOptionNoMatch, false);
    } else if (IsText(pszMatch, "None")) {
        // The vivid bit needs no clearing here, since nothing before this chain sets it.
        wOptions = SetOrClear(wOptions, kOptionNoMatch, true);
    } else {
        wOptions = SetOrClear(wOptions, kOptionVivid, false);
        wOptions = SetOrClear(wOptions, kOptionNoMatch, false);
    }
    // Diffusion is the fallback: only the exact text Dither turns it off.
    wOptions = SetOrClear(wOptions, kOptionDiffusion, !IsText(Value("HalfTone"), "Dither"));
    const bool bEnhance = IsText(Value("ColorEnhance"), "ON");
    wOptions = SetOrClear(wOptions, kOptionEnhance, bEnhance);
    device.wOptionFlags = wOptions;

    // Colour adjustments travel as signed bytes; a monochrome page takes the
    // brightness the other way round.
    if (bEnhance) {
        // Reads nColorFlag, so the colour flag must already be set. Negation is done within the
        // byte: 10 becomes 0xF6, while 0 wraps back to 0 and -128 (0x80) stays 0x80.
        uint16_t wBrightness = LowByte(pJob->nBrightness);
        if (pBandInfo->nColorFlag == 0) {
            wBrightness = static_cast<uint16_t>((0x100u - wBrightness) & 0xFFu);
        }
        // Both parts are reduced to bytes first, so a negative brightness cannot disturb the
        // contrast: contrast -1 with brightness 300 on a colour page gives 0xFF2C.
        device.wKey1 = static_cast<uint16_t>(LowByte(pJob->nContrast) * 256u + wBrightness);
        device.wKey2 = static_cast<uint16_t>(LowByte(pJob->nGreenKey) * 256u + LowByte(pJob->nRedKey));
        device.wKey3 = static_cast<uint16_t>(kKey3Base + LowByte(pJob->nBlueKey));
    } else {
        // Without enhancement the adjustments in the job are ignored, but the third key still
        // carries its fixed high byte.
        device.wKey1 = 0;
        device.wKey2 = 0;
        device.wKey3 = kKey3Base;
    }
}

}  // namespace ztk
