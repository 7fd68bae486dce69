// The band loop: prepares a band (halftone and colour set-up), cuts it into
// groups of raster lines, lets the band kernel turn each group into plane
// rows and hands them to the emission step; the page's last band ends with
// the final flush of the swaths still held. The loop sits below the colour
// and halftone stages, so it reaches their set-up through a table of
// operations the family fills in.
#pragma once

#include <cstdint>

namespace ztk {

struct PrintContext;
struct RasterBand;

struct BandStages {
    // Chooses the band kernel and the plane geometry and sends the dot mode.
    void (*pSetupHalftone)(PrintContext* pContext, RasterBand* pBand);
    // Chooses the colour tables and rebuilds the adjustment tables.
    void (*pPrepareBandColor)(PrintContext* pContext);
};

void RunBandLoop(PrintContext* pContext, RasterBand* pBand, const BandStages& stages);
// Clears the whole plane buffer.
void ClearPlaneBuffer(PrintContext* pContext);

}  // namespace ztk
