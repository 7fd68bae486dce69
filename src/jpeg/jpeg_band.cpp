// The JPEG band path: in a JPEG job a page is not halftoned but encoded as
// one baseline JFIF image, fed to the encoder 16 raster lines at a time
// (one MCU row) in the order the printer lays them down, and sent as G data
// commands, one per output block. One encoder lives from the page's first
// band to its last; every block is released as soon as it has been sent.
#include "jpeg/jpeg_band.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "output/output.h"
#include "base/cancel.h"
#include "base/memory.h"
#include "base/task_pipeline.h"
#include "jpeg/jpeg_encoder.h"
#include "base/records.h"

namespace ztk {
namespace {

constexpr int32_t kJpegDataChunk = 4096;  // at most this many bytes per G command
constexpr int32_t kChunkLines = 16;       // one MCU row of the 2 x 2 sampled image
constexpr uint8_t kJpegDataCommand = 0x47;
// Calls that may fail for lack of an output block before the page's image
// is given up; the memory rarely comes back, but a transient failure should
// not cost a page.
constexpr int32_t kNoMemoryRetries = 3;

// APP0 "JFIF" 1.00, densities in dots per inch (72 until the job's base
// resolution is filled in), no thumbnail.
constexpr std::array<uint8_t, 18> kJfifTemplate = {
    0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
    0x01, 0x00, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00,
};

void ReleaseJpegPage(PrintContext* pContext) {
    FreeJpegEncoder(pContext->pJpegEncoder);
    delete[] pContext->pJpegInput;
    pContext->pJpegInput = nullptr;
}

void BuildJfifSegment(PrintContext* pContext) {
    std::copy(kJfifTemplate.begin(), kJfifTemplate.end(), pContext->aJfifSegment);
    const uint16_t nDpi = static_cast<uint16_t>(pContext->nBaseDpi);
    for (int32_t nOffset : {12, 14}) {
        pContext->aJfifSegment[nOffset] = static_cast<uint8_t>(nDpi >> 8);
        pContext->aJfifSegment[nOffset + 1] = static_cast<uint8_t>(nDpi & 0xFF);
    }
}

// The page's encoder and chunk buffer; false when either cannot be had.
bool StartJpegPage(PrintContext* pContext, const RasterBand* pBand) {
    ReleaseJpegPage(pContext);  // nothing of an unfinished page stays behind
    BuildJfifSegment(pContext);
    const uint8_t nHSamp = static_cast<uint8_t>((pContext->wJpegSampling >> 4) & 0x0F);
    const uint8_t nVSamp = static_cast<uint8_t>(pContext->wJpegSampling & 0x0F);
    pContext->aJpegHSamp[0] = nHSamp;
    pContext->aJpegVSamp[0] = nVSamp;
    for (int32_t c = 1; c < 4; ++c) {
        pContext->aJpegHSamp[c] = 1;
        pContext->aJpegVSamp[c] = 1;
    }

    JpegParams& params = pContext->JpegParams;
    params = JpegParams{};
    params.nWidth = static_cast<int16_t>(pBand->nWidth);
    params.nHeight = static_cast<int16_t>(pBand->nLines / 8 * 8 * (pContext->nBandCount - 1) +
                                          pContext->nLastBandHeight);
    params.nComponents = 3;
    params.pHSamp = pContext->aJpegHSamp;
    params.pVSamp = pContext->aJpegVSamp;
    params.pQuantTables = nullptr;
    params.fQuality = pContext->fJpegQuality;
    params.pHuffTables = nullptr;
    params.bColorTransform = 1;
    params.bNoAdobe = 1;
    params.nRestartInterval = -1;
    params.bChromaAverage = pContext->bJpegChromaAverage;
    params.bExtendedFrame = 0;
    params.pAppSegment = pContext->aJfifSegment;
    params.nAppSegmentLength = static_cast<int16_t>(sizeof(pContext->aJfifSegment));
    params.nColorMode = pContext->nColorMode;

    pContext->pJpegEncoder = CreateJpegEncoder(&params);
    if (pContext->pJpegEncoder == nullptr) {
        return false;
    }
    const int32_t nInputSize = GetJpegInputSize(pContext->pJpegEncoder);
    pContext->pJpegInput = new (std::nothrow) uint8_t[static_cast<std::size_t>(nInputSize)];
    if (pContext->pJpegInput == nullptr) {
        ReleaseJpegPage(pContext);
        return false;
    }
    return true;
}

// How the band's lines go into chunks: bottom line first under reverse
// printing, pixels right to left when exactly one of mirror and reverse
// printing is on.
struct ChunkOrder {
    bool bReverse;
    bool bMirror;
};

ChunkOrder ChunkOrderOf(const PrintContext* pContext) {
    const uint32_t nFlip = pContext->dwPrintFlags & 3;
    return {pContext->bReverse != 0, nFlip == 1 || nFlip == 2};
}

// Copies nLines band lines from nStart on into pTarget.
void FillChunk(const ChunkOrder& order, const RasterBand* pBand, int32_t nBandLines, int32_t nStart, int32_t nLines,
               uint8_t* pTarget) {
    const std::size_t nLineBytes = static_cast<std::size_t>(pBand->nWidth) * 3;
    for (int32_t j = 0; j < nLines; ++j, pTarget += nLineBytes) {
        const int32_t nLine = order.bReverse ? nBandLines - 1 - nStart - j : nStart + j;
        const uint8_t* pSource = pBand->pData + static_cast<std::ptrdiff_t>(nLine) * pBand->nBytesPerLine;
        if (!order.bMirror) {
            std::memcpy(pTarget, pSource, nLineBytes);
            continue;
        }
        const uint8_t* pPixel = pSource + nLineBytes;
        uint8_t* pOut = pTarget;
        for (int32_t x = 0; x < pBand->nWidth; ++x, pOut += 3) {
            pPixel -= 3;
            pOut[0] = pPixel[0];
            pOut[1] = pPixel[1];
            pOut[2] = pPixel[2];
        }
    }
}

// Runs the encoder on the chunk until it asks for the next one, sending
// every block it hands over. pPrepared: the chunk's row made ahead by
// PrepareJpegRow, else null. False when no output block could be had.
bool EncodeChunk(PrintContext* pContext, uint8_t* pChunk, int32_t nLength, const uint8_t* pPrepared) {
    int32_t nFailures = 0;
    for (;;) {
        JpegResult& result = pContext->JpegResult;
        result = EncodeJpegPrepared(pContext->pJpegEncoder, pChunk, nLength, pPrepared);
        switch (result.nStatus) {
            case kJpegNeedInput:
            case kJpegFinished:
                return true;
            case kJpegBlockReady:
                if (result.nByteCount > 0) {
                    SendJpegData(pContext, result.pBlock, result.nByteCount, kJpegDataChunk);
                }
                FreeJpegBlock(result.pBlock);
                break;
            case kJpegContinue:
                break;
            default:
                if (++nFailures > kNoMemoryRetries) {
                    return false;
                }
                break;
        }
    }
}

// A band whose chunks are filled, converted and transformed by helper
// threads (and by the job's thread while it waits) and coded and sent in
// order by the job's thread.
class PipelinedJpegBand {
public:
    PipelinedJpegBand(PrintContext* pContext, const RasterBand* pBand, int32_t nLines, int32_t nThreads)
        : m_pContext(pContext),
          m_pBand(pBand),
          m_order(ChunkOrderOf(pContext)),
          m_nLines(nLines),
          m_nThreads(std::clamp(nThreads, int32_t{1}, kMaxThreads)) {}
    ~PipelinedJpegBand() { FreeJpegEncoder(m_pShape); }

