// The band loop. Groups are 16 raster lines, 4 in the 1200-dpi modes (whose
// kernels write two plane lines per raster line into the same plane buffer),
// and single lines when printing in reverse, bottom line first.
#include "band/band_loop.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "band/emit.h"
#include "band/ink_scan.h"
#include "base/halftone_state.h"
#include "base/memory.h"
#include "base/records.h"
#include "base/task_pipeline.h"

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

// The groups of a band: all of g0 lines but the last, which takes the rest.
struct Groups {
    int32_t g0;
    int32_t h;
    bool bReverse;

    int32_t Count() const { return (h + g0 - 1) / g0; }
    int32_t First(int32_t k) const { return k * g0; }  // s, the group's offset in the loop
    int32_t Lines(int32_t k) const { return std::min(g0, h - First(k)); }
    int32_t StartLine(int32_t k) const { return std::max(bReverse ? h - First(k) - 1 : First(k), int32_t{0}); }
};

// What follows the kernel for every group: emission, then the page's ink.
void FinishGroup(PrintContext* pContext, int32_t g, RasterBand* pBand, int32_t r) {
    EmitLines(pContext, g, pBand, r);
    pContext->nEmitPhase = 0;
    if (r != 0) {
        pContext->wPageInk = static_cast<uint16_t>(pContext->wPageInk | r);
        if (pContext->nHalftoneMethod == kMethodDither && (pContext->wModeCode & kResolutionClassMask) < 0x500) {
            ClearPlaneBuffer(pContext);
        }
    }
}

// Lines converted per hand-over between threads: whole groups, at least
// this many lines where the groups are smaller.
constexpr int32_t kTaskLines = 16;

// A band whose groups are converted to ink by helper threads (and by the
// job's thread while it waits) and halftoned and emitted in order by the
// job's thread. Each converting thread has a context of its own, since the
// conversion leaves its darkness index there.
class PipelinedBand {
public:
    PipelinedBand(PrintContext* pContext, RasterBand* pBand, const SplitKernel& split, const Groups& groups,
                  int32_t nThreads)
        : m_pContext(pContext),
          m_pBand(pBand),
          m_split(split),
          m_groups(groups),
          m_nThreads(std::clamp(nThreads, int32_t{1}, kMaxThreads)),
          m_nGroupsPerTask(std::max(int32_t{1}, kTaskLines / groups.g0)),
          m_nTasks((groups.Count() + m_nGroupsPerTask - 1) / m_nGroupsPerTask),
          m_nPixelCount(pContext->nInkEnd - pContext->nInkStart),
          m_nDiffusionLine(pContext->nDiffusionLine) {}

