/*
 * Checks the settings registry from the outside: its built-in rows, the setters and lookups on
 * single rows, the line helpers, and whole settings files with the messages they cause. Tests that
 * change rows work on a PrivateRegistry; only the test of GetRcInfo touches the process-wide
 * object, and it resets that first. The file tests mainly go through SettingsRcFileTest::Read,
 * which puts the text in a temporary file, runs ReadRcFile on it and keeps what was printed, after
 * which Value and Number look up the stored result. Values stay in a registry from one read to the
 * next, so the loops over several files call ResetRcInfo before each case.
 */
#include "settings/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/test_support.h"

namespace ztk {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Compared as the complete captured output, newline included, so an additional message would fail
// the test too. The same text is expected for a setting that stands before the section line, not
// just for a bad name.
constexpr const char* kBadSectionLine = "Error: invalid printer name at rc-file !!\n";

// --- Registry contents -----------------------------------------------------

struct RowDefault {
    // Index used to reach the row in pParam, so the table also fixes the order of the registry
    // rows and not only their contents.
    int32_t nRow;
    const char* pszKeyword;
    const char* pszAlias;
    int32_t nKind;
    const char* pszText;  // selected choice; null for numeric rows
    int32_t nValue;       // inner value, or the current value of a numeric row
};

// The expected values are written out here instead of being taken from the registry, so changing a
// default, a keyword or the row order has to be repeated in this table. For enumerated rows the
// choice text and the inner value are checked separately: "600x600dpi" must be selected and must
// also give 2.
TEST(SettingsRegistryTest, BuiltInDefaults) {
    const RowDefault kRows[] = {
        {0, "Media", "-md", kParamEnum, "Plain", 0},
        {1, "RResolution", "-reso", kParamEnum, "600x600dpi", 2},
        {2, "BiDirPrint", "-bidir", kParamEnum, "ON", 1},
        {3, "ReversePrinting", "-rev", kParamEnum, "OFF", 0},
        {4, "MirrorPrint", "-mirro", kParamEnum, "False", 0},
        {5, "PaperType", "-pt", kParamEnum, "Letter", 1},
        {6, "PaperThick", "-thick", kParamEnum, "Regular", 1},
        {7, "Copies", "-copy", kParamNumeric, nullptr, 1},
        {8, "ColorOrMono", "-corm", kParamEnum, "Mono", 1},
        {9, "Collate", "-collate", kParamEnum, "OFF", 0},
        {10, "Document", "-doc", kParamEnum, "Photo", 4},
        {11, "ColorMatch", "-cm", kParamEnum, "Natural", 1},
        {12, "JpegPrinting", "-jpeg", kParamEnum, "Recommended", 0},
        {13, "HalfTone", "-ht", kParamEnum, "Diffusion", 1},
        {14, "ColorEnhance", "-ce", kParamEnum, "OFF", 0},
        {15, "SlowDrying", "-sd", kParamEnum, "OFF", 0},
        {16, "Brightness", "-brit", kParamNumeric, nullptr, 0},
        {17, "Contrast", "-cont", kParamNumeric, nullptr, 0},
        {18, "RedKey", "-red", kParamNumeric, nullptr, 0},
        {19, "GreenKey", "-green", kParamNumeric, nullptr, 0},
        {20, "BlueKey", "-blue", kParamNumeric, nullptr, 0},
        {21, "Language", nullptr, kParamTextList, "us", 1},
    };
    // Dirty the registry first: the reset must undo every kind of change.
    PrivateRegistry registry;
    RcInfo& info = registry.info;
    // Both names are written directly, without a settings file. Eight characters and the
    // terminator fit the 32-byte fields.
    std::strcpy(info.szPrinterName, "ZTK5910R");
    std::strcpy(info.szModelDir, "ztk5910r");
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        // Rows with fewer than two choices, which includes the numeric ones, get an empty text
        // here. The result is ignored because a refusal is fine; this step only has to disturb the
        // rows that can be changed.
        SetEnumParam(nRow, info.pParam[nRow].nChoiceCount > 1 ? info.pParam[nRow].apszChoices[1] : "",
                     &info);
        // The range check is off because the default bounds are 0..0; with it on, 77 would be
        // refused with -3 and the numeric rows would keep their defaults, leaving the reset
        // nothing to undo.
        SetNumericalParam(nRow, "77", &info, 0);
    }
    ResetRcInfo(&info);

