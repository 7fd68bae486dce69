// The settings registry and the reader of the settings file.
#include "settings/registry.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "settings/decimal.h"

namespace ztk {
namespace {

// Choices, their labels and inner values, row by row.
constexpr std::array<const char*, 6> kMediaChoices{
    "Plain", "Inkjet", "QuorvexGlossyR", "QuorvexGlossy", "Glossy", "Transparencies"};
constexpr std::array<const char*, 6> kMediaLabels{
    "Plain Paper",          "Inkjet Paper",
    "Quorvex ZF40 Photo Paper", "Quorvex ZF30 Photo Paper",
    "Other Photo Paper",    "Transparencies"};
// Runs parallel to kMediaChoices and in no particular order, so an index is not a value:
// "QuorvexGlossyR" is choice 2 but yields 8.
constexpr std::array<int16_t, 6> kMediaValues{0, 1, 8, 5, 2, 3};

constexpr std::array<const char*, 6> kResolutionChoices{
    "150x150dpi",   "300x300dpi",   "600x600dpi",
    "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
constexpr std::array<const char*, 6> kResolutionLabels{
    "Fast", "Fast Normal", "Normal", "Fine", "Photo", "Highest"};
// FillJobInfo copies these into the job, and the page scaling compares them with 0 (a quarter of
// the dots) and 1 (half). Other values keep the 600-dpi page, so renumbering would change page
// sizes.
constexpr std::array<int16_t, 6> kResolutionValues{0, 1, 2, 3, 4, 5};

// BiDirPrint, ReversePrinting, Collate, ColorEnhance and SlowDrying.
constexpr std::array<const char*, 2> kOffOnChoices{"OFF", "ON"};
// Serves the MirrorPrint row too, whose choices False and True stand in the same order.
constexpr std::array<int16_t, 2> kOffOnValues{0, 1};

constexpr std::array<const char*, 2> kMirrorChoices{"False", "True"};
// MirrorPrint is labelled like the OFF/ON rows.
constexpr std::array<const char*, 2> kMirrorLabels{"OFF", "ON"};

// Labels and values are matched to these by position, and the PaperType default is index 2,
// "Letter", so an entry inserted ahead of it would move the default. A "_B" keyword has the same
// code as a plain size ("A4" and "QxA4_B" both give 9); borderless handling therefore depends on
// the keyword text, not on the code.
constexpr std::array<const char*, 26> kPaperChoices{
    "A4",        "QxA4_B",        "Letter",     "QxLetter_B",    "Legal",
    "Executive", "B5",            "A5",         "A6",            "QxA6_B",
    "PostC4x6",  "QxPostC4x6_B",  "IndexC5x8",  "QxIndexC5x8_B", "PhotoL",
    "QxPhotoL_B", "Photo2L",      "QxPhoto2L_B", "Postcard",     "QxHagaki_B",
    "DoublePostcardRotated",      "EnvC5",      "EnvDL",         "Env10",
    "EnvMonarch", "EnvYou4"};
constexpr std::array<const char*, 26> kPaperLabels{
    "A4",          "A4 (Borderless)",         "Letter",      "Letter (Borderless)",
    "Legal",       "Executive",               "JIS B5",      "A5",
    "A6",          "A6 (Borderless)",         "Photo",       "Photo (Borderless)",
    "Index Card",  "Index Card (Borderless)", "Photo L",     "Photo L (Borderless)",
    "Photo 2L",    "Photo 2L (Borderless)",   "Postcard 1",  "Postcard 1 (Borderless)",
    "Postcard 2 (Double)", "C5 Envelope",     "DL Envelope", "Com-10",
    "Monarch",     "JE4 Envelope"};
// The paper-size codes of the sizes.
constexpr std::array<int16_t, 26> kPaperValues{
    9, 9, 1, 1, 5, 7, 13, 11, 70, 70, 265, 265, 266,
    266, 272, 272, 273, 273, 43, 43, 82, 28, 27, 20, 37, 91};

constexpr std::array<const char*, 2> kThickChoices{"Regular", "Thick"};
constexpr std::array<int16_t, 2> kThickValues{1, 3};

constexpr std::array<const char*, 2> kColorChoices{"Color", "Mono"};
constexpr std::array<const char*, 2> kColorLabels{"Color", "Grayscale"};
constexpr std::array<int16_t, 2> kColorValues{0, 1};

constexpr std::array<const char*, 3> kDocumentChoices{"Photo", "Graphics", "Custom"};
constexpr std::array<int16_t, 3> kDocumentValues{4, 8, 12};

constexpr std::array<const char*, 3> kMatchChoices{"Natural", "Vivid", "None"};
// "None" stands last yet yields 0, so a value of 0 does not mean the first choice.
constexpr std::array<int16_t, 3> kMatchValues{1, 2, 0};

constexpr std::array<const char*, 3> kJpegChoices{"Recommended", "QualityPrior", "SpeedPrior"};
constexpr std::array<const char*, 3> kJpegLabels{
    "Recommended Setting", "Improved Print Quality", "Improved Print Speed"};
constexpr std::array<int16_t, 3> kJpegValues{0, 1, 2};

constexpr std::array<const char*, 2> kHalftoneChoices{"Diffusion", "Dither"};
// The values run against the positions: the default, index 0, is "Diffusion" and yields 1.
constexpr std::array<int16_t, 2> kHalftoneValues{1, 0};

constexpr std::array<const char*, 3> kLanguageChoices{"us", "canada", "other"};
constexpr std::array<const char*, 3> kLanguageLabels{"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
constexpr std::array<int16_t, 3> kLanguageValues{1, 2, 0};

// N is deduced from all three arrays, so labels, choices and values of different lengths do not
// compile. The row keeps bare pointers into them, which is why they must have static storage.
// nDefault is a choice index, not an inner value.
template <size_t N>
constexpr RcParam EnumRow(const char* pszKeyword, const char* pszAlias,
                          const std::array<const char*, N>& labels,
                          const std::array<const char*, N>& choices,
                          const std::array<int16_t, N>& values, int16_t nDefault) {
    return RcParam{pszKeyword,     pszAlias,       static_cast<int16_t>(N),
                   labels.data(),  choices.data(), values.data(),
                   0,              0,              0,
                   nDefault};
}

// With no choices and index -1, SetEnumParam finds nothing to match, LookupParamValue returns null
// and GetPjpInnerValue stops the program. Here nDefault is the value itself, such as 1 copy.
constexpr RcParam NumericRow(const char* pszKeyword, const char* pszAlias, int16_t nDefault) {
    return RcParam{pszKeyword, pszAlias, 0, nullptr, nullptr, nullptr, 0, 0, nDefault, -1};
}

// Kinds by row.
constexpr std::array<int32_t, kParamCount> kParamKinds{
    kParamEnum,    kParamEnum,    kParamEnum,    kParamEnum,    kParamEnum,    kParamEnum,
    kParamEnum,    kParamNumeric, kParamEnum,    kParamEnum,    kParamEnum,    kParamEnum,
    kParamEnum,    kParamEnum,    kParamEnum,    kParamEnum,    kParamNumeric, kParamNumeric,
    kParamNumeric, kParamNumeric, kParamNumeric, kParamTextList};

// The rows with their built-in defaults.
constexpr std::array<RcParam, kParamCount> kDefaultParams{
    EnumRow("Media", "-md", kMediaLabels, kMediaChoices, kMediaValues, 0),
    EnumRow("RResolution", "-reso", kResolutionLabels, kResolutionChoices, kResolutionValues, 2),
    EnumRow("BiDirPrint", "-bidir", kOffOnChoices, kOffOnChoices, kOffOnValues, 1),
    EnumRow("ReversePrinting", "-rev", kOffOnChoices, kOffOnChoices, kOffOnValues, 0),
    EnumRow("MirrorPrint", "-mirro", kMirrorLabels, kMirrorChoices, kOffOnValues, 0),
    EnumRow("PaperType", "-pt", kPaperLabels, kPaperChoices, kPaperValues, 2),
    EnumRow("PaperThick", "-thick", kThickChoices, kThickChoices, kThickValues, 0),
    NumericRow("Copies", "-copy", 1),
    EnumRow("ColorOrMono", "-corm", kColorLabels, kColorChoices, kColorValues, 1),
    EnumRow("Collate", "-collate", kOffOnChoices, kOffOnChoices, kOffOnValues, 0),
    EnumRow("Document", "-doc", kDocumentChoices, kDocumentChoices, kDocumentValues, 0),
    EnumRow("ColorMatch", "-cm", kMatchChoices, kMatchChoices, kMatchValues, 0),
    EnumRow("JpegPrinting", "-jpeg", kJpegLabels, kJpegChoices, kJpegValues, 0),
    EnumRow("HalfTone", "-ht", kHalftoneChoices, kHalftoneChoices, kHalftoneValues, 0),
    EnumRow("ColorEnhance", "-ce", kOffOnChoices, kOffOnChoices, kOffOnValues, 0),
    EnumRow("SlowDrying", "-sd", kOffOnChoices, kOffOnChoices, kOffOnValues, 0),
    NumericRow("Brightness", "-brit", 0),
    NumericRow("Contrast", "-cont", 0),
    NumericRow("RedKey", "-red", 0),
    NumericRow("GreenKey", "-green", 0),
    NumericRow("BlueKey", "-blue", 0),
    EnumRow("Language", nullptr, kLanguageLabels, kLanguageChoices, kLanguageValues, 0),
};

// Settings not offered together: borderless sizes with these resolutions,
// and with these media. They are carried along; no step of a job evaluates
// them.
constexpr const char* kConstraintBorderlessResolution =
    "PaperType={A4_B,Letter_B,A6_B,Photo_B,IndexCard_B,PhotoL_B,Photo2L_B,Hagaki_B}"
    "*RResolution={300,600,750,1200,1200x2400}";
constexpr const char* kConstraintBorderlessMedia =
    "PaperType={A4_B,Letter_B,A6_B,Photo_B,IndexCard_B,PhotoL_B,Photo2L_B,Hagaki_B}"
    "*Media={PlainPaper,InkjetPaper,GlossyPaper,SlowDryingPaper}";
// Has to equal the number of strings that initialise g_apszConstraints, since it is used both as
// the built-in count and as the total.
constexpr int16_t kBuiltinConstraints = 2;

// Printer names this filter serves: the name as the settings file may give
// it, and the lower-case form that names the model's directory.
struct ModelName {
    const char* pszUpper;
    const char* pszLower;
};
// The null pair ends the search in MatchModel, so a new model goes before it.
constexpr std::array<ModelName, 2> kModelTable{{{"ZTK5910R", "ztk5910r"}, {nullptr, nullptr}}};

// The process-wide registry.
constinit std::array<RcParam, kParamCount> g_aParams = kDefaultParams;
constinit std::array<const char*, kConstraintRoom> g_apszConstraints{
    kConstraintBorderlessResolution, kConstraintBorderlessMedia};
// Points at g_aParams, a writable copy of the defaults; kDefaultParams itself stays unchanged for
// ResetRcInfo. constinit has the record ready before any run-time initialiser, so it can be used
// without a reset first.
constinit RcInfo g_RcInfo{
    {}, {}, kParamCount, g_aParams.data(), kBuiltinConstraints, kBuiltinConstraints,
    g_apszConstraints.data()};

// A failed internal check: reported in the form of a C assertion, then the
// program stops. The source and line are those the registry has always
// reported for these two checks.
[[noreturn]] void FailCheck(const char* pszExpression, const char* pszFunction, int nLine) {
    // program_invocation_short_name is a GNU extension that comes with <cerrno>.
    std::fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name,
                 "../../src_header/qxfiletool", nLine, pszFunction, pszExpression);
    std::abort();
}

// Both upper limits count: nParamCount is a field that a record may set differently, while
// kParamKinds has exactly kParamCount entries.
bool IsValidRow(int32_t nRow, const RcInfo* pRcInfo) {
    return nRow >= 0 && nRow < pRcInfo->nParamCount && nRow < kParamCount;
}

// Copies the text into a 32-character name field, cut to 31 characters.
void CopyName(char (&szName)[32], std::string_view text) {
    // Keeps one byte for the terminator: 40 characters are stored as 31 plus the NUL. The
    // parameter is a reference to the array because sizeof on a pointer would give the pointer's
    // size.
    const size_t nLength = text.size() < sizeof(szName) - 1 ? text.size() : sizeof(szName) - 1;
    std::memcpy(szName, text.data(), nLength);
    szName[nLength] = '\0';
}

// The section line "[name]" (or "[name" without the bracket): true when the
// name is acceptable, and then it is the printer name.
bool ReadSectionLine(const char* pszLine, RcInfo* pRcInfo) {
    std::string_view name(pszLine + 1);
    // Without a bracket find returns npos and the whole rest is the name; text after the first
    // bracket is ignored.
    name = name.substr(0, name.find(']'));
    // A name of 32 characters or more is refused, not cut, and the printer name already in the
    // record stays.
    if (name.empty() || name.size() > sizeof(pRcInfo->szPrinterName) - 1) {
        return false;
    }
    CopyName(pRcInfo->szPrinterName, name);
    return true;
}

// Records the model directory of the first model whose name appears in the
// printer name, in either case form.
void MatchModel(RcInfo* pRcInfo) {
    for (const ModelName& model : kModelTable) {
        // Checked first, since strstr must not be given a null pointer.
        if (model.pszUpper == nullptr) {
            return;
        }
        // A match anywhere in the name is enough, so "Office-ZTK5910R" selects the model, but a
        // mixed form such as "Ztk5910r" does not. Without a match szModelDir keeps what it held.
        if (std::strstr(pRcInfo->szPrinterName, model.pszUpper) != nullptr ||
            std::strstr(pRcInfo->szPrinterName, model.pszLower) != nullptr) {
            CopyName(pRcInfo->szModelDir, model.pszLower);
            return;
        }
    }
}

}  // namespace

// Callers all receive the same record, so a change made through one pointer is seen through the
// others.
RcInfo* GetRcInfo() {
    return &g_RcInfo;
}

void ResetRcInfo(RcInfo* pRcInfo) {
    pRcInfo->szModelDir[0] = '\0';
    pRcInfo->szPrinterName[0] = '\0';
    pRcInfo->nParamCount = kParamCount;
    // A record with rows of its own keeps them, and resetting it leaves the shared rows alone.
    // Only a record without rows is attached to the shared ones.
    if (pRcInfo->pParam == nullptr) {
        pRcInfo->pParam = g_aParams.data();
    }
    // Copies whole rows, which restores the choice tables and limits along with the current
    // settings.
    for (size_t nRow = 0; nRow < kDefaultParams.size(); ++nRow) {
        pRcInfo->pParam[nRow] = kDefaultParams[nRow];
    }
    pRcInfo->nBuiltinConstraintCount = kBuiltinConstraints;
    pRcInfo->nConstraintCount = kBuiltinConstraints;
    pRcInfo->ppszConstraints = g_apszConstraints.data();
}

// fgets takes at most nSize - 1 characters, so a longer line arrives in pieces over several calls.
// A carriage return before the newline stays in the text, and whatever follows an embedded NUL is
// out of reach for string functions. Null means end of file, a read error or a size that is too
// small.
char* ReadLine(char* pszBuffer, int32_t nSize, std::FILE* pStream) {
    // With room for the terminator alone, fgets could return an empty string without consuming
    // input, and a caller's loop would not end.
    if (nSize <= 1 || std::fgets(pszBuffer, nSize, pStream) == nullptr) {
        return nullptr;
    }
    if (char* pNewline = std::strchr(pszBuffer, '\n'); pNewline != nullptr) {
        *pNewline = '\0';
    }
    return pszBuffer;
}

void StripBlanks(char* pszLine) {
    // Works in place: the write position never passes the read position. Blanks inside the text go
    // as well, so "Paper Type = A4" becomes "PaperType=A4".
    char* pWrite = pszLine;
    for (const char* pRead = pszLine; *pRead != '\0'; ++pRead) {
        if (*pRead != ' ' && *pRead != '\t') {
            *pWrite++ = *pRead;
        }
    }
    *pWrite = '\0';
}

// Returns the row, -1 for an unknown key or -2 for a line without "=". Only the first "=" splits,
// so "Media=a=b" has the value "a=b". Keys must match exactly, including case.
int32_t SplitKeyValue(const char* pszLine, char* pszValue, const RcInfo* pRcInfo) {
    const char* pEquals = std::strchr(pszLine, '=');
    if (pEquals == nullptr) {
        return -2;
    }
    // pszValue needs as much room as the line itself. The copy precedes the key search, so the
    // value is filled in for an unknown key but untouched when there is no "=".
    std::strcpy(pszValue, pEquals + 1);
    const std::string_view key(pszLine, static_cast<size_t>(pEquals - pszLine));
    for (int32_t nRow = 0; nRow < pRcInfo->nParamCount && nRow < kParamCount; ++nRow) {
        if (key == pRcInfo->pParam[nRow].pszKeyword) {
            return nRow;
        }
    }
    return -1;
}

// Gives the keyword of the current choice. The string belongs to the row's choice table, so the
// caller neither frees nor changes it. Null stands for an unknown keyword, a numeric row or an
// index outside the choices.
const char* LookupParamValue(const char* pszKeyword, const RcInfo* pRcInfo) {
    if (pszKeyword == nullptr) {
        return nullptr;
    }
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        const RcParam& param = pRcInfo->pParam[nRow];
        if (std::strcmp(param.pszKeyword, pszKeyword) == 0) {
            // A numeric row has no choice to name.
            if (param.apszChoices == nullptr || param.nIndex < 0 ||
                param.nIndex >= param.nChoiceCount) {
                return nullptr;
            }
            return param.apszChoices[param.nIndex];
        }
    }
    return nullptr;
}

// Turns the current index into the value the job uses: PaperType at index 2 gives 1. An invalid
// row gives 0, which is also a real value (media "Plain"), so the result does not reveal the
// mistake.
int32_t GetPjpInnerValue(int32_t nRow, const RcInfo* pRcInfo) {
    if (!IsValidRow(nRow, pRcInfo)) {
        return 0;
    }
    const RcParam* pParam = &pRcInfo->pParam[nRow];
    // Numeric rows carry index -1 and end up here, so asking for their inner value aborts the
    // program; their number is in nCurrentValue.
    if (pParam->nIndex < 0) {
        Trace("ID(%d) index(%d)\n", nRow, static_cast<int32_t>(pParam->nIndex));
        if (pParam->nIndex < 0) {
            FailCheck("pParam->nIndex >= 0", "GetPjpInnerValue", 619);
        }
    }
    return pParam->anInnerValues[pParam->nIndex];
}

int32_t GetParamType(int32_t nRow, const RcInfo* pRcInfo) {
    if (pRcInfo == nullptr) {
        FailCheck("pRcInfo", "GetParamType", 668);
    }
    if (!IsValidRow(nRow, pRcInfo)) {
        return kParamNone;
    }
    // The kind depends on the row number alone; the record only supplies the row count for the
    // check above.
    return kParamKinds[static_cast<size_t>(nRow)];
}

// Accepts the choice keyword, not its label, with exact case. When nothing matches, the row keeps
// its earlier choice.
int32_t SetEnumParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo) {
    if (!IsValidRow(nRow, pRcInfo) || pszText == nullptr) {
        return -1;
    }
    RcParam& param = pRcInfo->pParam[nRow];
    for (int16_t nChoice = 0; nChoice < param.nChoiceCount; ++nChoice) {
        if (std::strcmp(param.apszChoices[nChoice], pszText) == 0) {
            param.nIndex = nChoice;
            return 0;
        }
    }
    return -1;
}

