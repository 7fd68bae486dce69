// Halftoning: the per-band set-up that picks dither or error diffusion and
// looks the print mode up, the band kernels that turn raster lines into the
// plane rows of the plane buffer, and the per-dot kernels of error diffusion.
// The kernels run once per output dot, so their operations are chosen once
// per call and nothing inside a line allocates or dispatches.
#pragma once

#include <cstdint>

#include "band/band_loop.h"
#include "base/halftone_state.h"
#include "base/records.h"

namespace ztk {

// At the start of every band: settles the method and ModeCode bit 0x2000,
// sends the dot mode and, while the page holds no dot, looks the mode up and
// seeds the error lines. Only the band's width is read.
void SetupHalftone(PrintContext* pContext, RasterBand* pBand);
// The mode-table lookup of SetupHalftone.
void SelectHalftoneMode(PrintContext* pContext);
// Seeds the four error lines for a line of nDots dots and restarts the
// page's row phase, second noise position and line counter. nPlanes is 4.
void SeedErrorLines(PrintContext* pContext, int32_t nPlanes, int32_t nDots);

// Band kernels (BandKernel): result non-zero when the call set a dot.
int32_t DiffuseBandSingle(PrintContext* pContext, int32_t nStartLine, int32_t nSpan,
                          RasterBand* pBand, int32_t nLines, int32_t nFirstPixel,
                          int32_t nPixelCount);
int32_t DiffuseBandDouble(PrintContext* pContext, int32_t nStartLine, int32_t nSpan,
                          RasterBand* pBand, int32_t nLines, int32_t nFirstPixel,
                          int32_t nPixelCount);
int32_t DitherBand(PrintContext* pContext, int32_t nStartLine, int32_t nSpan, RasterBand* pBand,
                   int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount);

// The context's band kernel in two steps, for the band loop's helper
// threads; null members when the kernel cannot be split.
SplitKernel SplitBandKernel(const PrintContext* pContext);

// Dot kernels (DotKernel): one output dot of every printed plane.
void DiffuseDot1Fwd(HalftoneState* pState);
void DiffuseDot1Rev(HalftoneState* pState);
void DiffuseDot2Fwd(HalftoneState* pState);
void DiffuseDot2Rev(HalftoneState* pState);
void DiffuseDot2WideFwd(HalftoneState* pState);
void DiffuseDot2WideRev(HalftoneState* pState);

}  // namespace ztk
