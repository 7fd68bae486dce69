// make_halftone_tables > src/halftone/halftone_tables.h
//
// Writes the two random tables of the halftone kernels, made from fixed seeds
// so the output never changes:
// - the noise table: 1,024 values in -255..255 with fixed counts (380 at 80
//   or more, 481 negative), a fixed sum (6,939) and sixteen fixed first values,
//   otherwise independent draws (white noise);
// - the 128 x 128 dither matrix: values 1..252 sixty-four times each and 253
//   256 times, every aligned 8 x 8 block holding eight entries of each eighth
//   of the scale, the first sixteen entries of rows 0 and 1 fixed, otherwise a
//   dispersed (blue-noise) order grown by filling the largest void of a
//   toroidal Gaussian energy field, so the tile has no seam.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// splitmix64: small, fixed, and the same on every platform.
struct Random {
    uint64_t nState;
    uint64_t Next() {
        uint64_t z = (nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
    int32_t Between(int32_t lo, int32_t hi) { return lo + Below(hi - lo + 1); }
};

constexpr int kNoiseSize = 1024;
constexpr std::array<int16_t, 16> kNoiseHead{-115, 253, -252, 215, 151, -9, -58, -8,
                                             169,  -18, -133, -64, 248, 57,  -61, -240};
constexpr int kNoiseHigh = 380;     // entries at 80 or more
constexpr int kNoiseNegative = 481;
constexpr int kNoiseSum = 6939;

enum Band { kNegative, kLow, kHigh };
constexpr int32_t kBandLo[3] = {-255, 0, 80};
constexpr int32_t kBandHi[3] = {-1, 79, 255};

Band BandOf(int32_t v) { return v < 0 ? kNegative : (v < 80 ? kLow : kHigh); }

std::vector<int16_t> MakeNoise() {
    Random rng{0x6E6F697365ull};
    std::array<int, 3> aLeft{kNoiseNegative, kNoiseSize - kNoiseNegative - kNoiseHigh, kNoiseHigh};
    for (int16_t v : kNoiseHead) {
        --aLeft[BandOf(v)];
    }
    // The bands of the free entries in random order, then a uniform draw
    // within each band.
    std::vector<Band> bands;
    for (int b = 0; b < 3; ++b) {
        bands.insert(bands.end(), static_cast<size_t>(aLeft[b]), static_cast<Band>(b));
    }
    for (size_t i = bands.size(); i > 1; --i) {
        std::swap(bands[i - 1], bands[static_cast<size_t>(rng.Below(static_cast<int32_t>(i)))]);
    }
    std::vector<int16_t> noise(kNoiseHead.begin(), kNoiseHead.end());
    int32_t nSum = 0;
    for (Band b : bands) {
        noise.push_back(static_cast<int16_t>(rng.Between(kBandLo[b], kBandHi[b])));
    }
    for (int16_t v : noise) {
        nSum += v;
    }
    // Steer the sum to its value by single steps on random free entries,
    // each kept inside its band.
    while (nSum != kNoiseSum) {
        const int32_t nStep = nSum < kNoiseSum ? 1 : -1;
        const size_t i = kNoiseHead.size() + static_cast<size_t>(rng.Below(kNoiseSize - 16));
        const int32_t v = noise[i] + nStep;
        if (v < kBandLo[BandOf(noise[i])] || v > kBandHi[BandOf(noise[i])]) {
            continue;
        }
        noise[i] = static_cast<int16_t>(v);
        nSum += nStep;
    }
    return noise;
}

constexpr int kSide = 128;
constexpr int kCells = kSide * kSide;
constexpr int kBlock = 8;
constexpr int kBlocks = kSide / kBlock;
constexpr int kRanksPerBand = kCells / 8;  // each eighth of the scale
constexpr int kPerBlockPerBand = kBlock * kBlock / 8;

constexpr std::array<uint8_t, 16> kRow0Head{67, 160, 48, 101, 197, 53, 229, 5,
                                            77, 148, 36, 100, 201, 57, 233, 9};
constexpr std::array<uint8_t, 16> kRow1Head{176, 96,  253, 128, 133, 213, 21, 181,
                                            164, 84, 244, 116, 137, 217, 25, 185};

// The first rank of the value m in the dot order: 64 ranks for each of
// 1..252, the last 256 ranks for 253.
int FirstRankOf(int m) { return (m - 1) * 64; }
int ValueOfRank(int nRank) { return nRank >= 252 * 64 ? 253 : nRank / 64 + 1; }

std::vector<uint8_t> MakeMatrix() {
    // Toroidal Gaussian energy kernel.
    constexpr double kSigma = 1.9;
    constexpr int kRadius = 9;
    std::vector<double> kernel;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
            kernel.push_back(std::exp(-(dx * dx + dy * dy) / (2 * kSigma * kSigma)));
        }
    }
    Random rng{0x646974686572ull};
    std::vector<double> energy(kCells);
    for (double& e : energy) {
        e = static_cast<double>(rng.Next() >> 11) * 0x1.0p-53 * 1e-6;  // breaks ties
    }
    std::vector<int> rank(kCells, -1);
    std::vector<int> blockFill(kBlocks * kBlocks, 0);
    std::vector<std::vector<int>> fixedAt(254);
    for (int x = 0; x < 16; ++x) {
        fixedAt[kRow0Head[static_cast<size_t>(x)]].push_back(x);
        fixedAt[kRow1Head[static_cast<size_t>(x)]].push_back(kSide + x);
    }
    auto blockOf = [](int c) { return static_cast<size_t>((c / kSide / kBlock) * kBlocks + (c % kSide) / kBlock); };
    // Fixed cells not placed yet, by block and eighth: the void search leaves
    // room for them.
    std::vector<int> reserved(kBlocks * kBlocks * 8, 0);
    std::vector<bool> bFixed(kCells, false);
    for (int m = 1; m <= 253; ++m) {
        for (int c : fixedAt[static_cast<size_t>(m)]) {
            bFixed[static_cast<size_t>(c)] = true;
            ++reserved[blockOf(c) * 8 + static_cast<size_t>(FirstRankOf(m) / kRanksPerBand)];
        }
    }
    auto place = [&](int c, int nRank) {
        rank[static_cast<size_t>(c)] = nRank;
        ++blockFill[blockOf(c)];
        const int cx = c % kSide;
        const int cy = c / kSide;
        size_t k = 0;
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
            for (int dx = -kRadius; dx <= kRadius; ++dx, ++k) {
                const int x = (cx + dx + kSide) % kSide;
                const int y = (cy + dy + kSide) % kSide;
                energy[static_cast<size_t>(y * kSide + x)] += kernel[k];
            }
        }
    };
    int nRank = 0;
    while (nRank < kCells) {
        // Fixed entries take the first ranks of their value.
        const int m = ValueOfRank(nRank);
        if (nRank == FirstRankOf(m)) {
            for (int c : fixedAt[static_cast<size_t>(m)]) {
                --reserved[blockOf(c) * 8 + static_cast<size_t>(nRank / kRanksPerBand)];
                place(c, nRank++);
            }
        }
        // Otherwise the largest void among the cells whose block still has
        // room in the current eighth of the scale.
        const int nBand = nRank / kRanksPerBand;
        const int nBandCap = (nBand + 1) * kPerBlockPerBand;
        int nBest = -1;
        for (int c = 0; c < kCells; ++c) {
            if (rank[static_cast<size_t>(c)] >= 0 || bFixed[static_cast<size_t>(c)] ||
                blockFill[blockOf(c)] + reserved[blockOf(c) * 8 + static_cast<size_t>(nBand)] >= nBandCap) {
                continue;
            }
            if (nBest < 0 || energy[static_cast<size_t>(c)] < energy[static_cast<size_t>(nBest)]) {
                nBest = c;
            }
        }
        place(nBest, nRank++);
    }
    std::vector<uint8_t> matrix(kCells);
    for (int c = 0; c < kCells; ++c) {
        matrix[static_cast<size_t>(c)] = static_cast<uint8_t>(ValueOfRank(rank[static_cast<size_t>(c)]));
    }
    return matrix;
}

}  // namespace