    EXPECT_STREQ(info.szPrinterName, "");
    EXPECT_STREQ(info.szModelDir, "");
    EXPECT_EQ(info.nParamCount, 22);
    EXPECT_EQ(info.nConstraintCount, 2);
    EXPECT_EQ(info.nBuiltinConstraintCount, 2);
    for (const RowDefault& row : kRows) {
        SCOPED_TRACE(row.pszKeyword);
        EXPECT_STREQ(info.pParam[row.nRow].pszKeyword, row.pszKeyword);
        if (row.pszAlias != nullptr) {
            EXPECT_STREQ(info.pParam[row.nRow].pszAlias, row.pszAlias);
        } else {
            EXPECT_EQ(info.pParam[row.nRow].pszAlias, nullptr);
        }
        EXPECT_EQ(GetParamType(row.nRow, &info), row.nKind);
        if (row.pszText != nullptr) {
            EXPECT_STREQ(LookupParamValue(row.pszKeyword, &info), row.pszText);
            EXPECT_EQ(GetPjpInnerValue(row.nRow, &info), row.nValue);
        } else {
            // A numeric row has no selected choice, so the lookup by keyword gives null and the
            // number has to be read from nCurrentValue. GetPjpInnerValue must not be called in
            // this branch, as it stops the program when nIndex is -1.
            EXPECT_EQ(LookupParamValue(row.pszKeyword, &info), nullptr);
            EXPECT_EQ(info.pParam[row.nRow].nCurrentValue, row.nValue);
            EXPECT_EQ(info.pParam[row.nRow].nIndex, -1);
        }
    }
    // Keywords are compared with case: the row is "Media", so "media" finds nothing.
    EXPECT_EQ(LookupParamValue("media", &info), nullptr);
}

TEST(SettingsRegistryTest, ProcessRegistry) {
    RcInfo* pInfo = GetRcInfo();
    // Two calls must give the same pointer, as callers rely on sharing one registry. The assertion
    // ends the test on failure, before the object is changed.
    ASSERT_EQ(pInfo, GetRcInfo());
    // The object lives as long as the process, so earlier code may have changed it; the checks
    // below hold only after a reset.
    ResetRcInfo(pInfo);
    EXPECT_EQ(pInfo->nParamCount, 22);
    EXPECT_STREQ(LookupParamValue("PaperType", pInfo), "Letter");
    EXPECT_EQ(pInfo->pParam[kRowCopies].nCurrentValue, 1);
    // The adjacent literals join into one text with no separator, so this compares a single
    // constraint entry. The same applies to the next check.
    EXPECT_STREQ(pInfo->ppszConstraints[0],
                 "PaperType={A4_B,Letter_B,A6_B,Photo_B,IndexCard_B,PhotoL_B,Photo2L_B,Hagaki_B}"
                 "*RResolution={300,600,750,1200,1200x2400}");
    EXPECT_STREQ(pInfo->ppszConstraints[1],
                 "PaperType={A4_B,Letter_B,A6_B,Photo_B,IndexCard_B,PhotoL_B,Photo2L_B,Hagaki_B}"
                 "*Media={PlainPaper,InkjetPaper,GlossyPaper,SlowDryingPaper}");
}

TEST(SettingsRegistryTest, EveryChoiceIsSelectableByItsOwnText) {
    // A repeated or misspelt choice text would leave a choice unreachable.
    PrivateRegistry registry;
    RcInfo& info = registry.info;
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        const RcParam& param = info.pParam[nRow];
        for (int16_t nChoice = 0; nChoice < param.nChoiceCount; ++nChoice) {
            // Numeric rows have a choice count of 0, so the inner loop skips them. A refused text
            // ends the test here, since nIndex would then still describe the previous choice.
            ASSERT_EQ(SetEnumParam(nRow, param.apszChoices[nChoice], &info), 0);
            // param is a reference into the registry, so it shows the selection just made. If two
            // choices had the same text, both calls would select the same index and one of the two
            // comparisons would fail.
            EXPECT_EQ(param.nIndex, nChoice) << param.pszKeyword << " " << param.apszChoices[nChoice];
            EXPECT_NE(param.apszDisplayNames[nChoice], nullptr);
        }
    }
}

