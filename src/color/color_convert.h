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

// One entry of the weight table reduced to its (at most four) corners of
// non-zero weight; unused slots have weight 0 and the cell's first corner.
struct InterpStep {
    uint16_t aWeight[4];
    uint16_t aOffset[4];  // 16-bit grid entries from the cell's first node
    uint32_t nRecip;      // ceil(2^42 / w0)
};

constexpr std::array<InterpStep, kFractionCount * kWeightsPerBlue> MakeInterpSteps() {
    std::array<InterpStep, kFractionCount * kWeightsPerBlue> a{};
    for (size_t i = 0; i < a.size(); ++i) {
        const InterpWeights& e = kInterpWeightTable[i];
        InterpStep s{};
        int32_t n = 0;
        for (int32_t c = 0; c < 8; ++c) {
            if (e.w[1 + c] != 0) {
                s.aWeight[n] = e.w[1 + c];
                s.aOffset[n] = static_cast<uint16_t>((((c >> 2) & 1) * 289 + (c & 1) * 17 + ((c >> 1) & 1)) * 4);
                ++n;
            }
        }
        const uint64_t nDen = e.w[0];
        s.nRecip = static_cast<uint32_t>(((uint64_t{1} << kRecipShift) + nDen - 1) / nDen);
        a[i] = s;
    }
    return a;
}

inline constexpr std::array<InterpStep, kFractionCount * kWeightsPerBlue> kInterpSteps = MakeInterpSteps();

}  // namespace ztk
