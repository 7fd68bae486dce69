// Numbered error lines, the message writer and the trace sink. Standard
// error is unbuffered, so every line reaches the spooler at once.
#include "base/errors.h"

#include <array>
#include <cstdio>
#include <string>

namespace ztk {
namespace {

struct ErrorText {
    const char* pszWithName;  // "%s" stands for the name; null: no such form
    const char* pszWithout;   // null: no such form
};

// Indexed by error code; codes 0 and above 12 print nothing.
constexpr std::array<ErrorText, 13> kErrorTexts{{
    {nullptr, nullptr},
    {"Error: %s :cannot open file !!\n", "Error: cannot open file !!\n"},
    {"Error: %s :invalid option !!\n", "Error: invalid option !!\n"},
    {nullptr, "Error: exception handling !!\n"},
    {nullptr, "Error: section not found !!\n"},
    {nullptr, "Error: invalid printer name at rc-file !!\n"},
    {"Error: %s :invalid format found in paperinf !!\n", nullptr},
    {"Error: %s: paper info not found in paperinf !!\n", nullptr},
    {"Error: %s: this model is not supported !!\n", nullptr},
    {nullptr, "Error: memory allocation failed !!\n"},
    {nullptr, "Error: error occurred at print phase !!\n"},
    {"Error: %s :prohibited item is selected !!\n", "Error: prohibited item is selected !!\n"},
    {"Error: %s :out of setting range !!\n", "Error: out of setting range !!\n"},
}};

}  // namespace

void WriteMessage(const char* pszText) {
    std::fputs(pszText, stderr);
}

int32_t ReportError(int32_t nCode, const char* pszName) {
    if (nCode <= 0 || nCode >= static_cast<int32_t>(kErrorTexts.size())) {
        return nCode;
    }
    const ErrorText& text = kErrorTexts[static_cast<size_t>(nCode)];
    // Codes that only have the named form are always given a name; should one
    // come without, the form is printed with an empty name rather than nothing.
    if (text.pszWithName != nullptr && (pszName != nullptr || text.pszWithout == nullptr)) {
        // One write per line: the name is put in place of "%s" first.
        std::string line = text.pszWithName;
        line.replace(line.find("%s"), 2, pszName != nullptr ? pszName : "");
        std::fputs(line.c_str(), stderr);
    } else {
        std::fputs(text.pszWithout, stderr);
    }
    return nCode;
}

int32_t Trace(const char* /*pszFormat*/, ...) {
    return 0;
}

}  // namespace ztk