    enum class Outcome { kDone, kNoMemoryForThreads, kStopped, kFailed };

    // Codes the band's chunks from line *pStart on; *pStart is left at the
    // first chunk not coded. kNoMemoryForThreads: nothing was done;
    // kStopped: a termination was requested and the helpers are stopped;
    // kFailed: the encoder had no output block.
    Outcome Run(int32_t* pStart) {
        const int32_t nSlots = m_nThreads + 1;
        m_nChunkBytes = static_cast<size_t>(GetJpegInputSize(m_pContext->pJpegEncoder));
        m_nPreparedBytes = GetJpegRowPreparedBytes(m_pContext->pJpegEncoder);
        m_pShape = CopyJpegShape(m_pContext->pJpegEncoder);
        if (m_pShape == nullptr || !m_chunks.Allocate(m_nChunkBytes * static_cast<size_t>(nSlots), false) ||
            !m_blocks.Allocate(m_nPreparedBytes * static_cast<size_t>(nSlots), false)) {
            return Outcome::kNoMemoryForThreads;
        }
        m_nFirst = *pStart;
        const int32_t nTasks = (m_nLines - m_nFirst + kChunkLines - 1) / kChunkLines;
        TaskPipeline pipeline;
        pipeline.Start(nTasks, nSlots, m_nThreads - 1, Prepare, this);
        for (int32_t t = 0; t < nTasks; ++t, *pStart += kChunkLines) {
            if (TerminationRequested()) {
                pipeline.Stop();
                return Outcome::kStopped;
            }
            const int32_t nSlot = pipeline.Acquire(t);
            const int32_t nChunkLines = std::min(kChunkLines, m_nLines - *pStart);
            if (!EncodeChunk(m_pContext, Chunk(nSlot), nChunkLines * m_pBand->nWidth * 3, Blocks(nSlot))) {
                pipeline.Stop();
                return Outcome::kFailed;
            }
            pipeline.Release(t);
        }
        pipeline.Stop();
        return Outcome::kDone;
    }

private:
    static void Prepare(void* pOwner, int32_t, int32_t nTask, int32_t nSlot) {
        auto& band = *static_cast<PipelinedJpegBand*>(pOwner);
        const int32_t nStart = band.m_nFirst + nTask * kChunkLines;
        FillChunk(band.m_order, band.m_pBand, band.m_nLines, nStart, std::min(kChunkLines, band.m_nLines - nStart),
                  band.Chunk(nSlot));
        PrepareJpegRow(band.m_pShape, band.Chunk(nSlot), nTask, band.Blocks(nSlot));
    }

