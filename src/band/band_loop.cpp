// The band loop. Groups are 16 raster lines, 4 in the 1200-dpi modes (whose
// kernels write two plane lines per raster line into the same plane buffer),
// and single lines when printing in reverse, bottom line first.
#include "band/band_loop.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "band/emit.h"
#include "band/ink_scan.h"
#include "base/records.h"

namespace ztk {
namespace {

constexpr std::array<uint16_t, 11> kFourLineModes{0x500, 0x508, 0x510, 0x518, 0x520, 0x600,
                                                  0x610, 0x620, 0x700, 0x710, 0x720};
constexpr uint8_t kMethodDither = 1;

int32_t GroupSize(const PrintContext* pContext) {
    if (pContext->bReverse != 0) {
        return 1;
    }
    const uint16_t wMode = static_cast<uint16_t>(pContext->wModeCode & kModeNumberMask);
    return std::find(kFourLineModes.begin(), kFourLineModes.end(), wMode) != kFourLineModes.end() ? 4 : 16;
}

}  // namespace

void ClearPlaneBuffer(PrintContext* pContext) {
    std::memset(pContext->pPlaneBuffer, 0, kPlaneBufferBytes);
}

void RunBandLoop(PrintContext* pContext, RasterBand* pBand, const BandStages& stages) {
    if (pContext->nBandIndex == 0) {
        pContext->nPassIndex = 0;
        pContext->nFeedPos = 0;
        pContext->nPassLines = 0;
        pContext->nEmitPhase = 1;
        ResetSwathBuffers(pContext);
        pContext->wPageInk = 0;
        pContext->nMaskPhase = 0;
    }
    stages.pSetupHalftone(pContext, pBand);
    const BandKernel kernel = pContext->pBandKernel;
    stages.pPrepareBandColor(pContext);

    int32_t g = GroupSize(pContext);
    const int32_t h = pBand->nLines;
    ClearPlaneBuffer(pContext);
    for (int32_t s = 0; s <= h - 1; s += g) {
        g = std::min(g, h - s);
        const int32_t nStart = std::max(pContext->bReverse != 0 ? h - s - 1 : s, 0);
        int32_t r = 0;
        if ((pContext->wBandInk & kBandInk) != 0 && kernel != nullptr) {
            r = kernel(pContext, nStart, pBand->nWidth, pBand, g, pContext->nInkStart,
                       pContext->nInkEnd - pContext->nInkStart);
        }
        EmitLines(pContext, g, pBand, r);
        pContext->nEmitPhase = 0;
        if (r != 0) {
            pContext->wPageInk = static_cast<uint16_t>(pContext->wPageInk | r);
            if (pContext->nHalftoneMethod == kMethodDither &&
                (pContext->wModeCode & kResolutionClassMask) < 0x500) {
                ClearPlaneBuffer(pContext);
            }
        }
    }
    if (pContext->nBandIndex == pContext->nBandCount - 1) {
        pContext->nEmitPhase = 2;
        EmitLines(pContext, 0, pBand, 1);  // the final flush
        pContext->nEmitPhase = 1;
    }
    pContext->wBandInk = 0;
}

}  // namespace ztk
