// Edge scans of a band: the first and one past the last pixel column that
// holds anything but white, so that later stages can skip blank margins.
#pragma once

#include <cstdint>

namespace ztk {

struct PrintContext;
struct RasterBand;

// Bit of PrintContext::wBandInk telling that the band holds a non-white pixel.
inline constexpr uint16_t kBandInk = 0x01;

// First column holding a non-white pixel, or the band width when there is
// none; sets kBandInk in wBandInk when one is found, else clears it. The
// band's last line and last column never count.
int32_t FindInkStart(PrintContext* pContext, const RasterBand* pBand);

// One past the last column holding a non-white pixel, or 0 when there is
// none; sets or clears kBandInk the same way. The band's last line and the
// column before the last (width - 2) never count; the last column does.
int32_t FindInkEnd(PrintContext* pContext, const RasterBand* pBand);

}  // namespace ztk
