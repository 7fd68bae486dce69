// Print-mode resolution: fills the job-wide part of the print context from
// the device settings, resolves the ModeCode, decides on JPEG bands and the
// page control byte, and sets up the raster band for every band.
#include "printmode/print_mode.h"

#include <algorithm>
#include <array>

#include "base/records.h"
#include "settings/device.h"

namespace ztk {
namespace {

// Media codes as the later stages know them.
inline constexpr int16_t kMediaPlain = 0;

// Paper-size codes of the envelopes and ISO B5, which plain media treat apart.
inline constexpr std::array<int16_t, 8> kEnvelopeSizes = {20, 27, 28, 30, 34, 37, 73, 91};
// Borderless A3 sizes, which never get the 1200 x 1200 photo sub-mode.
inline constexpr std::array<int16_t, 2> kNoPhotoSubModeSizes = {283, 290};
// Media on which 1200 x 1200 uses the photo sub-mode 0x08.
inline constexpr std::array<int16_t, 6> kPhotoSubModeMedia = {2, 3, 9, 10, 11, 13};
// Media on which a monochrome job also carries ModeCode bit 0x4000.
inline constexpr std::array<int16_t, 9> kMonoMediaBitMedia = {1, 3, 4, 5, 8, 9, 10, 11, 13};

// ORed into mode numbers 0x300, 0x500 and 0x508 for media codes 4 and 5, so 0x300 becomes 0x310
// and 0x500 becomes 0x510.
inline constexpr uint16_t kTransparencySubMode = 0x10;
inline constexpr uint16_t kClass150Mono = 0x1100;  // monochrome, class 1, no 0x4000
inline constexpr uint16_t kClass150 = 0x0100;
inline constexpr uint16_t kClass300 = 0x0200;
inline constexpr uint16_t kClass1200x6000 = 0x0700;
inline constexpr uint16_t kModePhoto1200 = 0x508;

// GetPrintControl returns one of these three values or 0; they are not combined.
inline constexpr uint8_t kControlBorderless = 0x80;
inline constexpr uint8_t kControlEnvelope = 0x10;
inline constexpr uint8_t kControlTransparency = 0x04;

// Single-precision 600/72: margins in points become 600-dpi dots.
inline constexpr float kPointsTo600 = 8.333333f;

template <std::size_t N>
constexpr bool IsOneOf(int32_t nValue, const std::array<int16_t, N>& anSet) {
    // Elements are promoted to 32 bits for the comparison, so a value outside the 16-bit range
    // matches nothing instead of wrapping onto a code.
    return std::find(anSet.begin(), anSet.end(), nValue) != anSet.end();
}

// Leaves out the sub-mode: 0x107 and 0x106 both give 0x100.
constexpr uint16_t ResolutionClass(uint16_t wModeCode) {
    return static_cast<uint16_t>(wModeCode & kResolutionClassMask);
}

// Keeps the sub-mode but drops the flag bits: 0x2508 gives 0x508, so one comparison serves one-bit
// and two-bit jobs.
constexpr uint16_t ModeNumber(uint16_t wModeCode) {
    return static_cast<uint16_t>(wModeCode & kModeNumberMask);
}

// Media value of the device settings (the Media inner value) to media code.
constexpr int16_t MediaCodeOf(int16_t nMediaValue) {
    // The two numberings differ: 5 becomes 9 and 8 becomes 11. Values 0, 4 and others not listed
    // count as plain. Codes 2, 5, 8 and 10, which the rules below also test, do not come from
    // here.
    switch (nMediaValue) {
        case 1: return 1;
        case 2: return 3;
        case 3: return 4;
        case 5: return 9;
        case 6: return 12;
        case 7: return 13;
        case 8: return 11;
        default: return kMediaPlain;
    }
}

// Plain-paper group: plain and the two unnamed plain-like media values.
constexpr bool IsPlainGroup(int16_t nMediaCode) {
    return nMediaCode == 0 || nMediaCode == 8 || nMediaCode == 12;
}

// value x 8.333333 + 0.5 in single precision, truncated toward zero. Each
// step is its own statement so that no compiler fuses them into one rounding.
int32_t PointsTo600(int32_t nPoints) {
    // Adding 0.5 is not symmetric around zero: 587 gives 4892.17, cut to 4892, but -14 gives
    // -116.17, cut to -116 rather than -117.
    const float fScaled = static_cast<float>(nPoints) * kPointsTo600;
    const float fRounded = fScaled + 0.5f;
    return static_cast<int32_t>(fRounded);
}

// The unit is in dots per inch. 150 and 300 divide 600 exactly and need no rounding; a unit not
// listed leaves the value unchanged, as if already at 600.
int32_t ScaleMargin(int32_t nRaw, int16_t nMarginUnit) {
    switch (nMarginUnit) {
        case 72: return PointsTo600(nRaw);
        case 150: return nRaw * 4;
        case 300: return nRaw * 2;
        default: return nRaw;
    }
}

// Low or high byte of a key word read back as a signed 8-bit value.
constexpr int16_t KeyByte(uint16_t wKey, int nShift) {
    // The int8_t step brings in the sign: for 0x80F6, shift 0 gives -10 (not 246) and shift 8
    // gives -128.
    return static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>((wKey >> nShift) & 0xFF)));
}

}  // namespace