int32_t SetNumericalParam(int32_t nRow, const char* pszText, RcInfo* pRcInfo,
                          int32_t bRangeCheck) {
    // Null text counts as 0. Parsing comes before the row check so that the trace below can show
    // the value even when it is refused.
    const auto nValue = static_cast<int16_t>(
        pszText != nullptr ? ParseDecimal(pszText).wLow16 : uint16_t{0});
    int32_t nMinimum = 0;
    int32_t nMaximum = 0;
    // Stays the result both for an invalid row and for a value outside the limits; in either case
    // nothing is stored.
    int32_t nResult = -3;
    if (IsValidRow(nRow, pRcInfo)) {
        RcParam& param = pRcInfo->pParam[nRow];
        nMinimum = param.nMinimum;
        nMaximum = param.nMaximum;
        if (bRangeCheck == 0 || (nValue >= nMinimum && nValue <= nMaximum)) {
            param.nCurrentValue = nValue;
            nResult = 0;
        }
    }
    Trace("SetNumericalParam: check(%d) index(%d) val(%d) min(%d) max(%d) nResult(%d)\n",
          bRangeCheck, nRow, static_cast<int32_t>(nValue), nMinimum, nMaximum, nResult);
    return nResult;
}

int32_t ReadRcFile(const char* pszPath, RcInfo* pRcInfo) {
    return ReadRcFileReporting(pszPath, pRcInfo, nullptr, nullptr);
}

