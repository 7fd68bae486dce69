// Band emission: turns the plane lines the band kernel leaves in the plane
// buffer into swaths and paper feeds. Every plane line goes through a writer
// that compresses its planes and places them at their nozzle rows in the
// swath buffers; each time a pass is complete the paper feed and the finished
// swath are sent. A swath is assembled once in its own buffer and sent with a
// few writes; empty slots are counted, not stored, while a buffer is empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "command/swath_config.h"

namespace ztk {

struct PrintContext;
struct RasterBand;
struct SwathBuffer;
struct LineMap;
struct EmitState;

// Places one plane line into the swath buffers.
using SwathWriter = void (*)(PrintContext* pContext, EmitState* pState);

// Capacity of the band work block's plane buffer.
inline constexpr size_t kPlaneBufferBytes = 98816;
inline constexpr size_t kMirrorLineBytes = 4096;
inline constexpr uint8_t kSwathStartCommand[5] = {0x69, 0x76, 0x54, 0x32, 0x01};

// The working record of one EmitLines call.
struct EmitState {
    uint16_t wModeCode;
    int32_t bMirror;     // lines are sent mirrored
    uint8_t* pBlockOut;  // band work area 0: a line data block is assembled here
    uint8_t* pScratch;   // band work area 1: empty-slot runs and masked rows
    int32_t nHasInk;
    std::array<uint8_t, kMirrorLineBytes> aMirrorLine;
    uint8_t* pLine;      // current plane line (at its black row when single-plane)
    int16_t nLineBytes;
    int16_t nPlanePitch;
    const SwathConfig* pConfig;
    SwathWriter pWriter;
    const LineMap* pLineMap;  // null for the single-swath composition
    uint8_t nSlotsPerRow;     // 5, or 2 when single-plane
    uint8_t nPhase;           // repetition phase of the 2400 and 6000 line classes
};

// Plane-row geometry of a ModeCode for a band of nBandWidth pixels.
int32_t EmitLineBytes(uint16_t wModeCode, int32_t nBandWidth);
int16_t EmitPlanePitch(uint16_t wModeCode);
bool IsSinglePlane(uint16_t wModeCode);
// Whether the halftone set-up may give the job two bits per dot: error
// diffusion outside the 150-dpi class.
bool MayUseTwoBitDots(const PrintContext* pContext);
// Bytes of a plane row at the job's widest: two bits per dot where the mode
// may use them. Pages whose rows exceed the plane pitch cannot be printed.
int32_t WidestLineBytes(const PrintContext* pContext, int32_t nBandWidth);
// Storage one swath can need at most: every plane slot a block of the
// longest compressed row, the always empty slot one byte.
size_t WorstSwathBytes(const PrintContext* pContext, int32_t nBandWidth);

// The band loop's entry: nCount input lines of plane rows (0 for the final
// flush), nHasInk the band kernel's result (1 for the final flush).
void EmitLines(PrintContext* pContext, int32_t nCount, const RasterBand* pBand, int32_t nHasInk);
void ResetSwathBuffers(PrintContext* pContext);

void FlushSwath(PrintContext* pContext, EmitState* pState);
void FlushSwathsShifted(PrintContext* pContext, EmitState* pState);
void SendFeed(PrintContext* pContext, uint32_t nUnits);
void SendEmptySlots(PrintContext* pContext, EmitState* pState, uint32_t nCount);

// The writers.
void WriteLineSingle(PrintContext* pContext, EmitState* pState);
void WriteLineInterleaved(PrintContext* pContext, EmitState* pState);

// Swath buffer steps.
void PlaceSlot(SwathBuffer* pBuffer, uint16_t nPosition);
void PutEmptySlot(SwathBuffer* pBuffer);
void AppendLineBlock(SwathBuffer* pBuffer, const uint8_t* pRow, size_t nBytes, EmitState* pState);
// A buffer holds data when it holds at least one line data block.
bool HoldsData(const SwathBuffer& buffer);

}  // namespace ztk