// Multiplying first keeps the precision: 4892 x 300 / 600 is 2446, while 300 / 600 alone would
// already be 0.
int32_t ScaleValue(int32_t x, int32_t y, int32_t z) {
    // The product wraps in 32 bits like the integer arithmetic it stands for.
    const int32_t nProduct = static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y));
    return nProduct / z;
}

// Builds the code in layers: the resolution picks the mode number, then the flag bits and the
// transparency sub-mode are added. Colour mode, media, paper size, slow drying, matching class and
// halftone kind must be set beforehand.
void ResolveModeCode(PrintContext* pContext) {
    PrintContext& ctx = *pContext;
    switch (ctx.nResolutionIndex) {
        case 0: ctx.wModeCode = 0x107; break;
        case 1: ctx.wModeCode = 0x205; break;
        case 2: ctx.wModeCode = 0x300; break;
        case 3:
            // Both conditions count: media code 11 gives 0x508 on paper size 9, but 0x500 on size
            // 283.
            ctx.wModeCode = (IsOneOf(ctx.nMediaCode, kPhotoSubModeMedia) &&
                             !IsOneOf(ctx.nPaperSize, kNoPhotoSubModeSizes))
                                ? kModePhoto1200
                                : uint16_t{0x500};
            break;
        case 4: ctx.wModeCode = 0x600; break;
        case 5: ctx.wModeCode = 0x700; break;
        // An unknown index keeps the code already in the context, and the steps below still add
        // their bits to it.
        default: break;
    }

    if (ctx.nColorMode != 2) {
        ctx.wModeCode = static_cast<uint16_t>(ctx.wModeCode | kModeMono);
        // Codes 0 and 12 need slow drying for the media bit. Code 8, the third of the plain group,
        // has it from the table.
        const bool bSlowPlain = (ctx.nMediaCode == 0 || ctx.nMediaCode == 12) && ctx.bSlowDrying == 1;
        if (IsOneOf(ctx.nMediaCode, kMonoMediaBitMedia) || bSlowPlain) {
            ctx.wModeCode = static_cast<uint16_t>(ctx.wModeCode | kModeMonoMedia);
        }
    }

    // Monochrome at 150 dpi without the media bit uses sub-mode 0x06.
    if ((ctx.wModeCode & (kModeMonoMedia | kModeMono | kResolutionClassMask)) == kClass150Mono) {
        // Relies on the sub-mode 7 set for index 0: 0x1107 becomes 0x1106, while 0x5107 carries
        // the media bit and stays.
        ctx.wModeCode = static_cast<uint16_t>(ctx.wModeCode - 1);
    }

    // Class 2 asks for two bits with either halftone, class 3 only with diffusion, class 1 not at
    // all. The 150 dpi class stays at one bit in each case.
    const bool bTwoBit = ctx.nColorMatchClass == 2 || (ctx.nColorMatchClass == 3 && ctx.nHalftoneKind == 2);
    if (bTwoBit && ResolutionClass(ctx.wModeCode) != kClass150) {
        ctx.wModeCode = static_cast<uint16_t>(ctx.wModeCode | kModeTwoBit);
    }

    // Taken without the flag bits, so 0x7300 still matches 0x300 and ends as 0x7310.
    const uint16_t wNumber = ModeNumber(ctx.wModeCode);
    if ((ctx.nMediaCode == 4 || ctx.nMediaCode == 5) &&
        (wNumber == 0x300 || wNumber == 0x500 || wNumber == kModePhoto1200)) {
        ctx.wModeCode = static_cast<uint16_t>(ctx.wModeCode | kTransparencySubMode);
    }
}

