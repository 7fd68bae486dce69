// Line data of the swaths: the compression of one plane row into groups of
// zero runs and literals, the dot-by-dot mirroring of a row for mirrored and
// reverse printing, and the dot masks that split a plane line of the
// 1200 x 2400 and 1200 x 6000 dpi classes over the passes that print it.
// Everything here runs once per plane byte, so nothing allocates or dispatches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ztk {

inline constexpr uint8_t kLineBlockTag = 0x47;
inline constexpr uint8_t kEmptySlot = 0x5A;
inline constexpr size_t kLineBlockHeader = 3;  // 47 lo hi

// Longest compressed form of an n-byte row: one control byte per 7 literals.
constexpr size_t CompressedBound(size_t nBytes) {
    return nBytes + (nBytes + 6) / 7;
}

// Compresses nBytes of pSource into pDest (room for CompressedBound bytes);
// returns the compressed length. Each group is a control byte, bits 7-5 the
// literals m that follow (0..7), bits 4-0 the zero bytes z before them (0..31).
size_t CompressRow(const uint8_t* pSource, size_t nBytes, uint8_t* pDest);

// True when all nBytes are 0x00.
bool IsBlankRow(const uint8_t* pRow, size_t nBytes);

// Bit reversal of a byte (one bit per dot) and reversal of its four two-bit
// groups (two bits per dot).
extern const std::array<uint8_t, 256> kMirrorBits;
extern const std::array<uint8_t, 256> kMirrorBitPairs;

// pDest[i] = table[pSource[nBytes - 1 - i]]: the row mirrored dot by dot.
void MirrorRow(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t* pDest);

// Dot masks of the repeated writes of one plane line.
extern const std::array<uint8_t, 2> kMask2400OneBit;   // AA 55
extern const std::array<uint8_t, 2> kMask2400TwoBits;  // CC 33
extern const std::array<uint8_t, 5> kMask6000OneBit;   // 84 21 08 42 10
extern const std::array<uint8_t, 5> kMask6000TwoBits;  // C0 30 0C 03 00

// Class 0x600: every byte ANDed with mask[k] of its set, k from the page's
// mask phase; the phase flips every 16 plane lines.
void MaskRow2400(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t nMaskPhase,
                 uint8_t* pDest);
// Class 0x700: byte j ANDed with mask[(i0 + j) mod 5], i0 from the repetition
// phase (doubled for two bits per dot).
void MaskRow6000(const uint8_t* pSource, size_t nBytes, bool bTwoBits, uint8_t nPhase,
                 uint8_t* pDest);

}  // namespace ztk
