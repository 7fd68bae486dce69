// Job and page commands. Each command has a sender and, where its argument
// depends on the job, a table with a default row, so that no context value is
// ever refused: an unknown value sends the default.
#include "command/commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "command/swath_config.h"
#include "output/output.h"
#include "base/records.h"

namespace ztk {
namespace {

template <size_t N>
int32_t SendCommand(PrintContext* pContext, const std::array<uint8_t, N>& aBytes) {
    return SendBytes(pContext, aBytes.data(), static_cast<int32_t>(N));
}

// Low byte, high byte of the low 16 bits of a value.
constexpr uint8_t LowByte(int32_t nValue) {
    return static_cast<uint8_t>(static_cast<uint32_t>(nValue) & 0xFFu);
}
constexpr uint8_t HighByte(int32_t nValue) {
    return static_cast<uint8_t>((static_cast<uint32_t>(nValue) >> 8) & 0xFFu);
}

template <typename Value>
struct KeyedRow {
    int32_t nKey;
    Value value;
};

// The value of the first row whose key matches, or the default.
template <typename Value, size_t N>
constexpr Value Lookup(const std::array<KeyedRow<Value>, N>& aTable, int32_t nKey,
                       Value defaultValue) {
    const auto it = std::find_if(aTable.begin(), aTable.end(),
                                 [nKey](const KeyedRow<Value>& row) { return row.nKey == nKey; });
    return it != aTable.end() ? it->value : defaultValue;
}

using BytePair = std::pair<uint8_t, uint8_t>;

// R: horizontal dot density (0x02 600, 0x03 1200 dpi; 0x11 for 0x106) and
// vertical resolution (0x00 150 ... 0x06 6000 lpi), by mode number.
constexpr std::array<KeyedRow<BytePair>, 10> kResolutionTable{{
    {0x106, {0x11, 0x00}},
    {0x107, {0x02, 0x00}},
    {0x205, {0x02, 0x01}},
    {0x300, {0x02, 0x02}},
    {0x310, {0x02, 0x02}},
    {0x500, {0x03, 0x03}},
    {0x510, {0x03, 0x03}},
    {0x508, {0x02, 0x03}},
    {0x600, {0x03, 0x04}},
    {0x700, {0x03, 0x06}},
}};
constexpr BytePair kResolutionDefault{0x02, 0x02};

// I: dot-mode byte by [two bits per dot][single-plane].
constexpr std::array<std::array<uint8_t, 2>, 2> kDotModeTable{{{0x10, 0x00}, {0x31, 0x30}}};

// N 04: paper thickness.
constexpr std::array<KeyedRow<uint8_t>, 4> kThicknessTable{{{0, 0x00}, {1, 0x01}, {2, 0x02}, {3, 0x03}}};

// N 05: media byte by media code.
constexpr std::array<KeyedRow<uint8_t>, 8> kMediaTable{{
    {0, 0x00}, {1, 0x01}, {3, 0x02}, {4, 0x04}, {9, 0x05}, {11, 0x07}, {12, 0x0C}, {13, 0x08},
}};

// T: feed code by nTCode.
constexpr std::array<KeyedRow<uint8_t>, 2> kFeedCodeTable{{{1, 0x01}, {2, 0x02}}};
constexpr uint8_t kFeedCodeDefault = 0x03;

// s: paper byte by paper-size code; custom paper has its own form.
constexpr std::array<KeyedRow<uint8_t>, 22> kPaperSizeTable{{
    {1, 0x00},   {9, 0x01},   {5, 0x02},   {7, 0x03},   {13, 0x04},  {34, 0x05},
    {28, 0x06},  {11, 0x07},  {27, 0x0A},  {70, 0x0B},  {20, 0x0C},  {37, 0x0D},
    {263, 0x0E}, {264, 0x10}, {43, 0x11},  {266, 0x13}, {265, 0x14}, {91, 0x15},
    {73, 0x16},  {272, 0x18}, {273, 0x19}, {82, 0x1A},
}};
constexpr uint8_t kPaperSizeDefault = 0xFF;
constexpr int16_t kCustomPaperSize = 256;

// q: JPEG resolution class.
constexpr std::array<KeyedRow<BytePair>, 2> kJpegResolutionTable{{
    {0x100, {0x00, 0x00}},
    {0x200, {0x01, 0x01}},
}};
constexpr BytePair kJpegResolutionDefault{0x02, 0x02};

// h: JPEG print option bits.
constexpr uint8_t kJpegSlowDrying = 0x01;
constexpr uint8_t kJpegVivid = 0x02;
constexpr uint8_t kJpegNoMatching = 0x04;

bool IsMirrored(const PrintContext* pContext) {
    const uint32_t dwMirrorBits = pContext->dwPrintFlags & 3u;
    return dwMirrorBits == 1u || dwMirrorBits == 2u;
}

struct Margins {
    int32_t nTop;
    int32_t nVert;
    int32_t nLeft;
    int32_t nHorz;
};

Margins ComputeMargins(const PrintContext* pContext) {
    Margins m{-pContext->nTopOffset, pContext->nPaperHeight600 - pContext->nPrintableHeight,
              -pContext->nLeftOffset, pContext->nPaperWidth600 - pContext->nPrintableWidth};
    if (m.nTop >= 20) {
        // The side margins are split evenly.
        const int32_t nSides = m.nHorz + m.nLeft;
        m.nLeft = nSides / 2;
        m.nHorz = nSides - m.nLeft;
    } else {
        m = Margins{1, 1, 1, 1};
    }
    // A mirrored line moves the fill dots of its last byte to the start: the
    // left margin gives way by their width. A context without a base
    // resolution has no dot width to compensate.
    if (IsMirrored(pContext) && pContext->nBaseDpi > 0) {
        const int32_t nBaseDpi = pContext->nBaseDpi;
        const int32_t nDots = pContext->nPrintableWidth * nBaseDpi / 600;
        const int32_t nRemainder = nDots % 16;
        if (nRemainder != 0) {
            m.nLeft -= (16 - nRemainder) * 600 / nBaseDpi;
        }
    }
    if ((pContext->dwPrintFlags & 2u) != 0) {
        std::swap(m.nTop, m.nVert);
    }
    return m;
}

}  // namespace

void SendJobStart(PrintContext* pContext) {
    for (int i = 0; i < 16; ++i) {
        SendZeroBlock(pContext);
    }
    if (pContext->bJpegMode == 1) {
        SendJpegLanguage(pContext);
    } else {
        SendRasterLanguage(pContext);
    }
    SendReset(pContext);
    FlushOutput();
}

void SendPageHeader(PrintContext* pContext) {
    SendRasterLanguage(pContext);
    SendResolution(pContext);
    SendDotMode(pContext);
    SendCompressionMode(pContext);
    SendDirection(pContext);
    SendThickness(pContext);
    SendMedia(pContext);
    SendSwathLayout(pContext);
    SendFeedCode(pContext);
    SendPaperSize(pContext);
    SendMargins(pContext);
    SendSizeGroup(pContext);
    SendFixedY(pContext);
    SendFixedX(pContext);
    for (int i = 0; i < 3; ++i) {
        SendZeroBlock(pContext);
    }
    FlushOutput();
}

void SendJpegPageHeader(PrintContext* pContext, const RasterBand* pBand) {
    SendJpegLanguage(pContext);
    SendResolution(pContext);
    SendJpegResolution(pContext);
    SendJpegPageSize(pContext, pBand);
    SendJpegColor(pContext);
    SendDirection(pContext);
    SendThickness(pContext);
    SendMedia(pContext);
    SendFeedCode(pContext);
    SendPaperSize(pContext);
    SendMargins(pContext);
    SendJpegOptions(pContext);
    SendSizeGroup(pContext);
    SendFixedY(pContext);
    SendFixedX(pContext);
    FlushOutput();
}

int32_t SendJpegPageEnd(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x47, 0x00, 0x00, 0xFF}));
}

