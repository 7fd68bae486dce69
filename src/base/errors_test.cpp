/*
 * Checks ReportError by capturing standard error around each call and comparing both the printed
 * text and the returned code. One test walks a table of codes with and without a name; the other
 * passes a name that itself looks like a format.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace ztk {
namespace {

struct ErrorCase {
    int32_t nCode;
    const char* pszName;
    const char* pszExpected;
};

// The table covers names that are ignored because the code has no named form, and codes 0, 13 and
// -1, just outside the valid range, which must print nothing yet still come back unchanged.
TEST(ReportErrorTest, PrintsTheLineOfEachCodeAndReturnsTheCode) {
    const ErrorCase cases[] = {
        {1, "/etc/x.rc", "Error: /etc/x.rc :cannot open file !!\n"},
        {1, nullptr, "Error: cannot open file !!\n"},
        {2, "extra.ppm", "Error: extra.ppm :invalid option !!\n"},
        {2, nullptr, "Error: invalid option !!\n"},
        {3, "ignored", "Error: exception handling !!\n"},
        {4, nullptr, "Error: section not found !!\n"},
        {5, "ignored", "Error: invalid printer name at rc-file !!\n"},
        {6, "A4", "Error: A4 :invalid format found in paperinf !!\n"},
        {7, "A4", "Error: A4: paper info not found in paperinf !!\n"},
        {8, "X", "Error: X: this model is not supported !!\n"},
        {9, nullptr, "Error: memory allocation failed !!\n"},
        {10, "ignored", "Error: error occurred at print phase !!\n"},
        {11, "Media", "Error: Media :prohibited item is selected !!\n"},
        {11, nullptr, "Error: prohibited item is selected !!\n"},
        {12, "Copies", "Error: Copies :out of setting range !!\n"},
        {12, nullptr, "Error: out of setting range !!\n"},
        {0, "x", ""},
        {13, "x", ""},
        {-1, nullptr, ""},
    };
    for (const ErrorCase& c : cases) {
        testing::internal::CaptureStderr();
        int32_t nResult = ReportError(c.nCode, c.pszName);
        std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nResult, c.nCode);
        EXPECT_EQ(text, c.pszExpected) << "code " << c.nCode;
    }
}

TEST(ReportErrorTest, NameWithPercentSignIsPrintedLiterally) {
    testing::internal::CaptureStderr();
    // The name must be inserted as text: if the finished line were used as a printf format, its %s
    // would read an argument that was never passed.
    ReportError(1, "100%s.rc");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: 100%s.rc :cannot open file !!\n");
}

}  // namespace
}  // namespace ztk