// Needs the resolved ModeCode. The answer is only a permission; InitPrintContext then weighs the
// user's preference.
int32_t CanUseJpeg(const PrintContext* pContext) {
    const PrintContext& ctx = *pContext;
    bool bAllowed = false;
    switch (ctx.nMediaCode) {
        case 0:
        case 8:
        // The plain group needs colour and a size that is no envelope. The media below are
        // accepted in monochrome and on envelopes too.
        case 12: bAllowed = !IsOneOf(ctx.nPaperSize, kEnvelopeSizes) && ctx.nColorMode == 2; break;
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11:
        case 13: bAllowed = true; break;
        default: bAllowed = false; break;
    }
    const uint16_t wClass = ResolutionClass(ctx.wModeCode);
    // Resolution can only withdraw the permission, which leaves classes 0x300, 0x500 and 0x600 for
    // JPEG.
    if (wClass == kClass150 || wClass == kClass300 || wClass == kClass1200x6000) {
        bAllowed = false;
    }
    return bAllowed ? 1 : 0;
}

// The media decides which value wins: an envelope size replaces borderless on the plain group,
// transparencies ignore borderless, and other media ignore envelope sizes.
uint8_t GetPrintControl(const PrintContext* pContext) {
    const PrintContext& ctx = *pContext;
    uint8_t nControl = 0;
    if (ctx.bBorderless == 1 && ResolutionClass(ctx.wModeCode) != kClass150) {
        nControl = kControlBorderless;
    }
    if (IsPlainGroup(ctx.nMediaCode)) {
        return IsOneOf(ctx.nPaperSize, kEnvelopeSizes) ? kControlEnvelope : nControl;
    }
    if (ctx.nMediaCode == 4 || ctx.nMediaCode == 5) {
        return kControlTransparency;
    }
    return nControl;
}

