// The settings registry: the 22 print parameters with their choices, inner
// values and current selection, and the reader of the settings file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ztk {

struct RcParam {
    const char* pszKeyword;
    const char* pszAlias;  // null when the row has none
    int16_t nChoiceCount;  // 0 for numeric rows
    const char* const* apszDisplayNames;
    const char* const* apszChoices;
    const int16_t* anInnerValues;
    int16_t nMaximum;
    int16_t nMinimum;
    int16_t nCurrentValue;
    int16_t nIndex;  // enumerated rows: selected choice; -1 in numeric rows
};

struct RcInfo {
    char szModelDir[32];
    char szPrinterName[32];
    int32_t nParamCount;
    RcParam* pParam;
    int16_t nBuiltinConstraintCount;
    int16_t nConstraintCount;
    const char** ppszConstraints;
};

inline constexpr int kParamCount = 22;

// Row numbers of the registry.
enum RcRow : int32_t {
    kRowMedia = 0,
    kRowResolution = 1,
    kRowBiDirPrint = 2,
    kRowReversePrinting = 3,
    kRowMirrorPrint = 4,
    kRowPaperType = 5,
    kRowPaperThick = 6,
    kRowCopies = 7,
    kRowColorOrMono = 8,
    kRowCollate = 9,
    kRowDocument = 10,
    kRowColorMatch = 11,
    kRowJpegPrinting = 12,
    kRowHalfTone = 13,
    kRowColorEnhance = 14,
    kRowSlowDrying = 15,
    kRowBrightness = 16,
    kRowContrast = 17,
    kRowRedKey = 18,
    kRowGreenKey = 19,
    kRowBlueKey = 20,
    kRowLanguage = 21,
};

// The process-wide registry.
RcInfo* GetRcInfo();
// Puts every row back to its built-in default and clears both names.
void ResetRcInfo(RcInfo* pRcInfo);

int32_t ReadRcFile(const char* pszPath, RcInfo* pRcInfo);
const char* LookupParamValue(const char* pszKeyword, const RcInfo* pRcInfo);
int32_t GetPjpInnerValue(int32_t nRow, const RcInfo* pRcInfo);
int32_t GetParamType(int32_t nRow, const RcInfo* pRcInfo);
int32_t SetEnumParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo);
int32_t SetNumericalParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo, int32_t bRangeCheck);
void StripBlanks(char* pszLine);
int32_t SplitKeyValue(const char* pszLine, char* pszValue, const RcInfo* pRcInfo);
char* ReadLine(char* pszBuffer, int32_t nSize, std::FILE* pStream);

}  // namespace ztk
