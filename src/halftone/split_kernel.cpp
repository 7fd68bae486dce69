// The band kernels in two steps for the band loop's helper threads: the
// conversion of a group's pixels, done exactly as the kernel's own pixel
// source does it (one source per group, lines met in the kernel's
// directions), and the kernel on the converted amounts.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "band/band_loop.h"
#include "base/halftone_state.h"
#include "base/records.h"
#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/ink_source.h"

namespace ztk {
namespace {

// kSerpentine: the lines alternate in direction with nDiffusionLine, as in
// DiffuseBandSingle; otherwise every line is met left to right first.
template <InkCorrection kCorrection, bool kSerpentine>
void ConvertGroup(PrintContext* pOwnContext, const RasterBand* pBand, int32_t nStartLine, int32_t nLines,
                  int32_t nFirstPixel, int32_t nPixelCount, InkPixel* pInk) {
    RgbInkSource<kCorrection> source(pOwnContext, pBand, nFirstPixel);
    for (int32_t i = 0; i < nLines; ++i) {
        const bool bReverse = kSerpentine && ((pOwnContext->nDiffusionLine + i) & 1) != 0;
        source.Fetch(nStartLine + i, 0, nPixelCount, bReverse, pInk + static_cast<ptrdiff_t>(i) * nPixelCount);
    }
}

}  // namespace

SplitKernel SplitBandKernel(const PrintContext* pContext) {
    const BandKernel kernel = pContext->pBandKernel;
    if (kernel == DiffuseBandSingle) {
        return {ConvertGroup<InkCorrection::kDiffusion, true>, DiffuseInkSingle};
    }
    // The kernel converts each line once for both its passes only up to a
    // line cache's width; beyond it, it runs on its own.
    if (kernel == DiffuseBandDouble && pContext->nInkEnd - pContext->nInkStart <= kLineCachePixels) {
        return {ConvertGroup<InkCorrection::kDiffusion, false>, DiffuseInkDouble};
    }
    if (kernel == DitherBand) {
        return {ConvertGroup<InkCorrection::kDither, false>, DitherInk};
    }
    return {};
}

}  // namespace ztk
