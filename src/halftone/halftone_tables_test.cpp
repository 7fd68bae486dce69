// The stated properties of the halftone tables: the noise table's counts,
// sum, first values and lack of correlation; the floor table and the lanes'
// quick floor; the dither matrix's value counts, 8 x 8 blocks, first entries
// and blue-noise spectrum on the torus.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <vector>

#include "halftone/halftone_internal.h"
#include "halftone/halftone_tables.h"

namespace ztk {
namespace {

TEST(HalftoneTables, NoiseTable) {
    const std::array<int16_t, 16> kHead{-115, 253, -252, 215, 151, -9, -58, -8,
                                        169,  -18, -133, -64, 248, 57,  -61, -240};
    EXPECT_TRUE(std::equal(kHead.begin(), kHead.end(), kNoiseTable.begin()));
    int32_t nHigh = 0;
    int32_t nNegative = 0;
    int32_t nSum = 0;
    for (int16_t v : kNoiseTable) {
        ASSERT_GE(v, -255);
        ASSERT_LE(v, 255);
        nHigh += v >= 80 ? 1 : 0;
        nNegative += v < 0 ? 1 : 0;
        nSum += v;
    }
    EXPECT_EQ(nHigh, 380);
    EXPECT_EQ(nNegative, 481);
    EXPECT_EQ(nSum, 6939);
    // White: neighbouring entries (cyclically) are uncorrelated.
    const double fMean = nSum / 1024.0;
    for (int32_t nLag : {1, 2, 3, 4}) {
        double fCov = 0;
        double fVar = 0;
        for (size_t i = 0; i < 1024; ++i) {
            fCov += (kNoiseTable[i] - fMean) * (kNoiseTable[(i + static_cast<size_t>(nLag)) % 1024] - fMean);
            fVar += (kNoiseTable[i] - fMean) * (kNoiseTable[i] - fMean);
        }
        EXPECT_LT(std::fabs(fCov / fVar), 0.1) << "lag " << nLag;
    }
}

TEST(HalftoneTables, FloorTable) {
    const std::pair<int, int16_t> kCases[] = {{0, -320}, {1, -352}, {2, -384}, {3, -416},
                                              {4, -419}, {512, -720}, {1023, -1023}};
    for (const auto& [v, nFloor] : kCases) {
        EXPECT_EQ(kFloorTable[static_cast<size_t>(v)], nFloor) << v;
    }
    // The lanes' quick floor may stand above a floor, never below it:
    // below, a working value under the floor would go unnoticed.
    for (int16_t v = 0; v < 1024; ++v) {
        ASSERT_GE(kLaneQuickFloor, kFloorTable[static_cast<size_t>(v)]) << v;
    }
}

TEST(HalftoneTables, DitherMatrixCountsBlocksAndHead) {
    std::array<int32_t, 256> aCount{};
    for (const auto& row : kDitherMatrix) {
        for (uint8_t m : row) {
            ++aCount[m];
        }
    }
    EXPECT_EQ(aCount[0], 0);
    for (int m = 1; m <= 252; ++m) {
        EXPECT_EQ(aCount[static_cast<size_t>(m)], 64) << m;
    }
    EXPECT_EQ(aCount[253], 256);
    for (size_t by = 0; by < 128; by += 8) {
        for (size_t bx = 0; bx < 128; bx += 8) {
            std::array<int32_t, 8> aRange{};
            for (size_t y = by; y < by + 8; ++y) {
                for (size_t x = bx; x < bx + 8; ++x) {
                    ++aRange[std::min<size_t>((kDitherMatrix[y][x] - 1u) / 32u, 7)];
                }
            }
            for (int32_t n : aRange) {
                ASSERT_EQ(n, 8) << "block " << by << "," << bx;
            }
        }
    }
    const std::array<uint8_t, 16> kRow0{67, 160, 48, 101, 197, 53, 229, 5, 77, 148, 36, 100, 201, 57, 233, 9};
    const std::array<uint8_t, 16> kRow1{176, 96, 253, 128, 133, 213, 21, 181, 164, 84, 244, 116, 137, 217, 25, 185};
    EXPECT_TRUE(std::equal(kRow0.begin(), kRow0.end(), kDitherMatrix[0].begin()));
    EXPECT_TRUE(std::equal(kRow1.begin(), kRow1.end(), kDitherMatrix[1].begin()));
}

// Radially averaged power spectrum of the tile (periodic, so a seam at 128
// would show as power along the axes): at low spatial frequencies the
// matrix must hold far less power than white noise of the same variance,
// whose expected power is the variance at every frequency.
TEST(HalftoneTables, DitherMatrixIsBlueNoiseOnTheTorus) {
    constexpr int kN = 128;
    double fMean = 0;
    for (const auto& row : kDitherMatrix) {
        for (uint8_t m : row) {
            fMean += m;
        }
    }
    fMean /= kN * kN;
    std::vector<std::complex<double>> rows(kN * kN);
    std::vector<std::complex<double>> twiddle(kN);
    for (int k = 0; k < kN; ++k) {
        twiddle[static_cast<size_t>(k)] = std::polar(1.0, -2 * M_PI * k / kN);
    }
    double fVar = 0;
    for (int y = 0; y < kN; ++y) {
        for (int u = 0; u < kN; ++u) {
            std::complex<double> s = 0;
            for (int x = 0; x < kN; ++x) {
                s += (kDitherMatrix[static_cast<size_t>(y)][static_cast<size_t>(x)] - fMean) *
                     twiddle[static_cast<size_t>((u * x) % kN)];
            }
            rows[static_cast<size_t>(y * kN + u)] = s;
        }
        for (int x = 0; x < kN; ++x) {
            const double d = kDitherMatrix[static_cast<size_t>(y)][static_cast<size_t>(x)] - fMean;
            fVar += d * d;
        }
    }
    fVar /= kN * kN;
    std::array<double, 92> aPower{};  // radii up to 64 * sqrt(2)
    std::array<int32_t, 92> aCount{};
    for (int u = 0; u < kN; ++u) {
        for (int v = 0; v < kN; ++v) {
            std::complex<double> s = 0;
            for (int y = 0; y < kN; ++y) {
                s += rows[static_cast<size_t>(y * kN + u)] * twiddle[static_cast<size_t>((v * y) % kN)];
            }
            const int fu = u <= kN / 2 ? u : u - kN;
            const int fv = v <= kN / 2 ? v : v - kN;
            const auto r = static_cast<size_t>(std::lround(std::sqrt(fu * fu + fv * fv)));
            aPower[r] += std::norm(s) / (kN * kN);
            ++aCount[r];
        }
    }
    auto band = [&](size_t lo, size_t hi) {
        double fSum = 0;
        int32_t n = 0;
        for (size_t r = lo; r < hi; ++r) {
            fSum += aPower[r];
            n += aCount[r];
        }
        return fSum / n / fVar;
    };
    EXPECT_LT(band(1, 8), 0.1);
    EXPECT_LT(band(8, 16), 0.25);
    EXPECT_GT(band(40, 64), 1.0);  // the power sits at high frequencies
}

}  // namespace
}  // namespace ztk