TEST(SettingsRegistryTest, ParamTypeOutsideTheTable) {
    PrivateRegistry registry;
    for (const int32_t nRow : {-1, 22, 1000}) {
        EXPECT_EQ(GetParamType(nRow, &registry.info), kParamNone) << nRow;
    }
    // The limit is the registry's own nParamCount and not the constant kParamCount: with a count
    // of 10, row 16 no longer exists although its storage does.
    registry.info.nParamCount = 10;
    EXPECT_EQ(GetParamType(16, &registry.info), kParamNone);
}

TEST(SettingsRegistryTest, SetEnumParamTakesOnlyExactChoices) {
    PrivateRegistry registry;
    RcInfo& info = registry.info;
    EXPECT_EQ(SetEnumParam(kRowColorMatch, "Vivid", &info), 0);
    // Covers a difference in case, a trailing carriage return, a mere prefix, an empty text and a
    // choice number. Each must give -1, and the check after the loop shows that "Vivid" survived
    // all of them.
    for (const char* pszText : {"vivid", "Vivid\r", "Viv", "", "1"}) {
        EXPECT_EQ(SetEnumParam(kRowColorMatch, pszText, &info), -1) << pszText;
    }
    EXPECT_STREQ(LookupParamValue("ColorMatch", &info), "Vivid");
    // A numeric row has no choices to match, so even a valid number is refused and nIndex keeps
    // its -1 marker.
    EXPECT_EQ(SetEnumParam(kRowCopies, "1", &info), -1);
    EXPECT_EQ(info.pParam[kRowCopies].nIndex, -1);
}

TEST(SettingsRegistryTest, SetNumericalParamKeepsLow16Bits) {
    struct Case {
        const char* pszText;
        int16_t nStored;
    };
    // Values wrap modulo 65536: 70000 - 65536 = 4464, and 32768 becomes -32768. The twenty nines
    // are 10^20 - 1, and 10^20 is a multiple of 65536, so the low 16 bits are all ones, which is
    // -1; clamping to the largest long gives the same. Parsing ends at the first non-digit, so
    // "12abc" stores 12, and a text without digits stores 0.
    const Case kCases[] = {
        {"3", 3},          {"-5", -5},       {"+7", 7},       {"32767", 32767},
        {"32768", -32768}, {"70000", 4464},  {"-70000", -4464},
        {"99999999999999999999", -1},        {"12abc", 12},   {"abc", 0},
        {"", 0},           {"-", 0},
    };
    PrivateRegistry registry;
    for (const Case& c : kCases) {
        // A marker that none of the cases expects. Without it, the cases that store 0 would also
        // pass if nothing were written, because 0 is the default of this row.
        registry.info.pParam[kRowBrightness].nCurrentValue = 99;
        EXPECT_EQ(SetNumericalParam(kRowBrightness, c.pszText, &registry.info, 0), 0) << c.pszText;
        EXPECT_EQ(registry.info.pParam[kRowBrightness].nCurrentValue, c.nStored) << c.pszText;
    }
}

TEST(SettingsRegistryTest, SetNumericalParamRangeCheck) {
    // Every row's bounds are 0..0, so with the check on only 0 passes.
    PrivateRegistry registry;
    RcParam& copies = registry.info.pParam[kRowCopies];
    // The refusal leaves the default of 1 in place, although 1 itself lies outside the bounds
    // 0..0: the check applies to the new value and not to the one already stored.
    EXPECT_EQ(SetNumericalParam(kRowCopies, "3", &registry.info, 1), -3);
    EXPECT_EQ(copies.nCurrentValue, 1);
    EXPECT_EQ(SetNumericalParam(kRowCopies, "0", &registry.info, 1), 0);
    EXPECT_EQ(copies.nCurrentValue, 0);
    // With bounds of 0..5, the value 5 passes, so the maximum is inclusive, while -1 falls below
    // the minimum and leaves the 5 untouched.
    copies.nMaximum = 5;
    EXPECT_EQ(SetNumericalParam(kRowCopies, "5", &registry.info, 1), 0);
    EXPECT_EQ(SetNumericalParam(kRowCopies, "-1", &registry.info, 1), -3);
    EXPECT_EQ(copies.nCurrentValue, 5);
}

