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
#include "halftone/black_chain.h"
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

using InkKernel = int32_t (*)(PrintContext*, int32_t, const InkPixel*, int32_t, int32_t, int32_t);

// A kernel with no work ahead, in the split kernel's shape.
template <InkKernel kKernel>
int32_t Unprepared(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk, int32_t nLines,
                   int32_t nFirstPixel, int32_t nPixelCount, const void*) {
    return kKernel(pContext, nStartLine, pInk, nLines, nFirstPixel, nPixelCount);
}

}  // namespace

SplitKernel SplitBandKernel(const PrintContext* pContext) {
    const BandKernel kernel = pContext->pBandKernel;
    if (kernel == DiffuseBandSingle) {
        // Black alone prepares its dots ahead as well (black_chain.h).
        if (pContext->pHalftoneState->nPlaneMode == kPlaneModeBlackOnly) {
            return {ConvertGroup<InkCorrection::kDiffusion, true>, DiffuseInkSingleAhead, chain::BlackAheadBytes,
                    chain::PrepareBlackAhead};
        }
        return {ConvertGroup<InkCorrection::kDiffusion, true>, Unprepared<DiffuseInkSingle>};
    }
    // The kernel converts each line once for both its passes only up to a
    // line cache's width; beyond it, it runs on its own.
    if (kernel == DiffuseBandDouble && pContext->nInkEnd - pContext->nInkStart <= kLineCachePixels) {
        return {ConvertGroup<InkCorrection::kDiffusion, false>, Unprepared<DiffuseInkDouble>};
    }
    if (kernel == DitherBand) {
        return {ConvertGroup<InkCorrection::kDither, false>, Unprepared<DitherInk>};
    }
    return {};
}

}  // namespace ztk
