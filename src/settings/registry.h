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
// Room of the constraint list; the first two entries are the built-in texts.
inline constexpr int kConstraintRoom = 104;
// Line buffer of both text readers: at most 1,023 characters and the end.
inline constexpr int32_t kLineBufferSize = 1024;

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

// Kinds returned by GetParamType.
inline constexpr int32_t kParamEnum = 0;
inline constexpr int32_t kParamNumeric = 1;
inline constexpr int32_t kParamTextList = 2;  // handled exactly like kParamEnum
inline constexpr int32_t kParamNone = 3;      // no such row

// The process-wide registry, holding the built-in defaults until a settings
// file is read into it.
RcInfo* GetRcInfo();
// Puts every row back to its built-in default and clears both names. A
// registry whose pParam is null is given the process-wide rows; otherwise
// pParam must have room for kParamCount rows, which receive the defaults.
void ResetRcInfo(RcInfo* pRcInfo);

// Reads the settings file into the registry: 0, or error 1 (cannot open) or
// 5 (bad or misplaced section line), already reported on standard error.
int32_t ReadRcFile(const char* pszPath, RcInfo* pRcInfo);

// What became of one line of the settings file. The filter ignores every
// line but the section line and accepted settings without a word; tools
// that explain a job to a person report them.
enum class RcLineOutcome : uint8_t {
    kAccepted,         // a KEY=VALUE line that set its row (nRow)
    kNoEquals,         // a line after the section line without "="
    kUnknownKey,       // the key is none of the 22 keywords
    kNotAChoice,       // the value is not among the row's choices (nRow)
    kNotANumber,       // a numeric row's value has no digits; 0 is stored (nRow)
    kOutOfRange,       // a numeric row's value does not fit 16 bits; its low 16 bits are stored (nRow)
    kBeforeSection,    // a setting before the section line (error 5 follows)
    kBadSection,       // a second or malformed section line (error 5 follows)
};
struct RcLineReport {
    int32_t nLine;          // 1-based line number in the file
    const char* pszLine;    // the line with its blanks removed
    RcLineOutcome nOutcome;
    int32_t nRow;           // the row concerned, or -1
};
using RcLineSink = void (*)(const RcLineReport& report, void* pUser);
// ReadRcFile, telling pSink about every line that is not blank or a comment.
int32_t ReadRcFileReporting(const char* pszPath, RcInfo* pRcInfo, RcLineSink pSink, void* pUser);
// Text of the selected choice of the row named pszKeyword; null when no row
// has that keyword (or the row is numeric and so has no choice).
const char* LookupParamValue(const char* pszKeyword, const RcInfo* pRcInfo);
// Inner value of the selected choice of an enumerated row, sign-extended.
// Stops the program when the row has no selection (a numeric row); a row
// number outside the table gives 0.
int32_t GetPjpInnerValue(int32_t nRow, const RcInfo* pRcInfo);
// kParamEnum, kParamNumeric, kParamTextList or kParamNone. Stops the program
// when pRcInfo is null.
int32_t GetParamType(int32_t nRow, const RcInfo* pRcInfo);
// 0 and the choice selected when pszText is one of the row's choices,
// otherwise -1 and the selection unchanged.
int32_t SetEnumParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo);
// Stores the low 16 bits of the decimal number in pszText (0 when it is no
// number) as the row's current value: 0, or -3 when bRangeCheck is nonzero
// and the value lies outside the row's bounds (nothing stored then).
int32_t SetNumericalParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo, int32_t bRangeCheck);
// Removes every space and tab, wherever it stands, in place.
void StripBlanks(char* pszLine);
// Row of the key before the first "=" (-1 when it is no keyword, -2 when the
// line has no "="); the text after the "=" is copied into pszValue, which
// needs room for the whole line.
int32_t SplitKeyValue(const char* pszLine, char* pszValue, const RcInfo* pRcInfo);
// Reads at most nSize - 1 characters, up to and including a newline, which is
// replaced by the end of the text; the rest of a longer line comes back from
// the next call. Null at the end of the file.
char* ReadLine(char* pszBuffer, int32_t nSize, std::FILE* pStream);

}  // namespace ztk
