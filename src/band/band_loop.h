// The band loop: prepares a band (halftone and colour set-up), cuts it into
// groups of raster lines, lets the band kernel turn each group into plane
// rows and hands them to the emission step; the page's last band ends with
// the final flush of the swaths still held. With more than one thread
// (ZTK_THREADS) helper threads convert the lines of later groups (and do
// what else of the kernel's work needs nothing from earlier groups) while
// the job's thread halftones and emits the groups in order, so the output
// is the same whatever the thread count. The loop sits below the colour
// and halftone stages, so it reaches their set-up through a table of
// operations the family fills in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"

namespace ztk {

// Where a group sits in its band: nFirst lines of the band come before it,
// in groups of nGroupLines; the band has nBandLines lines, met from the
// bottom up when bReverse; nDiffusionLine is the job's at the band's first
// line.
struct GroupPlace {
    int32_t nFirst;
    int32_t nGroupLines;
    int32_t nBandLines;
    bool bReverse;
    int32_t nDiffusionLine;
};

// A band kernel in two steps, so that the colour conversion of later lines
// can run on another thread while the lines before them are halftoned and
// sent. pConvert turns nLines lines of the band (from nStartLine on) into
// exactly the ink amounts the kernel would halftone, nPixelCount (at least
// 0) of each line from nFirstPixel on, row after row; it runs in a context
// of the converting thread's own, a copy of the job's whose nDiffusionLine
// is what the kernel finds at the group's first line and whose halftone
// state is the band's first. pHalftone is the kernel on those amounts, with
// the kernel's arguments and results.
//
// A kernel may also do ahead the part of its own work that depends on
// nothing the halftoning of earlier groups produces: pAheadBytes (null: no
// such part) gives the memory it needs for nLines lines, pAhead fills it for
// a group from the group's converted amounts, on the converting thread, and
// pHalftone receives it (null when there is none).
struct SplitKernel {
    void (*pConvert)(PrintContext* pOwnContext, const RasterBand* pBand, int32_t nStartLine, int32_t nLines,
                     int32_t nFirstPixel, int32_t nPixelCount, InkPixel* pInk);
    int32_t (*pHalftone)(PrintContext* pContext, int32_t nStartLine, const InkPixel* pInk, int32_t nLines,
                         int32_t nFirstPixel, int32_t nPixelCount, const void* pAhead);
    size_t (*pAheadBytes)(const PrintContext* pContext, int32_t nLines, int32_t nPixelCount) = nullptr;
    void (*pAhead)(const PrintContext* pOwnContext, const GroupPlace& place, const InkPixel* pInk,
                   int32_t nStartLine, int32_t nLines, int32_t nFirstPixel, int32_t nPixelCount,
                   void* pAhead) = nullptr;
};

struct BandStages {
    // Chooses the band kernel and the plane geometry and sends the dot mode.
    void (*pSetupHalftone)(PrintContext* pContext, RasterBand* pBand);
    // Chooses the colour tables and rebuilds the adjustment tables.
    void (*pPrepareBandColor)(PrintContext* pContext);
    // The band's kernel in two steps; null members when it cannot be split.
    // Null: the band is always halftoned on the job's own thread.
    SplitKernel (*pSplitKernel)(const PrintContext* pContext);
};

void RunBandLoop(PrintContext* pContext, RasterBand* pBand, const BandStages& stages);
// Clears the whole plane buffer.
void ClearPlaneBuffer(PrintContext* pContext);

}  // namespace ztk