// Each statement runs in a child process that is expected to die, so the registry here is
// unaffected. The patterns are regular expressions matched against standard error, hence the
// escaped full stop. They include the program name and number, which makes the exact message part
// of the contract. Googletest runs suites whose names end in DeathTest before the others.
TEST(SettingsRegistryDeathTest, ChecksStopTheProgramLikeAnAssertion) {
    PrivateRegistry registry;
    // A numeric row has no selection; the reader never asks for one.
    EXPECT_DEATH(GetPjpInnerValue(kRowCopies, &registry.info),
                 "qxfiletool:619: GetPjpInnerValue: Assertion `pParam->nIndex >= 0' failed\\.");
    EXPECT_DEATH(GetParamType(0, nullptr),
                 "qxfiletool:668: GetParamType: Assertion `pRcInfo' failed\\.");
}

// --- Line helpers ------------------------------------------------------------

TEST(SettingsLineTest, StripBlanksRemovesEverySpaceAndTab) {
    // Blanks inside a word go as well, so "A 4" becomes "A4". The carriage return is kept, which
    // is why a value from a file with CRLF line ends later fails to match its choice.
    const std::pair<std::string, std::string> kCases[] = {
        {" Media = Plain \t", "Media=Plain"},
        {"\t\t", ""},
        {"Pa per\tType=A 4", "PaperType=A4"},
        {"Copies=3\r", "Copies=3\r"},
    };
    for (const auto& [input, expected] : kCases) {
        std::string line = input;
        StripBlanks(line.data());
        // The text is shortened in place by moving its terminator, while the std::string keeps its
        // old size. Comparing through c_str() stops at the new end; comparing the string objects
        // would not.
        EXPECT_STREQ(line.c_str(), expected.c_str());
    }
}

TEST(SettingsLineTest, SplitKeyValue) {
    struct Case {
        const char* pszLine;
        int32_t nRow;
        const char* pszValue;  // null: the buffer is not written
    };
    // Only the first "=" splits, so "Copies=3=4" has the value "3=4". The key must match in full:
    // "MediaX" is refused although it begins with a keyword. An unknown or empty key gives -1 but
    // the value is still copied; only a line without "=" leaves the buffer alone.
    const Case kCases[] = {
        {"Media=Glossy", kRowMedia, "Glossy"},
        {"Copies=3=4", kRowCopies, "3=4"},
        {"Language=", kRowLanguage, ""},
        {"media=Glossy", -1, "Glossy"},
        {"Medium=Glossy", -1, "Glossy"},
        {"MediaX=Glossy", -1, "Glossy"},
        {"=Glossy", -1, "Glossy"},
        {"Media Glossy", -2, nullptr},
    };
    PrivateRegistry registry;
    for (const Case& c : kCases) {
        // The initial text makes a missing write visible: for the result -2 it must still be there
        // afterwards.
        char aValue[kLineBufferSize] = "untouched";
        EXPECT_EQ(SplitKeyValue(c.pszLine, aValue, &registry.info), c.nRow) << c.pszLine;
        EXPECT_STREQ(aValue, c.pszValue != nullptr ? c.pszValue : "untouched") << c.pszLine;
    }
}

