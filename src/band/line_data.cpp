// Line data: compression, mirroring and masking of plane rows. The
// compressor is one forward pass; where seven non-zero bytes follow each other
// (busy rows) it takes them as one group after a single word test.
#include "band/line_data.h"

#include <bit>
#include <cstring>

namespace ztk {
namespace {

constexpr uint8_t ReverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
    }
    return r;
}

constexpr uint8_t ReverseBitPairs(uint8_t b) {
    return static_cast<uint8_t>(((b & 0x03) << 6) | ((b & 0x0C) << 2) | ((b & 0x30) >> 2) |
                                ((b & 0xC0) >> 6));
}

template <uint8_t (*Reverse)(uint8_t)>
constexpr std::array<uint8_t, 256> MakeMirrorTable() {
    std::array<uint8_t, 256> aTable{};
    for (int b = 0; b < 256; ++b) {
        aTable[static_cast<size_t>(b)] = Reverse(static_cast<uint8_t>(b));
    }
    return aTable;
}

constexpr uint8_t kMaxLiterals = 7;
constexpr uint8_t kMaxZeros = 31;

static_assert(std::endian::native == std::endian::little, "the word test reads bytes low first");

// Non-zero when one of the low seven bytes of w is 0x00.
inline uint64_t HasZeroInSeven(uint64_t w) {
    constexpr uint64_t kLow = 0x0001010101010101ULL;
    constexpr uint64_t kHigh = 0x0080808080808080ULL;
    return (w - kLow) & ~w & kHigh;
}

}  // namespace

constinit const std::array<uint8_t, 256> kMirrorBits = MakeMirrorTable<ReverseBits>();
constinit const std::array<uint8_t, 256> kMirrorBitPairs = MakeMirrorTable<ReverseBitPairs>();
constinit const std::array<uint8_t, 2> kMask2400OneBit{0xAA, 0x55};
constinit const std::array<uint8_t, 2> kMask2400TwoBits{0xCC, 0x33};
constinit const std::array<uint8_t, 5> kMask6000OneBit{0x84, 0x21, 0x08, 0x42, 0x10};
constinit const std::array<uint8_t, 5> kMask6000TwoBits{0xC0, 0x30, 0x0C, 0x03, 0x00};

// A group closes when a run of non-zero bytes ends, after 31 zeros, after 7
// literals and at the end of the row; zeros of a group always precede its
// literals.
size_t CompressRow(const uint8_t* pSource, size_t nBytes, uint8_t* pDest) {
    uint8_t* pOut = pDest;
    size_t i = 0;
    while (i < nBytes) {
        uint8_t z = 0;
        while (i < nBytes && pSource[i] == 0 && z < kMaxZeros) {
            ++z;
            ++i;
        }
        if (z == kMaxZeros || i == nBytes) {
            *pOut++ = z;
            continue;
        }
        // pSource[i] is non-zero.
        uint64_t w = 0;
        if (nBytes - i >= 8) {
            std::memcpy(&w, pSource + i, sizeof w);
        }
        if (nBytes - i >= 8 && HasZeroInSeven(w) == 0) {
            *pOut = static_cast<uint8_t>(kMaxLiterals << 5 | z);
            std::memcpy(pOut + 1, &w, sizeof w);  // the eighth byte is overwritten next
            pOut += 1 + kMaxLiterals;
            i += kMaxLiterals;
            continue;
        }
        uint8_t m = 0;
        const uint8_t* pLiterals = pSource + i;
        while (i < nBytes && pSource[i] != 0 && m < kMaxLiterals) {
            ++m;
            ++i;
        }
        *pOut++ = static_cast<uint8_t>(m << 5 | z);
        std::memcpy(pOut, pLiterals, m);
        pOut += m;
    }
    return static_cast<size_t>(pOut - pDest);
}

bool IsBlankRow(const uint8_t* pRow, size_t nBytes) {
    size_t i = 0;
    for (; i + 8 <= nBytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, pRow + i, sizeof w);
        if (w != 0) {
            return false;
        }
    }
    for (; i < nBytes; ++i) {
        if (pRow[i] != 0) {
            return false;
        }
    }
    return true;
}

void MirrorRow(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t* pDest) {
    const std::array<uint8_t, 256>& aTable = bTwoBits ? kMirrorBitPairs : kMirrorBits;
    for (size_t i = 0; i < nBytes; ++i) {
        pDest[i] = aTable[pSource[nBytes - 1 - i]];
    }
}

void MaskRow2400(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t nMaskPhase,
                 uint8_t* pDest) {
    const unsigned k = (nMaskPhase + (nMaskPhase >> 5)) & 1u;
    const uint8_t nMask = (bTwoBits ? kMask2400TwoBits : kMask2400OneBit)[k];
    for (size_t j = 0; j < nBytes; ++j) {
        pDest[j] = static_cast<uint8_t>(pSource[j] & nMask);
    }
}

void MaskRow6000(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t nPhase,
                 uint8_t* pDest) {
    const std::array<uint8_t, 5>& aMasks = bTwoBits ? kMask6000TwoBits : kMask6000OneBit;
    const unsigned i0 = bTwoBits ? (2u * (nPhase % 5u)) % 5u : nPhase % 5u;
    unsigned k = i0;
    for (size_t j = 0; j < nBytes; ++j) {
        pDest[j] = static_cast<uint8_t>(pSource[j] & aMasks[k]);
        k = k == 4 ? 0 : k + 1;
    }
}

}  // namespace ztk
