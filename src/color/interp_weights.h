// The weights of tetrahedral interpolation in one cell of the colour grid,
// for every red, green and blue fraction 0..16 (in sixteenths). A weight of
// k sixteenths is stored as floor(k * 8192 / 3), so that 65,535 times the
// sum of the weights still fits in 32 bits.
#pragma once

#include <array>
#include <cstdint>

namespace ztk {

// w[0] is the sum of the weights; w[1..8] weigh the corners (r, g, b),
// (r, g+1, b), (r, g, b+1), (r, g+1, b+1), (r+1, g, b), (r+1, g+1, b),
// (r+1, g, b+1), (r+1, g+1, b+1).
struct InterpWeights {
    uint16_t w[9];
};

inline constexpr int32_t kFractionCount = 17;
inline constexpr int32_t kWeightsPerBlue = kFractionCount * kFractionCount;

constexpr uint16_t StoredWeight(int32_t k) { return static_cast<uint16_t>(k * 8192 / 3); }

// Sorts the three fractions largest first, carrying each one's axis along
// (ties keep red, green, blue order): the order the tetrahedron's corners
// are visited in.
template <class Axis>
constexpr void SortFractions(int32_t (&aF)[3], Axis (&aAxis)[3]) {
    for (int32_t i = 0; i < 2; ++i) {
        for (int32_t j = 0; j < 2 - i; ++j) {
            if (aF[j] < aF[j + 1]) {
                const int32_t f = aF[j];
                aF[j] = aF[j + 1];
                aF[j + 1] = f;
                const Axis a = aAxis[j];
                aAxis[j] = aAxis[j + 1];
                aAxis[j + 1] = a;
            }
        }
    }
}

// Entry for blue fraction b at green fraction g * 17 + red fraction r.
constexpr InterpWeights MakeInterpWeights(int32_t r, int32_t g, int32_t b) {
    // Corner word of an advance along red (4), green (1) and blue (2).
    constexpr int32_t kRed = 4, kGreen = 1, kBlue = 2;
    int32_t aF[3] = {r, g, b};
    int32_t aAxis[3] = {kRed, kGreen, kBlue};
    SortFractions(aF, aAxis);
    InterpWeights e{};
    const int32_t aCorner[4] = {0, aAxis[0], aAxis[0] + aAxis[1], 7};
    const int32_t aK[4] = {16 - aF[0], aF[0] - aF[1], aF[1] - aF[2], aF[2]};
    for (int32_t i = 0; i < 4; ++i) {
        const uint16_t w = StoredWeight(aK[i]);
        e.w[1 + aCorner[i]] = static_cast<uint16_t>(e.w[1 + aCorner[i]] + w);
        e.w[0] = static_cast<uint16_t>(e.w[0] + w);
    }
    return e;
}

constexpr std::array<InterpWeights, kFractionCount * kWeightsPerBlue> MakeInterpWeightTable() {
    std::array<InterpWeights, kFractionCount * kWeightsPerBlue> a{};
    for (int32_t b = 0; b < kFractionCount; ++b) {
        for (int32_t g = 0; g < kFractionCount; ++g) {
            for (int32_t r = 0; r < kFractionCount; ++r) {
                a[static_cast<size_t>(b * kWeightsPerBlue + g * kFractionCount + r)] = MakeInterpWeights(r, g, b);
            }
        }
    }
    return a;
}

// The seventeen tables one after another: blue fraction b starts at entry
// b * 289.
inline constexpr std::array<InterpWeights, kFractionCount * kWeightsPerBlue> kInterpWeightTable =
    MakeInterpWeightTable();

}  // namespace ztk
