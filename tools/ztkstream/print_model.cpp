/*
 * Turns ink coverage into colour with one table of rooted XYZ values per ink set. PrintModelOf
 * builds the three models from the Lab tables once and hands out references to them. A caller
 * passes a model and the coverage of each cell to MixCell, averages the returned sums over an
 * area, and gives that mean to AreaToXyz or AreaToSrgb. The averaging has to happen on the rooted
 * sums, because the power n that undoes the root is applied only in AreaToXyz.
 */
#include "print_model.h"

#include <algorithm>
#include <cmath>

namespace ztk {
namespace {

using Lab = std::array<double, 3>;

// CIELAB (D50) of bare paper and the 15 solid ink combinations, in the order
// W, C, M, CM, Y, CY, MY, CMY, K, KC, KM, KCM, KY, KCY, KMY, KCMY.
constexpr std::array<std::array<Lab, 16>, 3> kPrimaries = {{
    {{{95, 0, -2}, {58, -25, -43}, {54, 58, -2}, {36, 8, -31}, {86, -4, 75}, {52, -34, 17}, {52, 55, 26},
      {33, 1, 2}, {31, 1, 1}, {27, -5, -7}, {27, 6, -2}, {25, 2, -6}, {29, 0, 5}, {26, -5, 1}, {26, 5, 3},
      {24, 1, 0}}},
    {{{95, 0, -3}, {56, -32, -47}, {50, 68, -3}, {28, 16, -40}, {88, -5, 86}, {51, -52, 22}, {49, 63, 38},
      {26, 1, 1}, {22, 0, 0}, {19, -4, -6}, {19, 5, -2}, {17, 2, -5}, {20, 0, 3}, {18, -4, 1}, {18, 4, 2},
      {16, 0, 0}}},
    {{{95, 0, -2}, {55, -37, -50}, {48, 74, -3}, {24, 22, -46}, {89, -5, 93}, {50, -65, 27}, {47, 68, 48},
      {23, 0, 0}, {16, 0, 0}, {13, -4, -6}, {13, 5, -2}, {11, 2, -5}, {14, 0, 3}, {12, -4, 1}, {12, 4, 2},
      {10, 0, 0}}},
}};
// Indexed by the value of InkSet, like kPrimaries, so a new or moved ink set has to change both
// tables and the list in PrintModelOf alike.
constexpr std::array<double, 3> kYuleNielsenN = {2.0, 1.7, 1.5};
constexpr std::array<double, 3> kD50 = {0.9642, 1.0, 0.8249};

std::array<double, 3> LabToXyz(const Lab& lab) {
  const double fy = (lab[0] + 16.0) / 116.0;
  const double fx = fy + lab[1] / 500.0;
  const double fz = fy - lab[2] / 200.0;
  // Inverts the CIELAB curve: a cube above 6/29 and a straight line below it. L 95 gives fy =
  // 111/116 = 0.957 and so Y = 0.876.
  const auto Inverse = [](double f) { return f > 6.0 / 29.0 ? f * f * f : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0); };
  return {kD50[0] * Inverse(fx), kD50[1] * Inverse(fy), kD50[2] * Inverse(fz)};
}

PrintModel BuildModel(InkSet nInkSet) {
  const size_t nSet = static_cast<size_t>(nInkSet);
  PrintModel model;
  model.fN = kYuleNielsenN[nSet];
  for (size_t i = 0; i < 16; ++i) {
    const std::array<double, 3> xyz = LabToXyz(kPrimaries[nSet][i]);
    for (size_t c = 0; c < 3; ++c) model.aPrimaryRoots[i][c] = std::pow(xyz[c], 1.0 / model.fN);
  }
  // Kept without the root, since AreaToXyz divides by it after raising the mean to n.
  model.aPaperXyz = LabToXyz(kPrimaries[nSet][0]);
  return model;
}

double Encode(double fLinear) {
  // Colours outside sRGB arrive here below 0 or above 1; the clamp keeps the result within 0 to
  // 255 for the cast in AreaToSrgb.
  fLinear = std::clamp(fLinear, 0.0, 1.0);
  return fLinear <= 0.0031308 ? 12.92 * fLinear : 1.055 * std::pow(fLinear, 1.0 / 2.4) - 0.055;
}

}  // namespace

InkSet InkSetOfMediaByte(uint8_t nMediaByte) {
  switch (nMediaByte) {
    case 0x00:
    case 0x0C:
      return InkSet::kPlain;
    case 0x01:
      return InkSet::kCoated;
    default:  // glossy papers and transparencies
      return InkSet::kGlossy;
  }
}

const PrintModel& PrintModelOf(InkSet nInkSet) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::array<PrintModel, 3> kModels = {BuildModel(InkSet::kPlain), BuildModel(InkSet::kCoated),
                                                    BuildModel(InkSet::kGlossy)};
  return kModels[static_cast<size_t>(nInkSet)];
}

std::array<double, 3> MixCell(const PrintModel& model, const std::array<double, 4>& aCoverage) {
  std::array<double, 3> aSum{};
  for (size_t i = 0; i < 16; ++i) {
    double fWeight = 1.0;
    for (size_t ink = 0; ink < 4; ++ink) {
      // With cyan and magenta at 0.5 and no yellow or black, i = 0 to 3 weigh 0.25 each and the
      // other twelve weigh 0. The sixteen weights add up to 1.
      fWeight *= (i >> ink) & 1 ? aCoverage[ink] : 1.0 - aCoverage[ink];
    }
    if (fWeight == 0.0) continue;
    for (size_t c = 0; c < 3; ++c) aSum[c] += fWeight * model.aPrimaryRoots[i][c];
  }
  return aSum;
}

std::array<double, 3> AreaToXyz(const PrintModel& model, const std::array<double, 3>& aMean) {
  // Media-relative: bare paper becomes the D50 white.
  std::array<double, 3> xyz{};
  for (size_t c = 0; c < 3; ++c) xyz[c] = std::pow(aMean[c], model.fN) * kD50[c] / model.aPaperXyz[c];
  return xyz;
}

std::array<uint8_t, 3> AreaToSrgb(const PrintModel& model, const std::array<double, 3>& aMean) {
  const std::array<double, 3> xyz = AreaToXyz(model, aMean);
  // Bradford D50 to D65, then linear sRGB.
  const double x = 0.9555766 * xyz[0] - 0.0230393 * xyz[1] + 0.0631636 * xyz[2];
  const double y = -0.0282895 * xyz[0] + 1.0099416 * xyz[1] + 0.0210077 * xyz[2];
  const double z = 0.0122982 * xyz[0] - 0.0204830 * xyz[1] + 1.3299098 * xyz[2];
  const std::array<double, 3> rgb = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                                     -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                                     0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  std::array<uint8_t, 3> aOut{};
  for (size_t c = 0; c < 3; ++c) aOut[c] = static_cast<uint8_t>(std::lround(Encode(rgb[c]) * 255.0));
  return aOut;
}

}  // namespace ztk