TEST(SettingsLineTest, ReadLineSplitsLongLinesAndKeepsOtherBytes) {
    const std::string longLine(2000, 'x');
    // The explicit length 3 keeps the zero byte in the string; a plain literal would end before it
    // and add nothing.
    const TempFile file(longLine + "\nab\r\n\ncd" + std::string("\0ef", 3) + "\nlast");
    std::FILE* pFile = std::fopen(file.Path(), "r");
    ASSERT_NE(pFile, nullptr);
    char aLine[kLineBufferSize];
    std::vector<std::string> lines;
    while (ReadLine(aLine, kLineBufferSize, pFile) != nullptr) {
        lines.emplace_back(aLine);
    }
    std::fclose(pFile);
    // The 2000 characters arrive as 1023 + 977, since one byte of the 1024 is needed for the
    // terminator. "cd" is cut at the zero byte when the buffer is read as a C string, yet "ef"
    // does not turn up as a line of its own. The final line needs no newline.
    const std::vector<std::string> expected = {
        std::string(1023, 'x'), std::string(977, 'x'), "ab\r", "", "cd", "last"};
    EXPECT_EQ(lines, expected);
}

// --- Settings file -------------------------------------------------------------

class SettingsRcFileTest : public testing::Test {
protected:
    // Reads the text as a settings file into the private registry and
    // returns the result; what went to standard error is in m_stderr.
    int32_t Read(const std::string& text) {
        const TempFile file(text);
        // The capture encloses just the read, and m_stderr is replaced on every call, so a loop
        // sees only the output of its current case.
        CaptureStderr();
        const int32_t nResult = ReadRcFile(file.Path(), &m_registry.info);
        m_stderr = GetCapturedStderr();
        return nResult;
    }
    // Null for a numeric row or an unknown keyword, which EXPECT_STREQ reports as a mismatch
    // against any text.
    const char* Value(const char* pszKeyword) { return LookupParamValue(pszKeyword, &m_registry.info); }
    // Meant for numeric rows; the choice of an enumerated row is tracked by nIndex and is read
    // through Value.
    int16_t Number(int32_t nRow) { return m_registry.info.pParam[nRow].nCurrentValue; }

    // Googletest builds a new fixture for each test, so values carry over between reads within one
    // test but not between tests.
    PrivateRegistry m_registry;
    std::string m_stderr;
};

TEST_F(SettingsRcFileTest, CommentsAndBlankLinesOnly) {
    // Blanks are removed before the "#" is looked for, so the indented comment counts as one. A
    // file without a section line is accepted as long as no setting appears in it.
    EXPECT_EQ(Read("# settings\n\n   \t\n#Media=Glossy\n  # indented comment\n"), 0);
    EXPECT_EQ(m_stderr, "");
    EXPECT_STREQ(m_registry.info.szPrinterName, "");
    EXPECT_STREQ(m_registry.info.szModelDir, "");
    EXPECT_STREQ(Value("Media"), "Plain");
}

TEST_F(SettingsRcFileTest, KeyValueLines) {
    EXPECT_EQ(Read("# job settings\n"
                   "[ZTK5910R]\n"
                   " Media = Glossy \n"
                   "Paper\tType=QxA4_ B\n"
                   "ColorMatch=Vivid\r\n"
                   "HalfTone=Dither # dither please\n"
                   "ColorOrMono=Color\n"
                   "ColorOrMono=Grayscale\n"
                   "Copies = 3 # three copies\n"
                   "Brightness=70000\n"
                   "Contrast=-12\n"
                   "RedKey=abc\n"
                   "NoSuchKey=1\n"
                   "a line without an equals sign\n"
                   "SlowDrying=ON"),
              0);
    // The unknown key, the line without "=" and the refused choices are passed over silently and
    // do not affect the result of 0.
    EXPECT_EQ(m_stderr, "");
    EXPECT_STREQ(m_registry.info.szPrinterName, "ZTK5910R");
    EXPECT_STREQ(Value("Media"), "Glossy");
    EXPECT_STREQ(Value("PaperType"), "QxA4_B");
    EXPECT_STREQ(Value("ColorMatch"), "Natural");  // the CR is part of the value
    EXPECT_STREQ(Value("HalfTone"), "Diffusion");  // "#" only starts a comment at the line start
    EXPECT_STREQ(Value("ColorOrMono"), "Color");   // a label is no choice
    EXPECT_STREQ(Value("SlowDrying"), "ON");       // last line without a newline
    EXPECT_EQ(Number(kRowCopies), 3);  // the number ends before the "#"
    EXPECT_EQ(Number(kRowBrightness), 4464);
    EXPECT_EQ(Number(kRowContrast), -12);
    EXPECT_EQ(Number(kRowRedKey), 0);
}

