// Paper information file, page geometry and the paper-size table.
#include "settings/paper.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "base/records.h"
#include "settings/decimal.h"
#include "settings/registry.h"

namespace ztk {
namespace {

struct PaperSize {
    int16_t nCode;
    const char* pszKeyword;  // at most 21 characters
};

// Paper keywords and the printer's paper-size codes. A keyword holding "_B"
// is a borderless size.
constexpr std::array<PaperSize, 46> kPaperSizes{{
    {8, "A3"},
    {3, "Tabloid"},
    {9, "A4"},
    {1, "Letter"},
    {5, "Legal"},
    {7, "Executive"},
    {12, "B4"},
    {13, "B5"},
    {11, "A5"},
    {70, "A6"},
    {265, "PostC4x6"},
    {266, "IndexC5x8"},
    {272, "PhotoL"},
    {273, "Photo2L"},
    {43, "Postcard"},
    {82, "DoublePostcardRotated"},
    {28, "EnvC5"},
    {27, "EnvDL"},
    {20, "Env10"},
    {37, "EnvMonarch"},
    {91, "EnvYou4"},
    {9, "QxA4_B"},
    {1, "QxLetter_B"},
    {70, "QxA6_B"},
    {265, "QxPostC4x6_B"},
    {266, "QxIndexC5x8_B"},
    {272, "QxPhotoL_B"},
    {273, "QxPhoto2L_B"},
    {43, "QxHagaki_B"},
    {283, "QxA3_B"},
    {285, "QxLedger_B"},
    {284, "QxB4_B"},
    {8, "QxA3"},
    {287, "QxA3_S"},
    {289, "QxLedger_S"},
    {288, "QxB4_S"},
    {290, "QxA3_B_S"},
    {292, "QxLedger_B_S"},
    {291, "QxB4_B_S"},
    {34, "ISOB5"},
    {52, "TabloidExtra"},
    {58, "SuperB"},
    {73, "EnvChou3"},
    {263, "QxOrgK"},
    {256, "B6"},
    {264, "Statement"},
}};

// The code of a keyword that is not in the table.
constexpr int16_t kUnknownPaperSize = 256;

// Resolution choices that shrink the 600-dpi page of the file.
constexpr int16_t kResolution150 = 0;
constexpr int16_t kResolution300 = 1;

// Largest bytes per line the band records can carry (a signed 16-bit field).
constexpr int32_t kMaxBytesPerLine = 32767;

bool IsBorderlessName(const char* pszKeyword) {
    return pszKeyword != nullptr && std::strstr(pszKeyword, "_B") != nullptr;
}

// Width and height of the file scaled to the chosen resolution.
int32_t ScaleToResolution(int32_t nDots, int16_t nResolution) {
    if (nResolution == kResolution300) {
        return nDots / 2;
    }
    if (nResolution == kResolution150) {
        return nDots / 4;
    }
    return nDots;
}

// A page size the later steps can work with: positive and within the 16-bit
// fields at 600 dpi, at least one dot at the chosen resolution, and a raster
// line whose byte count fits the band records.
bool IsUsablePageSize(int64_t nWidth, int64_t nHeight, int16_t nResolution) {
    if (nWidth < 1 || nWidth > INT16_MAX || nHeight < 1 || nHeight > INT16_MAX) {
        return false;
    }
    const int32_t nPageWidth = ScaleToResolution(static_cast<int32_t>(nWidth), nResolution);
    const int32_t nPageHeight = ScaleToResolution(static_cast<int32_t>(nHeight), nResolution);
    return nPageWidth > 0 && nPageHeight > 0 && nPageWidth * 3 <= kMaxBytesPerLine;
}

}  // namespace

int16_t FindPaperSizeCode(const char* pszKeyword, int16_t* pbBorderless) {
    int16_t nCode = kUnknownPaperSize;
    int16_t bBorderless = 0;
    if (pszKeyword != nullptr) {
        for (const PaperSize& size : kPaperSizes) {
            if (std::strcmp(size.pszKeyword, pszKeyword) == 0) {
                nCode = size.nCode;
                bBorderless = IsBorderlessName(pszKeyword) ? 1 : 0;
                break;
            }
        }
    }
    if (pbBorderless != nullptr) {
        *pbBorderless = bBorderless;
    }
    return nCode;
}

int32_t ReadPaperInfo(const char* pszPath, JobInfo* pJob, const RcInfo* pRcInfo) {
    const char* pszPaperName = LookupParamValue("PaperType", pRcInfo);
    if (pszPaperName == nullptr) {
        pszPaperName = "";
    }
    const size_t nNameLength = std::strlen(pszPaperName);

    std::FILE* pFile = pszPath != nullptr ? std::fopen(pszPath, "r") : nullptr;
    if (pFile == nullptr) {
        return ReportError(1, pszPath);
    }
    int32_t nResult = 7;
    std::array<char, kLineBufferSize> aLine{};
    while (ReadLine(aLine.data(), kLineBufferSize, pFile) != nullptr) {
        const char* pszLine = aLine.data();
        if (std::strncmp(pszLine, pszPaperName, nNameLength) != 0 || pszLine[nNameLength] != ':') {
            continue;
        }
        // keyword ":" text TAB width TAB height
        nResult = 6;
        const char* pFirstTab = std::strchr(pszLine, '\t');
        const char* pSecondTab = pFirstTab != nullptr ? std::strchr(pFirstTab + 1, '\t') : nullptr;
        if (pSecondTab != nullptr) {
            const Decimal width = ParseDecimal(
                std::string_view(pFirstTab + 1, static_cast<size_t>(pSecondTab - pFirstTab - 1)));
            const Decimal height = ParseDecimal(pSecondTab + 1);
            // A size the raster or the band geometry cannot hold would wrap
            // in the 16-bit fields or divide by zero later: refuse it here.
            if (IsUsablePageSize(width.nClamped, height.nClamped, pJob->nResolution)) {
                pJob->nPageWidth = static_cast<int16_t>(width.nClamped);
                pJob->nPageHeight = static_cast<int16_t>(height.nClamped);
                nResult = 0;
            }
        }
        break;
    }
    std::fclose(pFile);
    if (nResult != 0) {
        ReportError(nResult, pszPaperName);
    }
    return nResult;
}

int32_t FillJobInfo(const RcInfo* pRcInfo, JobInfo* pJob) {
    pJob->nMedia = static_cast<int16_t>(GetPjpInnerValue(kRowMedia, pRcInfo));
    pJob->nResolution = static_cast<int16_t>(GetPjpInnerValue(kRowResolution, pRcInfo));
    pJob->nCollate = static_cast<int16_t>(GetPjpInnerValue(kRowCollate, pRcInfo));
    pJob->nCopies = pRcInfo->pParam[kRowCopies].nCurrentValue;
    pJob->nBrightness = pRcInfo->pParam[kRowBrightness].nCurrentValue;
    pJob->nContrast = pRcInfo->pParam[kRowContrast].nCurrentValue;
    pJob->nRedKey = pRcInfo->pParam[kRowRedKey].nCurrentValue;
    pJob->nGreenKey = pRcInfo->pParam[kRowGreenKey].nCurrentValue;
    pJob->nBlueKey = pRcInfo->pParam[kRowBlueKey].nCurrentValue;
    const bool bBorderless = IsBorderlessName(LookupParamValue("PaperType", pRcInfo));
    pJob->bBorderless = bBorderless ? 1 : 0;

    if (const int32_t nResult = ReadPaperInfo(pJob->pszPaperInf, pJob, pRcInfo); nResult != 0) {
        return nResult;
    }

    // Paper size in points with the printer's side and end allowances.
    const int32_t nWidth = pJob->nPageWidth;
    const int32_t nHeight = pJob->nPageHeight;
    pJob->nPaperWidthPt = static_cast<int16_t>(nWidth * 72 / 600 + (bBorderless ? 4 : 32));
    pJob->nPaperHeightPt = static_cast<int16_t>(nHeight * 72 / 600 + (bBorderless ? 4 : 28));

    pJob->nPageWidth = static_cast<int16_t>(ScaleToResolution(nWidth, pJob->nResolution));
    pJob->nPageHeight = static_cast<int16_t>(ScaleToResolution(nHeight, pJob->nResolution));

    if (bBorderless) {
        const int16_t nMargin = pJob->nResolution == kResolution150 ? 0 : 2;
        pJob->nTopMarginPt = nMargin;
        pJob->nLeftMarginPt = nMargin;
    } else {
        pJob->nTopMarginPt = 14;
        pJob->nLeftMarginPt = 16;
    }
    pJob->nPrintHeightPt = static_cast<int16_t>(pJob->nPaperHeightPt - pJob->nTopMarginPt);
    pJob->nPrintWidthPt = static_cast<int16_t>(pJob->nPaperWidthPt - pJob->nLeftMarginPt);
    pJob->nBytesPerLine = static_cast<int32_t>(pJob->nPageWidth) * 3;
    return 0;
}

}  // namespace ztk