// The order matters: ResolveModeCode reads fields set above it, and the JPEG decision and control
// byte read its result. Some branches leave fields untouched, so the context should start out
// cleared.
void InitPrintContext(BandInfo* pBandInfo) {
    PrintContext& ctx = *pBandInfo->pContext;
    const DeviceSettings& ds = *pBandInfo->pDeviceSettings;
    const uint16_t wOptions = ds.wOptionFlags;
    const uint16_t wPaper = ds.wPaperFlags;

    ctx.nColorMode = pBandInfo->nColorFlag != 0 ? int16_t{2} : int16_t{1};
    ctx.nMediaCode = MediaCodeOf(ds.nMediaValue);

    ctx.bSlowDrying = (wOptions & kOptionSlowDrying) != 0 ? 1 : 0;
    // Both branches write, so a reused context loses old settings, while other flag bits survive:
    // 0x7 with both options off becomes 0x4.
    if ((wOptions & kOptionReverse) != 0) {
        ctx.dwPrintFlags |= 0x2u;
        ctx.bReverse = 1;
    } else {
        ctx.dwPrintFlags &= ~0x2u;
        ctx.bReverse = 0;
    }
    if ((wOptions & kOptionMirror) != 0) {
        ctx.dwPrintFlags |= 0x1u;
    } else {
        ctx.dwPrintFlags &= ~0x1u;
    }

    switch (ds.nResolutionIndex) {
        case 0:
            ctx.nResolutionIndex = 0;
            ctx.nBaseDpi = 150;
            break;
        case 1:
            ctx.nResolutionIndex = 1;
            ctx.nBaseDpi = 300;
            break;
        // Indexes 3 to 5 keep the 600 dpi base too; ComputeJobMemoryLayout multiplies in the extra
        // dots per pixel. An index outside 0 to 5 changes neither field.
        case 2:
        case 3:
        case 4:
        case 5:
            ctx.nResolutionIndex = static_cast<uint8_t>(ds.nResolutionIndex);
            ctx.nBaseDpi = 600;
            break;
        default: break;
    }

    ctx.nPaperSize = ds.nPaperSizeCode;
    ctx.bBorderless = (wPaper & kPaperBorderless) != 0 ? 1 : 0;
    ctx.nTCode = (pBandInfo->nTCodeWord == 1 || pBandInfo->nTCodeWord == 2) ? pBandInfo->nTCodeWord : int16_t{7};
    // Converts 1/120 inch to tenths of a millimetre: 1005 gives 2127.
    ctx.nPaperWidthMm10 = static_cast<int16_t>(ScaleValue(pBandInfo->nPaperWidth, 254, 120));
    ctx.nPaperThickness = static_cast<int16_t>((wPaper >> 1) & 3);

    ctx.nBrightness = KeyByte(ds.wKey1, 0);
    ctx.nContrast = KeyByte(ds.wKey1, 8);
    ctx.nRedKey = KeyByte(ds.wKey2, 0);
    ctx.nGreenKey = KeyByte(ds.wKey2, 8);
    ctx.nBlueKey = KeyByte(ds.wKey3, 0);

    ctx.nHalftoneKind = (wOptions & kOptionDiffusion) != 0 ? uint8_t{2} : uint8_t{1};

    // No-match is tested first and so wins over vivid. The class chosen here later decides between
    // one and two bits.
    if ((wOptions & kOptionNoMatch) != 0) {
        // bNaturalMatch keeps the value of the cleared context.
        ctx.nColorMatchTable = 2;
        ctx.bColorMatching = 0;
        ctx.nColorMatchClass = 3;
    } else if ((wOptions & kOptionVivid) != 0) {
        ctx.nColorMatchTable = 0;
        ctx.bNaturalMatch = 0;
        ctx.nColorMatchClass = 1;
        ctx.bColorMatching = 1;
    } else {
        ctx.nColorMatchTable = 1;
        ctx.bNaturalMatch = 1;
        ctx.nColorMatchClass = 2;
        ctx.bColorMatching = 1;
    }

    ctx.nCompressMode = 2;

    constexpr uint16_t kPaperFeedBits = 0x38;  // paper-flag bits 3, 4 and 5
    // All three feed bits are required: 0x31 lacks bit 3 and turns bidirectional printing off.
    ctx.bBiDirPrint = ((wOptions & kOptionBiDir) != 0 && (wPaper & kPaperFeedBits) == kPaperFeedBits) ? 1 : 0;

    ResolveModeCode(&ctx);

    ctx.bJpegMode = 0;
    if (CanUseJpeg(&ctx) == 1) {
        // 1 takes JPEG wherever permitted, 2 refuses it, and 0 takes it only for mode 0x508 on
        // media other than plain. Another value leaves the 0 set above.
        switch (pBandInfo->nJpegPreference) {
            case 1: ctx.bJpegMode = 1; break;
            case 2: ctx.bJpegMode = 0; break;
            case 0:
                ctx.bJpegMode =
                    (ctx.nMediaCode != kMediaPlain && ModeNumber(ctx.wModeCode) == kModePhoto1200) ? 1 : 0;
                break;
            default: break;
        }
    }
    if (ctx.bJpegMode == 1) {
        ctx.fJpegQuality = 0.5f;
        ctx.wJpegSampling = 0x22;
        ctx.bJpegChromaAverage = 0;
    }

    ctx.nPrintControl = GetPrintControl(&ctx);

    ctx.nPaperWidth600 = ScaleValue(ds.nPaperWidth, 600, 120);
    ctx.nPaperHeight600 = ScaleValue(ds.nPaperHeight, 600, 120);

    // Negating before scaling affects the rounding: a margin of 14 points gives -116, whereas
    // scaling first would give -117.
    ctx.nTopOffset = ScaleMargin(-static_cast<int32_t>(ds.nTopMargin), ds.nMarginUnit);
    ctx.nLeftOffset = ScaleMargin(-static_cast<int32_t>(ds.nLeftMargin), ds.nMarginUnit);
    ctx.nPrintableWidth = ScaleMargin(ds.nPrintableWidth, ds.nMarginUnit);
    ctx.nPrintableHeight = ScaleMargin(ds.nPrintableHeight, ds.nMarginUnit);

    // Drops what an earlier use left behind; the table pointer is forgotten, not freed.
    ctx.nBandIndex = 0;
    ctx.pColorLut = nullptr;
    ctx.wBandInk = 0;
    ctx.nHalftoneMethod = 0;
}

// StartPage and SendBand both call this, and repeating it gives the same result. SendBand has
// AllocBandWork store pBandData first, because the pointer is copied here.
void SetupBand(BandInfo* pBandInfo) {
    const BandInfo& info = *pBandInfo;
    PrintContext& ctx = *info.pContext;
    RasterBand& band = *info.pBand;

    ctx.nBandCount = static_cast<uint16_t>(info.nBandCount);
    ctx.nBandIndex = info.nBandIndex;
    ctx.nBandHeight = static_cast<uint16_t>(info.nBandLines);
    ctx.nLastBandHeight = static_cast<uint16_t>(info.nLastBandLines);

    // With a count of 3, index 2 takes the last-band height. A count of 0 gives -1, which no index
    // from 0 up matches.
    const bool bLastBand = static_cast<int32_t>(info.nBandIndex) == static_cast<int32_t>(info.nBandCount) - 1;
    band.nWidth = info.nPageWidth;
    band.nLines = bLastBand ? info.nLastBandLines : info.nBandLines;
    band.pData = info.pBandData;
    band.nBytesPerLine = static_cast<int32_t>(info.nBytesPerLine);
    band.nPixelFormat = 5;
}

}  // namespace ztk
