// Line data: compression, mirroring and masking of plane rows. The
// compressor is one forward pass that cuts its groups from flags of 64 bytes
// at a time.
#include "band/line_data.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// A group spans at most this many source bytes; the window of byte flags
// is moved on before a group could reach past it.
constexpr size_t kLongestGroup = kMaxZeros + kMaxLiterals;
constexpr size_t kWindow = 64;
// Flags of two full groups of literals and no zeros.
constexpr uint64_t kTwoGroups = (uint64_t{1} << (2 * kMaxLiterals)) - 1;

// Bit k set where byte k of the nAvail bytes from p (at most 64) is not
// 0x00; the bits past nAvail are clear.
inline uint64_t NonZeroFlags(const uint8_t* p, size_t nAvail) {
#if defined(__SSE2__)
    alignas(16) uint8_t aTail[kWindow];
    if (nAvail < kWindow) {
        std::memset(aTail, 0, sizeof aTail);
        std::memcpy(aTail, p, nAvail);
        p = aTail;
    }
    const __m128i zero = _mm_setzero_si128();
    uint64_t nZero = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        nZero |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * k);
    }
    const uint64_t nValid = nAvail >= kWindow ? ~uint64_t{0} : (uint64_t{1} << nAvail) - 1;
    return ~nZero & nValid;
#else
    uint64_t nFlags = 0;
    for (size_t k = 0; k < std::min(nAvail, kWindow); ++k) {
        nFlags |= static_cast<uint64_t>(p[k] != 0) << k;
    }
    return nFlags;
#endif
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
// literals. Rows mix zeros and ink byte by byte, so the groups are cut from
// flags of 64 bytes at a time by counting bits, with no branch on the data
// but the group's end.
size_t CompressRow(const uint8_t* pSource, size_t nBytes, uint8_t* pDest) {
    uint8_t* pOut = pDest;
    size_t nBase = 0;  // the window's first byte
    uint64_t nFlags = 0;
    for (size_t i = 0; i < nBytes;) {
        if (i == 0 || i + kLongestGroup > nBase + kWindow) {
            nBase = i;
            nFlags = NonZeroFlags(pSource + i, nBytes - i);
        }
        const size_t nLeft = nBytes - i;
        const uint64_t nAhead = nFlags >> (i - nBase);
        if ((nAhead & kTwoGroups) == kTwoGroups && nLeft > 2 * kMaxLiterals) {
            // Ink on and on, the usual case of a dark row: full groups of 7
            // literals, as many as the window shows, none waiting for the
            // one before. Each copies 8 bytes, so the last stops a byte
            // short of the row's end.
            const size_t nOnes = std::min<size_t>(static_cast<size_t>(std::countr_one(nAhead)), nLeft - 1);
            const size_t nGroups = nOnes / kMaxLiterals;
            const uint8_t* pLiterals = pSource + i;
            for (size_t g = 0; g < nGroups; ++g) {
                pOut[0] = kMaxLiterals << 5;
                std::memcpy(pOut + 1, pLiterals, 8);
                pOut += 1 + kMaxLiterals;
                pLiterals += kMaxLiterals;
            }
            i += nGroups * kMaxLiterals;
            continue;
        }
        // Past the window's last byte the flags read as zeros; the counts
        // are cut to the row's end, and the window always reaches the
        // group's longest span. A group of 31 zeros takes no literals, nor
        // does one that reaches the row's end (no flag is set past it):
        // chosen without a branch, as the data gives no pattern to follow.
        const size_t z = std::min<size_t>({static_cast<size_t>(std::countr_zero(nAhead)), kMaxZeros, nLeft});
        const size_t nOnes = std::min<size_t>({static_cast<size_t>(std::countr_one(nAhead >> z)), kMaxLiterals, nLeft - z});
        const size_t m = z < kMaxZeros ? nOnes : 0;
        *pOut = static_cast<uint8_t>(m << 5 | z);
        const uint8_t* pLiterals = pSource + i + z;
        if (nLeft - z >= 8) {
            // Eight bytes at once; those past the literals are overwritten
            // by the groups that follow, which the bound leaves room for.
            std::memcpy(pOut + 1, pLiterals, 8);
        } else {
            std::memcpy(pOut + 1, pLiterals, m);
        }
        pOut += 1 + m;
        i += z + m;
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
