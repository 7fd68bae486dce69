// Writes and lists colour table files.
//   colortable list FILE
//   colortable write FILE BLOCK...   with BLOCK one of
//     grid:TAG:N          built-in grid N (0..5) under TAG
//     curves:TAG:N[:LIMIT] built-in curve block N (0..3) with its ink limit or LIMIT
// Tags are numbers in C notation (0x8022).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "color/builtin_tables.h"
#include "colortable_file.h"

namespace {

// The argument count and the word in argv[1] choose the mode; anything else ends in the usage text
// and exit code 2. Listing reads the file whole and prints the text made from its bytes. Writing
// turns each block argument into a table block, joins them in argument order and writes the result
// in one go. The output is opened only after every argument has parsed, so a bad one leaves an
// existing file untouched.
int Usage() {
    std::fprintf(stderr, "usage: colortable list FILE\n       colortable write FILE grid:TAG:N | curves:TAG:N[:LIMIT] ...\n");
    return 2;
}

// Splits the argument at its colons and fills *pBlock only when it returns true.
bool ParseBlock(const char* pszArg, ztk::TableBlock* pBlock) {
    std::string s(pszArg);
    std::vector<std::string> aPart;
    size_t at = 0;
    for (size_t p; (p = s.find(':', at)) != std::string::npos; at = p + 1) aPart.push_back(s.substr(at, p - at));
    // The loop ends at the last colon, so the tail is added here: grid:0x8022:3 gives three parts.
    aPart.push_back(s.substr(at));
    if (aPart.size() < 3) return false;
    // Base 0 lets the prefix decide: 0x8022 is hexadecimal, 010 is octal 8.
    const auto nTag = static_cast<uint32_t>(std::strtoul(aPart[1].c_str(), nullptr, 0));
    const int n = std::atoi(aPart[2].c_str());
    if (aPart[0] == "grid" && n >= 0 && n < 6 && aPart.size() == 3) {
        *pBlock = ztk::MakeGridBlock(nTag, ztk::kBuiltinLuts[n]);
        return true;
    }
    if (aPart[0] == "curves" && n >= 0 && n < 4 && aPart.size() <= 4) {
        const auto nLimit = aPart.size() == 4 ? static_cast<uint16_t>(std::strtoul(aPart[3].c_str(), nullptr, 0))
                                              : ztk::kBuiltinInkLimits[n];
        *pBlock = ztk::MakeCurveBlock(nTag, std::span(ztk::kBuiltinCurves[n], 2304), nLimit);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "colortable: cannot read %s\n", argv[2]);
            return 1;
        }
        // The parentheses around the first iterator keep this from being parsed as a function
        // declaration.
        const std::vector<uint8_t> a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fputs(ztk::ListColorTableFile(a).c_str(), stdout);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0) {
        std::vector<ztk::TableBlock> aBlocks;
        for (int i = 3; i < argc; ++i) {
            ztk::TableBlock b;
            if (!ParseBlock(argv[i], &b)) return Usage();
            aBlocks.push_back(std::move(b));
        }
        const std::vector<uint8_t> a = ztk::BuildColorTableFile(aBlocks);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
        return out ? 0 : 1;
    }
    return Usage();
}