    // False when the memory for the converted lines cannot be had; nothing
    // has been done then.
    bool Run() {
        const int32_t nSlots = m_nThreads + 1;
        m_nSlotInk = static_cast<size_t>(m_nGroupsPerTask) * static_cast<size_t>(m_groups.g0) *
                     static_cast<size_t>(std::max(m_nPixelCount, int32_t{0}));
        if (!m_ink.Allocate(std::max<size_t>(m_nSlotInk, 1) * sizeof(InkPixel) * static_cast<size_t>(nSlots), false)) {
            return false;
        }
        // The kernel's work ahead, when it has some and its memory can be
        // had; without it the kernel does that work itself.
        if (m_split.pAheadBytes != nullptr && m_split.pAhead != nullptr) {
            m_nLineAhead = m_split.pAheadBytes(m_pContext, 1, m_nPixelCount);
            m_nSlotAhead = m_nLineAhead * static_cast<size_t>(m_nGroupsPerTask * m_groups.g0);
            if (m_nLineAhead == 0 || !m_ahead.Allocate(m_nSlotAhead * static_cast<size_t>(nSlots), false)) {
                m_nLineAhead = 0;
            }
        }
        for (int32_t w = 0; w < m_nThreads; ++w) {
            m_aState[w] = *m_pContext->pHalftoneState;
            m_aContext[w] = *m_pContext;
            m_aContext[w].pHalftoneState = &m_aState[w];
        }
        TaskPipeline pipeline;
        pipeline.Start(m_nTasks, nSlots, m_nThreads - 1, Prepare, this);
        for (int32_t t = 0; t < m_nTasks; ++t) {
            const int32_t nSlot = pipeline.Acquire(t);
            const InkPixel* pInk = SlotInk(nSlot);
            const uint8_t* pAhead = SlotAhead(nSlot);
            for (int32_t k = FirstGroup(t); k < EndGroup(t); ++k) {
                const int32_t g = m_groups.Lines(k);
                const int32_t r = m_split.pHalftone(m_pContext, m_groups.StartLine(k), pInk, g, m_pContext->nInkStart,
                                                    m_nPixelCount, pAhead);
                FinishGroup(m_pContext, g, m_pBand, r);
                pInk += static_cast<ptrdiff_t>(g) * std::max(m_nPixelCount, int32_t{0});
                if (pAhead != nullptr) {
                    pAhead += static_cast<size_t>(g) * m_nLineAhead;
                }
            }
            pipeline.Release(t);
        }
        pipeline.Stop();
        m_ink.Release();
        m_ahead.Release();
        return true;
    }

private:
    static void Prepare(void* pOwner, int32_t nWorker, int32_t nTask, int32_t nSlot) {
        auto& band = *static_cast<PipelinedBand*>(pOwner);
        PrintContext& context = band.m_aContext[nWorker];
        InkPixel* pInk = band.SlotInk(nSlot);
        uint8_t* pAhead = band.SlotAhead(nSlot);
        const int32_t nCount = std::max(band.m_nPixelCount, int32_t{0});
        for (int32_t k = band.FirstGroup(nTask); k < band.EndGroup(nTask); ++k) {
            const int32_t g = band.m_groups.Lines(k);
            context.nDiffusionLine = band.m_nDiffusionLine + band.m_groups.First(k);
            band.m_split.pConvert(&context, band.m_pBand, band.m_groups.StartLine(k), g, band.m_pContext->nInkStart,
                                  nCount, pInk);
            if (pAhead != nullptr) {
                const GroupPlace place{band.m_groups.First(k), band.m_groups.g0, band.m_groups.h,
                                       band.m_groups.bReverse, band.m_nDiffusionLine};
                band.m_split.pAhead(&context, place, pInk, band.m_groups.StartLine(k), g, band.m_pContext->nInkStart,
                                    nCount, pAhead);
                pAhead += static_cast<size_t>(g) * band.m_nLineAhead;
            }
            pInk += static_cast<ptrdiff_t>(g) * nCount;
        }
    }

    int32_t FirstGroup(int32_t t) const { return t * m_nGroupsPerTask; }
    int32_t EndGroup(int32_t t) const { return std::min(FirstGroup(t) + m_nGroupsPerTask, m_groups.Count()); }
    InkPixel* SlotInk(int32_t nSlot) const {
        return reinterpret_cast<InkPixel*>(m_ink.Data()) + static_cast<size_t>(nSlot) * m_nSlotInk;
    }
    uint8_t* SlotAhead(int32_t nSlot) const {
        if (m_nLineAhead == 0) {
            return nullptr;
        }
        return static_cast<uint8_t*>(m_ahead.Data()) + static_cast<size_t>(nSlot) * m_nSlotAhead;
    }

    PrintContext* m_pContext;
    RasterBand* m_pBand;
    SplitKernel m_split;
    Groups m_groups;
    int32_t m_nThreads;
    int32_t m_nGroupsPerTask;
    int32_t m_nTasks;
    int32_t m_nPixelCount;
    int32_t m_nDiffusionLine;  // at the band's first group
    size_t m_nSlotInk = 0;     // ink amounts per slot
    MemoryBlock m_ink;
    size_t m_nLineAhead = 0;  // bytes of the kernel's work ahead per line; 0 none
    size_t m_nSlotAhead = 0;  // and per slot
    MemoryBlock m_ahead;
    PrintContext m_aContext[kMaxThreads];
    HalftoneState m_aState[kMaxThreads];
};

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

    const Groups groups{GroupSize(pContext), pBand->nLines, pContext->bReverse != 0};
    ClearPlaneBuffer(pContext);
    const bool bInk = (pContext->wBandInk & kBandInk) != 0 && kernel != nullptr;
    const int32_t nThreads = JobThreadCount();
    const SplitKernel split =
        bInk && nThreads > 1 && stages.pSplitKernel != nullptr ? stages.pSplitKernel(pContext) : SplitKernel{};
    if (split.pConvert == nullptr || split.pHalftone == nullptr ||
        !PipelinedBand(pContext, pBand, split, groups, nThreads).Run()) {
        for (int32_t k = 0; k < groups.Count(); ++k) {
            const int32_t g = groups.Lines(k);
            int32_t r = 0;
            if (bInk) {
                r = kernel(pContext, groups.StartLine(k), pBand->nWidth, pBand, g, pContext->nInkStart,
                           pContext->nInkEnd - pContext->nInkStart);
            }
            FinishGroup(pContext, g, pBand, r);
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