    uint8_t* Chunk(int32_t nSlot) const { return m_chunks.Data() + static_cast<size_t>(nSlot) * m_nChunkBytes; }
    uint8_t* Blocks(int32_t nSlot) const { return m_blocks.Data() + static_cast<size_t>(nSlot) * m_nPreparedBytes; }

    PrintContext* m_pContext;
    const RasterBand* m_pBand;
    ChunkOrder m_order;
    int32_t m_nLines;
    int32_t m_nThreads;
    int32_t m_nFirst = 0;
    size_t m_nChunkBytes = 0;
    size_t m_nPreparedBytes = 0;
    JpegEncoder* m_pShape = nullptr;  // the encoder between two rows, read by every thread
    MemoryBlock m_chunks;
    MemoryBlock m_blocks;
};

}  // namespace

int32_t SendJpegBand(PrintContext* pContext, RasterBand* pBand) {
    if (pContext->nBandIndex == 0 && !StartJpegPage(pContext, pBand)) {
        pContext->wBandInk = 0;
        return 1;
    }
    int32_t nResult = 0;
    const bool bLastBand = pContext->nBandIndex == pContext->nBandCount - 1;
    const int32_t nLines = bLastBand ? pContext->nLastBandHeight : pBand->nLines;
    if (pContext->pJpegEncoder != nullptr) {
        int32_t nStart = 0;
        const int32_t nThreads = JobThreadCount();
        bool bFailed = false;
        if (nThreads > 1) {
            bFailed = PipelinedJpegBand(pContext, pBand, nLines, nThreads).Run(&nStart) ==
                      PipelinedJpegBand::Outcome::kFailed;
        }
        for (; nStart < nLines && !bFailed; nStart += kChunkLines) {
            PollTermination();
            const int32_t nChunkLines = std::min(kChunkLines, nLines - nStart);
            FillChunk(ChunkOrderOf(pContext), pBand, nLines, nStart, nChunkLines, pContext->pJpegInput);
            bFailed = !EncodeChunk(pContext, pContext->pJpegInput, nChunkLines * pBand->nWidth * 3, nullptr);
        }
        if (bFailed) {
            // Give up the page's image; its header and end still frame it.
            ReleaseJpegPage(pContext);
            nResult = 1;
        }
    }
    if (bLastBand) {
        ReleaseJpegPage(pContext);
    }
    pContext->wBandInk = 0;
    return nResult;
}

int32_t SendJpegData(PrintContext* pContext, const uint8_t* pData, int32_t nCount, int32_t nChunk) {
    if (nChunk <= 0) {
        nChunk = nCount;
    }
    while (nCount > 0) {
        const int32_t nPart = std::min(nCount, nChunk);
        const uint8_t aHeader[4] = {kJpegDataCommand, static_cast<uint8_t>(nPart & 0xFF),
                                    static_cast<uint8_t>((nPart >> 8) & 0xFF), 0x00};
        SendBytes(pContext, aHeader, 4);
        SendBytes(pContext, pData, nPart);
        pData += nPart;
        nCount -= nPart;
    }
    return 1;
}

}  // namespace ztk