TEST_F(SettingsRcFileTest, ModelMatchedAnywhereInTheSectionName) {
    // The model is found in all capitals or all small letters, and the directory is in small
    // letters either way. Mixed case or a hyphen prevents the match, but an unmatched model is no
    // error: the directory stays empty and the settings below the section are still read.
    const std::pair<const char*, const char*> kCases[] = {
        {"[Quorvex ZTK5910R series]", "ztk5910r"},
        {"[my-ztk5910r]", "ztk5910r"},
        {"[ZTK 5910 R]", "ztk5910r"},  // the blanks are gone before the match
        {"[ZTK-5910R]", ""},
        {"[Ztk5910r]", ""},
    };
    for (const auto& [pszSection, pszModelDir] : kCases) {
        ResetRcInfo(&m_registry.info);
        EXPECT_EQ(Read(std::string(pszSection) + "\nMedia=Inkjet\n"), 0) << pszSection;
        EXPECT_STREQ(m_registry.info.szModelDir, pszModelDir) << pszSection;
        EXPECT_STREQ(Value("Media"), "Inkjet") << pszSection;
        EXPECT_EQ(m_stderr, "");
    }
}

TEST_F(SettingsRcFileTest, SectionNames) {
    const std::string k31(31, 'n');
    // Only the first "[" is dropped, the name ends at the first "]" and anything after that is
    // ignored; a missing "]" is tolerated. With its terminator, the 31-character name exactly
    // fills szPrinterName, and one character more is an error.
    const std::pair<std::string, std::string> kAccepted[] = {
        {"[" + k31 + "]", k31},
        {"[Printer", "Printer"},
        {"[ab]cd", "ab"},
        {"[[x]", "[x"},
    };
    for (const auto& [line, name] : kAccepted) {
        ResetRcInfo(&m_registry.info);
        EXPECT_EQ(Read(line + "\n"), 0) << line;
        EXPECT_STREQ(m_registry.info.szPrinterName, name.c_str());
    }
}

