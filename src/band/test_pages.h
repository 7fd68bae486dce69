// Test support for the band pipeline: a band kernel that marks every plane
// line with its own number, stand-ins for the halftone and colour set-up,
// and a page with the memory the pipeline needs, each swath buffer exactly
// as large as a swath can get (so the address sanitizer sees any overrun).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "band/band_loop.h"
#include "band/emit.h"
#include "band/ink_scan.h"
#include "base/records.h"
#include "command/commands.h"
#include "command/swath_config.h"
#include "output/test_output.h"

namespace ztk::testing {

inline constexpr int32_t kWidth = 1024;  // pixels: plane rows of 128 to 512 bytes
inline constexpr int kCodeBits = 16;
inline constexpr int kBitBytes = 5;  // each bit of a line's code fills five bytes, so masks keep it

// ---- Test kernel: plane line L of plane p carries the code (L + 1) * 4 + p ----

inline int32_t PlaneLinesPerRasterLine(uint16_t wModeCode) {
    return (wModeCode & kResolutionClassMask) >= 0x500 ? 2 : 1;
}

inline void MarkRow(uint8_t* pRow, int32_t nBytes, uint32_t nCode) {
    std::fill(pRow, pRow + nBytes, 0);
    for (int bit = 0; bit < kCodeBits; ++bit) {
        if ((nCode >> bit) & 1) {
            std::fill(pRow + bit * kBitBytes, pRow + (bit + 1) * kBitBytes, 0xFF);
        }
    }
}

inline int32_t MarkingKernel(PrintContext* pContext, int32_t nStartLine, int32_t, RasterBand* pBand, int32_t nLines,
                      int32_t, int32_t) {
    const int32_t k = PlaneLinesPerRasterLine(pContext->wModeCode);
    const int32_t nBytes = EmitLineBytes(pContext->wModeCode, pBand->nWidth);
    for (int32_t i = 0; i < nLines; ++i) {
        for (int32_t sub = 0; sub < k; ++sub) {
            const uint32_t nPlaneLine = static_cast<uint32_t>((nStartLine + i) * k + sub);
            uint8_t* pLine = pContext->pPlaneBuffer + (i * k + sub) * 4 * pContext->nPlanePitch;
            for (uint32_t p = 0; p < 4; ++p) {
                MarkRow(pLine + p * static_cast<uint32_t>(pContext->nPlanePitch), nBytes, (nPlaneLine + 1) * 4 + p);
            }
        }
    }
    return 1;
}

inline void FakeSetupHalftone(PrintContext* pContext, RasterBand*) {
    pContext->pBandKernel = MarkingKernel;
    pContext->nPlanePitch = EmitPlanePitch(pContext->wModeCode);
    pContext->nHalftoneMethod = 2;
}
inline void FakePrepareBandColor(PrintContext*) {}
inline constexpr BandStages kMarkingStages{FakeSetupHalftone, FakePrepareBandColor, nullptr};

// Code of a marked row (mirrored rows read from their end), 0 when unmarked.
inline uint32_t ReadCode(const std::vector<uint8_t>& row, bool bMirrored) {
    uint32_t nCode = 0;
    const size_t n = row.size();
    for (int bit = 0; bit < kCodeBits; ++bit) {
        for (int j = 0; j < kBitBytes; ++j) {
            const size_t at = static_cast<size_t>(bit * kBitBytes + j);
            if ((bMirrored ? row[n - 1 - at] : row[at]) != 0) nCode |= 1u << bit;
        }
    }
    return nCode;
}

// A page of nLines raster lines of kWidth pixels, run through the band loop.
struct Page {
    PrintContext context{};
    RasterBand band{};
    std::vector<uint8_t> work0 = std::vector<uint8_t>(6176), work1 = std::vector<uint8_t>(6176);
    std::vector<uint8_t> planes = std::vector<uint8_t>(kPlaneBufferBytes);
    std::vector<std::unique_ptr<uint8_t[]>> swathStorage;
    size_t nSwathStorage = 0;

    Page(uint16_t wModeCode, uint8_t nPrintControl, uint32_t dwPrintFlags, int32_t nLines) {
        context.wModeCode = wModeCode;
        context.nPrintControl = nPrintControl;
        context.dwPrintFlags = dwPrintFlags;
        context.bReverse = (dwPrintFlags & 2) != 0 ? 1 : 0;
        context.pBandWork0 = work0.data();
        context.pBandWork1 = work1.data();
        context.pPlaneBuffer = planes.data();
        context.nBandCount = 1;
        context.nDotModeSent = DotModeByte(wModeCode);  // as the page header left it
        // Each buffer has exactly the storage a swath can need, so a write past
        // it is caught by the address sanitizer.
        nSwathStorage = WorstSwathBytes(&context, kWidth);
        for (int16_t i = 0; i < CountSwathBuffers(&context); ++i) {
            swathStorage.emplace_back(new uint8_t[nSwathStorage]);
            context.aSwathBuf[i].pStart = swathStorage.back().get();
        }
        band.nWidth = kWidth;
        band.nLines = nLines;
        band.nPixelFormat = 5;
    }
    std::vector<uint8_t> Run(bool bInk = true) {
        RedirectedOutput output;
        context.wBandInk = bInk ? kBandInk : 0;
        context.nInkStart = 0;
        context.nInkEnd = static_cast<int16_t>(kWidth);
        RunBandLoop(&context, &band, kMarkingStages);
        return output.Take();
    }
    size_t SlotsPerRow() const { return IsSinglePlane(context.wModeCode) ? 2 : 5; }
};

}  // namespace ztk::testing
