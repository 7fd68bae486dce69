// Decimal numbers in the settings file and the paper-information file.
#pragma once

#include <cstdint>
#include <string_view>

namespace ztk {

struct Decimal {
    int64_t nClamped;  // the number, held within +/- kDecimalClamp
    uint16_t wLow16;   // the low 16 bits of the exact number (two's complement)
};

inline constexpr int64_t kDecimalClamp = int64_t{1} << 40;

// Reads leading white space, an optional sign and the leading digits; what
// follows is ignored and text without digits reads as 0. Any length of digits
// is safe: the low bits are kept exactly, the magnitude only up to the clamp.
constexpr Decimal ParseDecimal(std::string_view text) {
    size_t nPos = 0;
    while (nPos < text.size() && (text[nPos] == ' ' || (text[nPos] >= '\t' && text[nPos] <= '\r'))) {
        ++nPos;
    }
    bool bNegative = false;
    if (nPos < text.size() && (text[nPos] == '+' || text[nPos] == '-')) {
        bNegative = text[nPos] == '-';
        ++nPos;
    }
    uint16_t wLow = 0;
    int64_t nMagnitude = 0;
    for (; nPos < text.size() && text[nPos] >= '0' && text[nPos] <= '9'; ++nPos) {
        const auto nDigit = static_cast<uint16_t>(text[nPos] - '0');
        wLow = static_cast<uint16_t>(wLow * 10u + nDigit);
        if (nMagnitude < kDecimalClamp) {
            nMagnitude = nMagnitude * 10 + nDigit;
        }
    }
    if (nMagnitude > kDecimalClamp) {
        nMagnitude = kDecimalClamp;
    }
    if (bNegative) {
        return {-nMagnitude, static_cast<uint16_t>(0u - wLow)};
    }
    return {nMagnitude, wLow};
}

}  // namespace ztk