TEST_F(SettingsRcFileTest, BadSectionStopsTheReadingKeepingEarlierValues) {
    struct Case {
        const char* pszName;
        std::string text;
        const char* pszPrinterName;
        const char* pszModelDir;
        int16_t nCopies;  // set before the error, or the default 1
    };
    // Every text has a Media line after the faulty one, so finding "Plain" afterwards shows that
    // reading stopped there. In the second case the names and Copies=4 from before the error
    // remain; nothing is rolled back.
    const Case kCases[] = {
        {"setting before the section", "Copies=4\n[ZTK5910R]\nMedia=Glossy\n", "", "", 1},
        {"second section", "[ZTK5910R]\nCopies=4\n[Other]\nMedia=Glossy\n", "ZTK5910R",
         "ztk5910r", 4},
        {"32-character name", "#\n[" + std::string(32, 'n') + "]\nMedia=Glossy\n", "", "", 1},
        {"bracket alone", "[\nMedia=Glossy\n", "", "", 1},
        {"empty brackets", "[]\nMedia=Glossy\n", "", "", 1},
        {"empty brackets with blanks", "[ \t]\nMedia=Glossy\n", "", "", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ResetRcInfo(&m_registry.info);
        EXPECT_EQ(Read(c.text), 5);
        EXPECT_EQ(m_stderr, kBadSectionLine);
        EXPECT_STREQ(Value("Media"), "Plain");
        EXPECT_EQ(Number(kRowCopies), c.nCopies);
        EXPECT_STREQ(m_registry.info.szPrinterName, c.pszPrinterName);
        EXPECT_STREQ(m_registry.info.szModelDir, c.pszModelDir);
    }
}

TEST_F(SettingsRcFileTest, LongLinesAreReadInParts) {
    // The second part of an overlong line is a line of its own.
    EXPECT_EQ(Read("[ZTK5910R]\n#" + std::string(1022, 'c') + "Media=Glossy\n"), 0);
    EXPECT_STREQ(Value("Media"), "Glossy");
    // An overlong first line makes its tail a line before the section.
    EXPECT_EQ(Read("#" + std::string(1100, 'c') + "\n[ZTK5910R]\n"), 5);
    EXPECT_EQ(m_stderr, kBadSectionLine);
}

TEST_F(SettingsRcFileTest, UnreadableFile) {
    CaptureStderr();
    EXPECT_EQ(ReadRcFile("/nonexistent/settings.rc", &m_registry.info), 1);
    EXPECT_EQ(GetCapturedStderr(), "Error: /nonexistent/settings.rc :cannot open file !!\n");
}

TEST_F(SettingsRcFileTest, ReportingReaderNamesWhatBecameOfEachLine) {
    const TempFile file(
        "# comment\n[ZTK5910R]\nMedia = Glossy\nMedia=Matte\nColour=Color\nCopies\n"
        "Copies=70000\nBrightness=x\nContrast=-3\n[Again]\nMedia=Plain\n");
    std::vector<RcLineReport> aReports;
    std::vector<std::string> aLines;
    // The lambda captures nothing, which lets it convert to the plain function pointer RcLineSink;
    // the two vectors reach it through pUser. The line text is copied during the call, so the
    // checks do not depend on pszLine staying valid afterwards.
    const auto Collect = [](const RcLineReport& report, void* pUser) {
        auto* pAll = static_cast<std::pair<std::vector<RcLineReport>*, std::vector<std::string>*>*>(pUser);
        pAll->first->push_back(report);
        pAll->second->push_back(report.pszLine);
    };
    // The deduced type must be exactly the pair of pointers that the lambda casts pUser back to.
    std::pair all{&aReports, &aLines};
    CaptureStderr();
    EXPECT_EQ(ReadRcFileReporting(file.Path(), &m_registry.info, Collect, &all), 5);
    EXPECT_EQ(GetCapturedStderr(), kBadSectionLine);
    using O = RcLineOutcome;
    const struct {
        int32_t nLine;
        const char* pszLine;
        O nOutcome;
        int32_t nRow;
    } kExpected[] = {
        {3, "Media=Glossy", O::kAccepted, kRowMedia},
        {4, "Media=Matte", O::kNotAChoice, kRowMedia},
        {5, "Colour=Color", O::kUnknownKey, -1},
        {6, "Copies", O::kNoEquals, -1},
        {7, "Copies=70000", O::kOutOfRange, kRowCopies},
        {8, "Brightness=x", O::kNotANumber, kRowBrightness},
        {9, "Contrast=-3", O::kAccepted, kRowContrast},
        {10, "[Again]", O::kBadSection, -1},
    };
    ASSERT_EQ(aReports.size(), std::size(kExpected));
    for (size_t i = 0; i < aReports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(aReports[i].nLine, kExpected[i].nLine);
        EXPECT_EQ(aLines[i], kExpected[i].pszLine);
        EXPECT_EQ(aReports[i].nOutcome, kExpected[i].nOutcome);
        EXPECT_EQ(aReports[i].nRow, kExpected[i].nRow);
    }
    // The values are those the plain reader stores.
    EXPECT_STREQ(Value("Media"), "Glossy");
    // An out-of-range number is reported but still stored, here as 4464.
    EXPECT_EQ(Number(kRowCopies), static_cast<int16_t>(70000));

    const TempFile early("Media=Glossy\n[ZTK5910R]\n");
    aReports.clear();
    CaptureStderr();
    // The registry still holds the printer name from the first read, yet the setting counts as
    // standing before the section: each read needs its own section line.
    EXPECT_EQ(ReadRcFileReporting(early.Path(), &m_registry.info, Collect, &all), 5);
    // Ends the capture and discards the text; googletest allows only one capture of standard error
    // at a time.
    GetCapturedStderr();
    ASSERT_EQ(aReports.size(), 1u);
    EXPECT_EQ(aReports[0].nOutcome, O::kBeforeSection);
}

}  // namespace
}  // namespace ztk
