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

// Copies nLines band lines from nStart on into the chunk buffer: bottom line
// first under reverse printing, pixels right to left when exactly one of
// mirror and reverse printing is on.
void FillChunk(PrintContext* pContext, const RasterBand* pBand, int32_t nBandLines, int32_t nStart,
               int32_t nLines) {
    const std::size_t nLineBytes = static_cast<std::size_t>(pBand->nWidth) * 3;
    const uint32_t nFlip = pContext->dwPrintFlags & 3;
    const bool bMirror = nFlip == 1 || nFlip == 2;
    for (int32_t j = 0; j < nLines; ++j) {
        const int32_t nLine = pContext->bReverse != 0 ? nBandLines - 1 - nStart - j : nStart + j;
        const uint8_t* pSource = pBand->pData + static_cast<std::ptrdiff_t>(nLine) * pBand->nBytesPerLine;
        uint8_t* pTarget = pContext->pJpegInput + static_cast<std::size_t>(j) * nLineBytes;
        if (!bMirror) {
            std::memcpy(pTarget, pSource, nLineBytes);
            continue;
        }
        const uint8_t* pPixel = pSource + nLineBytes;
        for (int32_t x = 0; x < pBand->nWidth; ++x, pTarget += 3) {
            pPixel -= 3;
            pTarget[0] = pPixel[0];
            pTarget[1] = pPixel[1];
            pTarget[2] = pPixel[2];
        }
    }
}

// Runs the encoder on the chunk until it asks for the next one, sending
// every block it hands over. False when no output block could be had.
bool EncodeChunk(PrintContext* pContext, int32_t nLength) {
    int32_t nFailures = 0;
    for (;;) {
        JpegResult& result = pContext->JpegResult;
        result = EncodeJpeg(pContext->pJpegEncoder, pContext->pJpegInput, nLength);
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
        for (int32_t nStart = 0; nStart < nLines; nStart += kChunkLines) {
            PollTermination();
            const int32_t nChunkLines = std::min(kChunkLines, nLines - nStart);
            FillChunk(pContext, pBand, nLines, nStart, nChunkLines);
            if (!EncodeChunk(pContext, nChunkLines * pBand->nWidth * 3)) {
                // Give up the page's image; its header and end still frame it.
                ReleaseJpegPage(pContext);
                nResult = 1;
                break;
            }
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