int main() {
    const std::vector<int16_t> noise = MakeNoise();
    const std::vector<uint8_t> matrix = MakeMatrix();
    std::printf(
        "// Generated by tools/make_halftone_tables.cpp; do not edit.\n"
        "// The noise table of the diffusion kernels and the threshold matrix of\n"
        "// the dither kernel, made from fixed seeds.\n"
        "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace ztk {\n\n");
    std::printf("inline constexpr std::array<int16_t, 1024> kNoiseTable{\n");
    for (int i = 0; i < kNoiseSize; ++i) {
        std::printf("%s%d,%s", i % 16 == 0 ? "    " : " ", noise[static_cast<size_t>(i)],
                    i % 16 == 15 ? "\n" : "");
    }
    std::printf("};\n\n// 128 rows of 128 entries.\n");
    std::printf("inline constexpr std::array<std::array<uint8_t, 128>, 128> kDitherMatrix{{\n");
    for (int y = 0; y < kSide; ++y) {
        std::printf("    {{");
        for (int x = 0; x < kSide; ++x) {
            std::printf("%s%d%s", x % 32 == 0 && x > 0 ? "\n      " : "",
                        matrix[static_cast<size_t>(y * kSide + x)], x < kSide - 1 ? ", " : "");
        }
        std::printf("}},\n");
    }
    std::printf("}};\n\n}  // namespace ztk\n");
    return 0;
}
