// The halftone layer's own tables and the entry points that run the band
// kernels on ink amounts already converted, for the layer's benchmarks and
// tests: the dot logic is the same code the band kernels run, fed without the
// colour conversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/halftone_state.h"
#include "base/records.h"

namespace ztk {

// Lower bound of a dot's working value, by ink amount.
inline constexpr std::array<int16_t, 1024> kFloorTable = [] {
    std::array<int16_t, 1024> a{};
    for (int32_t v = 0; v < 1024; ++v) {
        a[static_cast<size_t>(v)] = static_cast<int16_t>(
            v < 4 ? -(320 + 32 * v) : -(416 + (607 * v + 1022) / 1023));
    }
    return a;
}();

// The four-plane lanes' quick floor, the same for every ink amount: no floor
// lies above it, so every working value below its floor is caught and
// compared with the exact floor.
inline constexpr int16_t kLaneQuickFloor = -320;

// Start values of the four error lines: -4 everywhere and 252 at four
// positions, a different four for each plane, so each table sums to 0.
struct SeedSpikes {
    std::array<uint8_t, 4> aAt;
};
inline constexpr SeedSpikes kSeedSpikesC{{11, 79, 139, 207}};
inline constexpr SeedSpikes kSeedSpikesM{{27, 95, 155, 223}};
inline constexpr SeedSpikes kSeedSpikesY{{43, 111, 171, 239}};
inline constexpr SeedSpikes kSeedSpikesK{{63, 123, 191, 251}};

// One parameter set of the diffusion mode table into all four planes:
// nLevel3Min, nLevel2Min, nLevel1Min, the three amounts, nBlankMin,
// nBlankAmount.
void SetPlaneParams(HalftoneState* pState, std::span<const int16_t, 8> aValue);

// The diffusion and dither band kernels on nLines x nPixelCount ink amounts
// (row-major, one row per input line) in place of the band's RGB pixels.
// Everything else, state and output, is as for the band kernels.
int32_t DiffuseInkSingle(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                         int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount);
// DiffuseInkSingle with black-only lines prepared ahead (chain::PrepareBlackAhead;
// null: none).
int32_t DiffuseInkSingleAhead(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk, int32_t nLines,
                              int32_t nFirstPixel, int32_t nPixelCount, const void* pAhead);
int32_t DiffuseInkDouble(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                         int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount);
// DiffuseInkSingle (bDouble false) or DiffuseInkDouble with the four-plane
// lane loop in the build's baseline form, which otherwise runs only on
// processors without AVX2: the tests compare it there too. Both forms
// decide every dot the same.
int32_t DiffuseInkBaseline(PrintContext* pContext, bool bDouble, int32_t nStartLine, const InkPixel* pInk,
                           int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount);
int32_t DitherInk(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk,
                  int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount);

}  // namespace ztk