void SendJobEnd(PrintContext* pContext) {
    SendReset(pContext);
    for (int i = 0; i < 16; ++i) {
        SendZeroBlock(pContext);
    }
}

uint8_t DotModeByte(uint16_t wModeCode) {
    const bool bSinglePlane = (wModeCode & (kModeMono | kModeMonoMedia)) == kModeMono;
    const bool bTwoBit = (wModeCode & kModeTwoBit) != 0;
    return kDotModeTable[bTwoBit ? 1 : 0][bSinglePlane ? 1 : 0];
}

int32_t SendDotMode(PrintContext* pContext) {
    const uint8_t nDotMode = DotModeByte(pContext->wModeCode);
    pContext->nDotModeSent = nDotMode;
    return SendCommand(pContext, std::to_array<uint8_t>({0x49, nDotMode}));
}

int32_t SendReset(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x1B, 0x40}));
}

int32_t SendRasterLanguage(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x1B, 0x7C, 0x01, 0x00, 0x0B}));
}

int32_t SendJpegLanguage(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x1B, 0x7C, 0x02, 0x00, 0x0B}));
}

int32_t SendResolution(PrintContext* pContext) {
    const BytePair ab =
        Lookup(kResolutionTable, pContext->wModeCode & kModeNumberMask, kResolutionDefault);
    return SendCommand(pContext, std::to_array<uint8_t>({0x52, ab.first, ab.second}));
}

int32_t SendJpegColor(PrintContext* pContext) {
    const uint8_t nColor = pContext->nColorMode == 2 ? 0x31 : 0x30;
    return SendCommand(pContext, std::to_array<uint8_t>({0x49, nColor}));
}

int32_t SendCompressionMode(PrintContext* pContext) {
    // The zero-run and literal scheme of the line data blocks.
    return SendCommand(pContext, std::to_array<uint8_t>({0x4D, 0x08}));
}

