// The printer's print model: how dots of the four inks look on each medium.
// The preview renders raster pages with it: ink coverage per 600-dpi cell,
// Neugebauer primaries mixed with the Demichel weights under the Yule-Nielsen
// correction of the medium's ink set, then media-relative colour in sRGB.
#pragma once

#include <array>
#include <cstdint>

namespace ztk {

enum class InkSet : uint8_t { kPlain = 0, kCoated = 1, kGlossy = 2 };

// The ink set of the medium byte of the N 05 command.
InkSet InkSetOfMediaByte(uint8_t nMediaByte);

// Yule-Nielsen sums of one medium: the primaries' XYZ (D50) raised to 1/n,
// indexed by the inks present (bit 0 cyan, 1 magenta, 2 yellow, 3 black).
struct PrintModel {
    double fN = 2.0;
    std::array<std::array<double, 3>, 16> aPrimaryRoots{};
    std::array<double, 3> aPaperXyz{};
};

const PrintModel& PrintModelOf(InkSet nInkSet);

// Σ wᵢ · XYZᵢ^(1/n) of one cell whose inks cover the given fractions (0..1,
// cyan, magenta, yellow, black) as independent dots.
std::array<double, 3> MixCell(const PrintModel& model, const std::array<double, 4>& aCoverage);

// The colour of an area whose cells' sums average to aMean, media-relative
// (bare paper prints as the D50 white): CIE XYZ, and 8-bit sRGB.
std::array<double, 3> AreaToXyz(const PrintModel& model, const std::array<double, 3>& aMean);
std::array<uint8_t, 3> AreaToSrgb(const PrintModel& model, const std::array<double, 3>& aMean);

}  // namespace ztk