// Applies each setting as its line is read, on top of what the record already holds. Nothing is
// reset first, so rows the file does not name keep their values, and settings taken before an
// error remain. Returns 0, 1 when the file cannot be opened or 5 when the section layout is wrong.
int32_t ReadRcFileReporting(const char* pszPath, RcInfo* pRcInfo, RcLineSink pSink, void* pUser) {
    std::FILE* pFile = pszPath != nullptr ? std::fopen(pszPath, "r") : nullptr;
    if (pFile == nullptr) {
        return ReportError(1, pszPath);
    }
    int32_t nError = 0;
    bool bSectionSeen = false;
    std::array<char, kLineBufferSize> aLine{};
    std::array<char, kLineBufferSize> aValue{};
    int32_t nLine = 0;
    // Captures by reference, so it reports the current line number and the text after blanks are
    // removed. That text lies in aLine, which the next read overwrites; a sink that wants to keep
    // it must copy it.
    const auto Report = [&](RcLineOutcome nOutcome, int32_t nRow) {
        if (pSink != nullptr) {
            pSink(RcLineReport{nLine, aLine.data(), nOutcome, nRow}, pUser);
        }
    };
    while (ReadLine(aLine.data(), kLineBufferSize, pFile) != nullptr) {
        ++nLine;
        // Done before the tests below, so an indented "#" still starts a comment and a line of
        // blanks counts as empty.
        StripBlanks(aLine.data());
        if (aLine[0] == '\0' || aLine[0] == '#') {
            continue;
        }
        if (aLine[0] == '[') {
            // The order of the two tests matters: a second section line is refused before
            // ReadSectionLine could replace the printer name.
            if (bSectionSeen || !ReadSectionLine(aLine.data(), pRcInfo)) {
                Report(RcLineOutcome::kBadSection, -1);
                nError = 5;
                break;
            }
            bSectionSeen = true;
            continue;
        }
        if (!bSectionSeen) {
            Report(RcLineOutcome::kBeforeSection, -1);
            nError = 5;
            break;
        }
        const int32_t nRow = SplitKeyValue(aLine.data(), aValue.data(), pRcInfo);
        if (nRow < 0) {
            // Neither case fails the file: the line is reported to the sink and reading goes on.
            Report(nRow == -2 ? RcLineOutcome::kNoEquals : RcLineOutcome::kUnknownKey, -1);
            continue;
        }
        if (GetParamType(nRow, pRcInfo) == kParamNumeric) {
            // The range check is off, so the row is written whatever the text was; the outcome
            // reported below does not undo it.
            SetNumericalParam(nRow, aValue.data(), pRcInfo, 0);
            const std::string_view value(aValue.data());
            // Parsed again because the stored 16 bits cannot show an overflow: 70000 is recognised
            // by nClamped lying above INT16_MAX.
            const Decimal number = ParseDecimal(value);
            // Skips one sign, so "+5" is tested at its "5", while a lone "-" has no character left
            // and counts as not a number.
            const size_t nDigit = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
            const bool bHasDigits = nDigit < value.size() && value[nDigit] >= '0' && value[nDigit] <= '9';
            Report(!bHasDigits                                              ? RcLineOutcome::kNotANumber
                   : number.nClamped < INT16_MIN || number.nClamped > INT16_MAX ? RcLineOutcome::kOutOfRange
                                                                            : RcLineOutcome::kAccepted,
                   nRow);
        } else {
            // The Language row, of the text-list kind, is handled here too and matched against its
            // choices.
            Report(SetEnumParam(nRow, aValue.data(), pRcInfo) == 0 ? RcLineOutcome::kAccepted
                                                                   : RcLineOutcome::kNotAChoice,
                   nRow);
        }
    }
    std::fclose(pFile);
    // Also runs after a layout error, so a printer name read before it still selects the model
    // directory.
    MatchModel(pRcInfo);
    if (nError == 5) {
        ReportError(5, nullptr);
    }
    return nError;
}

}  // namespace ztk