int32_t SendDirection(PrintContext* pContext) {
    // Bidirectional printing only on plain media below the 2400-line classes.
    const bool bPlainMedia = pContext->nMediaCode == 0 || pContext->nMediaCode == 12;
    const bool bBiDir = bPlainMedia && pContext->bBiDirPrint != 0 &&
                        (pContext->wModeCode & kResolutionClassMask) < 0x600;
    return SendCommand(pContext, std::to_array<uint8_t>({0x44, bBiDir ? uint8_t{0x00} : uint8_t{0xFF}}));
}

int32_t SendThickness(PrintContext* pContext) {
    const uint8_t nThickness = Lookup(kThicknessTable, pContext->nPaperThickness, uint8_t{0x00});
    return SendCommand(pContext, std::to_array<uint8_t>({0x4E, 0x04, nThickness}));
}

int32_t SendMedia(PrintContext* pContext) {
    const uint8_t nMedia = Lookup(kMediaTable, pContext->nMediaCode, uint8_t{0x00});
    return SendCommand(pContext, std::to_array<uint8_t>({0x4E, 0x05, nMedia}));
}

int32_t SendFeedCode(PrintContext* pContext) {
    const uint8_t nCode = Lookup(kFeedCodeTable, pContext->nTCode, kFeedCodeDefault);
    return SendCommand(pContext, std::to_array<uint8_t>({0x54, nCode}));
}

int32_t SendPaperSize(PrintContext* pContext) {
    if (pContext->nPaperSize == kCustomPaperSize) {
        // Custom paper carries its width in 1/90 inch.
        const int32_t nWidth = static_cast<int32_t>(pContext->nPaperWidthMm10) * 90 / 254;
        return SendCommand(pContext,
                           std::to_array<uint8_t>({0x73, 0xFF, LowByte(nWidth), HighByte(nWidth)}));
    }
    const uint8_t nPaper = Lookup(kPaperSizeTable, pContext->nPaperSize, kPaperSizeDefault);
    return SendCommand(pContext, std::to_array<uint8_t>({0x73, nPaper}));
}

int32_t SendMargins(PrintContext* pContext) {
    const Margins m = ComputeMargins(pContext);
    return SendCommand(pContext, std::to_array<uint8_t>({
                                     0x53,
                                     LowByte(m.nTop),
                                     HighByte(m.nTop),
                                     LowByte(m.nVert),
                                     HighByte(m.nVert),
                                     LowByte(m.nLeft),
                                     HighByte(m.nLeft),
                                     LowByte(m.nHorz),
                                     HighByte(m.nHorz),
                                 }));
}

int32_t SendSizeGroup(PrintContext* pContext) {
    const bool bInGroup = pContext->nPaperSize >= 287 && pContext->nPaperSize <= 292;
    return SendCommand(pContext, std::to_array<uint8_t>({0x79, bInGroup ? uint8_t{0x01} : uint8_t{0x00}}));
}

int32_t SendFixedY(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x59, 0x00, 0x00}));
}

int32_t SendFixedX(PrintContext* pContext) {
    return SendCommand(pContext, std::to_array<uint8_t>({0x58, 0x00, 0x00}));
}

int32_t SendJpegResolution(PrintContext* pContext) {
    const BytePair ab = Lookup(kJpegResolutionTable, pContext->wModeCode & kResolutionClassMask,
                               kJpegResolutionDefault);
    return SendCommand(pContext, std::to_array<uint8_t>({0x71, ab.first, ab.second}));
}

int32_t SendJpegPageSize(PrintContext* pContext, const RasterBand* pBand) {
    // Every band but the last counts in whole groups of 8 lines.
    const int32_t nWidth = pBand->nWidth;
    const int32_t nHeight = pBand->nLines / 8 * (static_cast<int32_t>(pContext->nBandCount) - 1) * 8 +
                            static_cast<int32_t>(pContext->nLastBandHeight);
    return SendCommand(pContext, std::to_array<uint8_t>({0x70, LowByte(nWidth), HighByte(nWidth),
                                                         LowByte(nHeight), HighByte(nHeight)}));
}

int32_t SendJpegOptions(PrintContext* pContext) {
    uint8_t nOptions = 0;
    if (pContext->bSlowDrying == 1) {
        nOptions = static_cast<uint8_t>(nOptions | kJpegSlowDrying);
    }
    if (pContext->nColorMatchClass == 1 ||
        (pContext->nColorMatchClass == 3 && pContext->bNaturalMatch == 0)) {
        nOptions = static_cast<uint8_t>(nOptions | kJpegVivid);
    }
    if (pContext->bColorMatching == 0) {
        nOptions = static_cast<uint8_t>(nOptions | kJpegNoMatching);
    }
    return SendCommand(pContext, std::to_array<uint8_t>({0x68, nOptions}));
}

}  // namespace ztk
