// Internals of the pixel conversion shared with its tests: the per-cell
// interpolation steps derived from the weight table, with the division by
// the weight sum done as a multiplication by a reciprocal.
#pragma once

#include <array>
#include <cstdint>

#include "color/interp_weights.h"

namespace ztk {

// The quotient n / w0 is (n * nRecip) >> kRecipShift for every n up to
// 1023 * w0, because the grid's entries never exceed 1023.
inline constexpr int32_t kRecipShift = 42;

// One entry of the weight table reduced to the four corners of its
// tetrahedron: the cell's first node, two nodes that depend on the order
// of the fractions, and the cell's last node. A corner of weight 0 is read
// and adds nothing; it always lies inside the grid.
struct InterpStep {
    uint16_t aWeight[4];  // first node, second, third, last node
    uint16_t nOffset1;    // 16-bit grid entries from the cell's first node
    uint16_t nOffset2;
    uint32_t nRecip;      // ceil(2^42 / w0)
};

// 16-bit grid entries from a node to its neighbour along red, green, blue.
inline constexpr uint16_t kStepRed = 289 * 4, kStepGreen = 17 * 4, kStepBlue = 4;
inline constexpr uint16_t kCellLastNode = kStepRed + kStepGreen + kStepBlue;

constexpr std::array<InterpStep, kFractionCount * kWeightsPerBlue> MakeInterpSteps() {
    std::array<InterpStep, kFractionCount * kWeightsPerBlue> a{};
    for (int32_t b = 0; b < kFractionCount; ++b) {
        for (int32_t g = 0; g < kFractionCount; ++g) {
            for (int32_t r = 0; r < kFractionCount; ++r) {
                // The same order of the fractions as the weight table.
                int32_t aF[3] = {r, g, b};
                uint16_t aStep[3] = {kStepRed, kStepGreen, kStepBlue};
                SortFractions(aF, aStep);
                InterpStep s{};
                s.aWeight[0] = StoredWeight(16 - aF[0]);
                s.aWeight[1] = StoredWeight(aF[0] - aF[1]);
                s.aWeight[2] = StoredWeight(aF[1] - aF[2]);
                s.aWeight[3] = StoredWeight(aF[2]);
                s.nOffset1 = aStep[0];
                s.nOffset2 = static_cast<uint16_t>(aStep[0] + aStep[1]);
                const uint64_t nDen = uint64_t{s.aWeight[0]} + s.aWeight[1] + s.aWeight[2] + s.aWeight[3];
                s.nRecip = static_cast<uint32_t>(((uint64_t{1} << kRecipShift) + nDen - 1) / nDen);
                a[static_cast<size_t>(b * kWeightsPerBlue + g * kFractionCount + r)] = s;
            }
        }
    }
    return a;
}

// Per channel and adjusted value: the cell's share of the grid offset of
// its first node (16-bit entries) in the low half, and the fraction's share
// of the step index in the high half, so that the three channels' words
// add up to both at once. 255 lands exactly on node 16, as fraction 16 of
// cell 15.
constexpr std::array<uint32_t, 3 * 256> MakeAxisWords() {
    std::array<uint32_t, 3 * 256> a{};
    const uint32_t aCellStep[3] = {kStepRed, kStepGreen, kStepBlue};
    const uint32_t aFracStep[3] = {1, kFractionCount, kWeightsPerBlue};
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t v = 0; v < 256; ++v) {
            const uint32_t nCell = v == 255 ? 15 : static_cast<uint32_t>(v >> 4);
            const uint32_t nFrac = v == 255 ? 16 : static_cast<uint32_t>(v & 15);
            a[static_cast<size_t>(c * 256 + v)] = nCell * aCellStep[c] | (nFrac * aFracStep[c]) << 16;
        }
    }
    return a;
}
inline constexpr std::array<uint32_t, 3 * 256> kAxisWords = MakeAxisWords();

inline constexpr std::array<InterpStep, kFractionCount * kWeightsPerBlue> kInterpSteps = MakeInterpSteps();

}  // namespace ztk
