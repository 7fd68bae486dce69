// Band emission and the two line writers. The per-line work (blank test,
// masking, mirroring, compression, copying into the swath buffer) runs once
// per plane row without allocating; each swath leaves in three or four writes.
#include "band/emit.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "band/line_data.h"
#include "band/swath_map.h"
#include "base/records.h"
#include "command/commands.h"
#include "output/output.h"

namespace ztk {
namespace {

constexpr uint32_t kNozzleRowUnits = 160;  // one nozzle row, 1/150 inch
// 0x7FFF, the same value as the two data bytes of kLongFeed in SendFeed; the two must change
// together.
constexpr uint32_t kLongestFeed = 32767;
constexpr size_t kBandWorkArea = 6176;
constexpr size_t kEmptySwathBytes = 470;  // a swath of empty slots never exceeds this
constexpr uint8_t kColourSlots = 5;
constexpr uint8_t kSinglePlaneSlots = 2;
// Slot 3 of a colour row stays empty, so black follows the three colour planes at 4, not 3.
constexpr uint8_t kBlackSlot = 4;
constexpr int kPlanes = 4;

uint16_t ModeNumber(uint16_t wModeCode) {
    return static_cast<uint16_t>(wModeCode & kModeNumberMask);
}

uint16_t ResolutionClass(uint16_t wModeCode) {
    return static_cast<uint16_t>(wModeCode & kResolutionClassMask);
}

bool IsOneOf(uint16_t wValue, std::initializer_list<uint16_t> values) {
    return std::find(values.begin(), values.end(), wValue) != values.end();
}

// Writer calls per input line: the kernel gives two plane lines per input
// line above 1200 x 1200 dpi, and the 2400 and 6000 line classes print each
// plane line twice or five times.
int32_t WriterCalls(uint16_t wModeCode, int32_t nCount) {
    const uint16_t wClass = ResolutionClass(wModeCode);
    // Class 0x600 gives 2 plane lines printed twice, so 4 calls; class 0x700 gives 2 lines printed
    // five times, so 10.
    const int32_t nFactor = wClass == 0x500 ? 2 : wClass == 0x600 ? 4 : wClass == 0x700 ? 10 : 1;
    const uint16_t wMode = ModeNumber(wModeCode);
    // The capacity of the plane buffer.
    const int32_t nCap = IsOneOf(wMode, {0x500, 0x508, 0x510}) ? 8 : wMode == 0x700 ? 40 : 16;
    // The cap counts calls, not plane lines: 40 calls at five per line read 8 lines, and 8 lines
    // of 4 planes at a pitch of 3088 fill the 98816 bytes exactly. A count of 0 gives no calls,
    // which leaves just the final flush.
    return std::min(nCount * nFactor, nCap);
}

// Sets kCapturing once the paper has passed the limit, provided kCaptureMode is on and capturing
// has not begun. It reads nFeedPos, so the flushes call it after adding their feed.
void CaptureCheck(PrintContext* pContext) {
    if (pContext->nFeedPos > pContext->nCaptureLimit &&
        (pContext->bmCapture & (kCaptureMode | kCapturing)) == kCaptureMode) {
        pContext->bmCapture = static_cast<uint8_t>(pContext->bmCapture | kCapturing);
    }
}

// pWrite equal to pStart is the mark of a buffer with nothing stored; PlaceSlot, PutEmptySlot and
// HoldsData all rely on it. The storage itself is kept.
void ResetBuffer(SwathBuffer& buffer) {
    buffer.nSlotPos = 0;
    buffer.nPendingEmpty = 0;
    buffer.pWrite = buffer.pStart;
}

void SendSwathStart(PrintContext* pContext) {
    SendBytes(pContext, kSwathStartCommand, static_cast<int32_t>(sizeof kSwathStartCommand));
}

// The swath of buffer b with nLead empty slots before its stored bytes and
// the slots the swath still lacks after them.
void SendSwath(PrintContext* pContext, EmitState* pState, const SwathBuffer& buffer, uint32_t nLead,
               uint32_t nSlots) {
    SendSwathStart(pContext);
    if (nLead != 0) {
        SendEmptySlots(pContext, pState, nLead);
    }
    SendBytes(pContext, buffer.pStart, static_cast<int32_t>(buffer.pWrite - buffer.pStart));
    // nSlotPos already includes the pending empty slots, so they are taken out before nLead, which
    // covers them again, is added. In an unshifted swath the sum is simply nSlotPos.
    const uint32_t nFilled = nLead + buffer.nSlotPos - buffer.nPendingEmpty;
    if (nSlots > nFilled) {
        SendEmptySlots(pContext, pState, nSlots - nFilled);
    }
}

bool RowHasInk(const EmitState* pState, const uint8_t* pRow) {
    // A group without ink skips the scan of its rows altogether.
    return pState->nHasInk != 0 && !IsBlankRow(pRow, static_cast<size_t>(pState->nLineBytes));
}

// One plane row of the interleaved writer: a block of the row (masked in the
// classes that print a line more than once) or an empty slot.
void PutPlaneRow(PrintContext* pContext, EmitState* pState, SwathBuffer* pBuffer, const uint8_t* pRow) {
    // The blank test looks at the unmasked row, so a row with ink gets a block in every
    // repetition, whatever its mask leaves.
    if (!RowHasInk(pState, pRow)) {
        PutEmptySlot(pBuffer);
        return;
    }
    const size_t nBytes = static_cast<size_t>(pState->nLineBytes);
    const bool bTwoBits = (pState->wModeCode & kModeTwoBit) != 0;
    const uint16_t wClass = ResolutionClass(pState->wModeCode);
    // The 2400 mask follows nMaskPhase, which lives in the context and runs on across groups; the
    // 6000 mask follows nPhase, which restarts with each EmitLines call. WriteLineInterleaved
    // advances both after the whole line, so its planes share one phase.
    if (wClass == 0x600) {
        MaskRow2400(pRow, nBytes, bTwoBits, pContext->nMaskPhase, pState->pScratch);
        pRow = pState->pScratch;
    } else if (wClass == 0x700) {
        MaskRow6000(pRow, nBytes, bTwoBits, pState->nPhase, pState->pScratch);
        pRow = pState->pScratch;
    }
    AppendLineBlock(pBuffer, pRow, nBytes, pState);
}

}  // namespace

// ---- Geometry ----

int32_t EmitLineBytes(uint16_t wModeCode, int32_t nBandWidth) {
    // Pixels round up to whole bytes before the factors apply: 100 pixels give 13 bytes, 52 in
    // mode 0x107, and two bits per dot double that again.
    int32_t nBytes = (nBandWidth + 7) / 8;
    const uint16_t wMode = ModeNumber(wModeCode);
    if (IsOneOf(wMode, {0x205, 0x500, 0x510, 0x600, 0x700})) {
        nBytes *= 2;
    } else if (wMode == 0x106) {
        nBytes *= 3;
    } else if (wMode == 0x107) {
        nBytes *= 4;
    }
    if ((wModeCode & kModeTwoBit) != 0) {
        nBytes *= 2;
    }
    return nBytes;
}

// The pitch depends on the mode alone, not on the band width. It ties in with the caps in
// WriterCalls: 16 lines of 4 planes at 1544 bytes also make 98816.
int16_t EmitPlanePitch(uint16_t wModeCode) {
    return IsOneOf(ModeNumber(wModeCode), {0x500, 0x510, 0x600, 0x700}) ? int16_t{3088} : int16_t{1544};
}

bool IsSinglePlane(uint16_t wModeCode) {
    // Mono alone is not enough: with the mono media bit set as well, all four planes are printed.
    return (wModeCode & (kModeMono | kModeMonoMedia)) == kModeMono;
}

bool MayUseTwoBitDots(const PrintContext* pContext) {
    const uint16_t wModeCode = pContext->wModeCode;
    if (ResolutionClass(wModeCode) == 0x100) {
        return false;
    }
    // Any one of these conditions is enough: a halftone kind other than 1, a mode number from
    // 0x500 up, mono on mono media, or media code 0 with slow drying.
    const bool bDiffusion = pContext->nHalftoneKind != 1 || ModeNumber(wModeCode) > 0x4FF ||
                            (wModeCode & (kModeMono | kModeMonoMedia)) == (kModeMono | kModeMonoMedia) ||
                            (pContext->nMediaCode == 0 && pContext->bSlowDrying == 1);
    return bDiffusion;
}

int32_t WidestLineBytes(const PrintContext* pContext, int32_t nBandWidth) {
    // The current two-bit setting is dropped and replaced by what the job may use, so the width
    // does not depend on whether the bit has been set yet.
    uint16_t wModeCode = static_cast<uint16_t>(pContext->wModeCode & ~kModeTwoBit);
    if (MayUseTwoBitDots(pContext)) {
        wModeCode = static_cast<uint16_t>(wModeCode | kModeTwoBit);
    }
    return EmitLineBytes(wModeCode, nBandWidth);
}

size_t WorstSwathBytes(const PrintContext* pContext, int32_t nBandWidth) {
    const SwathConfig& config = SelectSwathConfig(pContext);
    // A negative width counts as 0 here; cast straight to size_t it would become a huge size.
    const size_t nBlock =
        kLineBlockHeader + CompressedBound(static_cast<size_t>(std::max(WidestLineBytes(pContext, nBandWidth), 0)));
    const size_t nBlocks = IsSinglePlane(pContext->wModeCode) ? 1 : kPlanes;
    // The extra byte per row is its always empty slot. AppendLineBlock compresses in place, so a
    // swath's storage must be at least this large.
    return size_t{config.nRows} * (nBlocks * nBlock + 1);
}

// ---- Emission ----

void ResetSwathBuffers(PrintContext* pContext) {
    const int16_t nPasses = CountSwathBuffers(pContext);
    for (int16_t i = 0; i < nPasses; ++i) {
        ResetBuffer(pContext->aSwathBuf[i]);
    }
}

// Sets up the state for one group, runs the writer over its plane lines and flushes each pass that
// fills up. The pass index and line count live in the context, so a pass may begin in one group
// and end in a later one.
void EmitLines(PrintContext* pContext, int32_t nCount, const RasterBand* pBand, int32_t nHasInk) {
    EmitState state;
    state.wModeCode = pContext->wModeCode;
    const uint32_t dwMirror = pContext->dwPrintFlags & 3u;
    // Only 1 and 2 mirror the lines; with both bits set (3) they are sent unmirrored.
    state.bMirror = dwMirror == 1 || dwMirror == 2 ? 1 : 0;
    state.pBlockOut = pContext->pBandWork0;
    state.pScratch = pContext->pBandWork1;
    state.nHasInk = nHasInk;
    state.nLineBytes = static_cast<int16_t>(EmitLineBytes(state.wModeCode, pBand->nWidth));
    state.nPlanePitch = EmitPlanePitch(state.wModeCode);
    const bool bSinglePlane = IsSinglePlane(state.wModeCode);
    state.nSlotsPerRow = bSinglePlane ? kSinglePlaneSlots : kColourSlots;
    // A single-plane job starts at the fourth plane row, black, and the steps of four pitches keep
    // it on black rows.
    state.pLine = pContext->pPlaneBuffer + (bSinglePlane ? 3 * state.nPlanePitch : 0);
    // Starting at 0 is right because modes 0x600 and 0x700 make calls in multiples of 2 and 5, so
    // the group before ended on a whole plane line.
    state.nPhase = 0;

    const int32_t nCalls = WriterCalls(state.wModeCode, nCount);
    // The dot mode goes out ahead of the swaths it applies to, and only when it differs from the
    // last one sent; groups without ink leave it alone.
    if (nHasInk != 0) {
        const uint8_t nDotMode = DotModeByte(state.wModeCode);
        if (nDotMode != pContext->nDotModeSent) {
            const uint8_t aCommand[2] = {0x49, nDotMode};
            SendBytes(pContext, aCommand, 2);
            pContext->nDotModeSent = nDotMode;
        }
    }
    state.pConfig = &SelectSwathConfig(pContext);
    const bool bSingleSwath = state.pConfig->nComposition == SwathComposition::kSingle;
    state.pWriter = bSingleSwath ? WriteLineSingle : WriteLineInterleaved;
    state.pLineMap = bSingleSwath ? nullptr : FindLineMap(state.pConfig->nComposition, state.pConfig->nPasses);

    // Phase 1 marks the first call of a page. FlushSwathsShifted leaves both counters as they
    // were, so they have to be cleared here.
    if (pContext->nEmitPhase == 1) {
        pContext->nPassIndex = 0;
        pContext->nPassLines = 0;
    }
    for (int32_t i = 0; i < nCalls; ++i) {
        state.pWriter(pContext, &state);
        // The count goes up after the writer has run, because WriteLineInterleaved uses it as the
        // zero-based line within the pass.
        pContext->nPassLines = static_cast<int16_t>(pContext->nPassLines + 1);
        if (pContext->nPassLines == state.pConfig->aPassLines[pContext->nPassIndex]) {
            FlushSwath(pContext, &state);
        }
    }
    if (pContext->nEmitPhase == 2) {
        if ((pContext->nPrintControl & 0x10) != 0) {
            FlushSwathsShifted(pContext, &state);
        } else {
            // Each flush moves nPassIndex on by one, so nPasses flushes go once round the cycle.
            for (int16_t i = 0; i < state.pConfig->nPasses; ++i) {
                FlushSwath(pContext, &state);
            }
        }
    }
}

void FlushSwath(PrintContext* pContext, EmitState* pState) {
    const SwathConfig& config = *pState->pConfig;
    const uint8_t nPass = pContext->nPassIndex;
    const uint32_t nUnits = uint32_t{config.aFeed[nPass]} * static_cast<uint32_t>(config.nFeedUnit);
    // The feed is sent even when the buffer turns out to hold nothing, so white areas still move
    // the paper. With 94 rows of 160 units it is 15040.
    SendFeed(pContext, nUnits);
    pContext->nFeedPos += nUnits;
    SwathBuffer& buffer = pContext->aSwathBuf[config.aFlushOrder[nPass]];
    if (HoldsData(buffer)) {
        // The empty slots counted before the first block were never stored, so they go out as the
        // lead.
        SendSwath(pContext, pState, buffer, buffer.nPendingEmpty,
                  uint32_t{config.nRows} * pState->nSlotsPerRow);
    }
    pContext->nPassLines = 0;
    pContext->nPassIndex = static_cast<uint8_t>((nPass + 1) % config.nPasses);
    ResetBuffer(buffer);
    // Needs the new nFeedPos, so it stays after the feed has been added.
    CaptureCheck(pContext);
}

// The final flush of envelope printing: a swath whose bottom rows got no
// slot prints its content that many rows lower while the paper advances as
// much less, so the page ends with less paper movement; the swaths after it
// keep that shift unless their own empty rows fit in their feed.
void FlushSwathsShifted(PrintContext* pContext, EmitState* pState) {
    const SwathConfig& config = *pState->pConfig;
    const uint32_t nPasses = static_cast<uint32_t>(config.nPasses);
    const uint32_t nSlots = pState->nSlotsPerRow;
    // Stays fixed through the loop: aFinalOrder gives offsets from the pass at which the final
    // flush began.
    const uint32_t nPass = pContext->nPassIndex;
    uint32_t a = 0;  // rows every following swath is moved down
    for (uint32_t i = 0; i < nPasses; ++i) {
        SwathBuffer& buffer = pContext->aSwathBuf[(config.aFlushOrder[nPass] + config.aFinalOrder[i]) % nPasses];
        // Only whole missing rows count. With 94 rows of 5 slots and 50 lines written, nSlotPos is
        // 250 and e is (470 - 250) / 5 = 44.
        const uint32_t e = (config.nRows * nSlots - buffer.nSlotPos) / nSlots;
        const uint32_t f = uint32_t{config.aFeed[(nPass + config.aFinalOrder[i]) % nPasses]} *
                           static_cast<uint32_t>(config.nFeedUnit);
        uint32_t nFeed = f;
        // Continuing that example, 44 rows are 7040 units, which fit in a feed of 15040, so the
        // paper moves 8000 and the swath gets 220 leading empty slots. If the rows do not fit, the
        // feed stays whole and the earlier shift carries on.
        if (e * kNozzleRowUnits <= f) {
            nFeed = f - e * kNozzleRowUnits;
            a = e;
        }
        SendFeed(pContext, nFeed);
        pContext->nFeedPos += nFeed;
        if (HoldsData(buffer)) {
            SendSwath(pContext, pState, buffer, buffer.nPendingEmpty + a * nSlots, config.nRows * nSlots);
        }
        ResetBuffer(buffer);
        CaptureCheck(pContext);
    }
}

// Splits a feed into commands of at most 32767 units, low byte first. 70000 becomes two long feeds
// and one of 4466 (0x72, 0x11). The remainder is sent even when it is 0, so a feed of 0 still
// produces one command.
void SendFeed(PrintContext* pContext, uint32_t nUnits) {
    static constexpr uint8_t kLongFeed[3] = {0x46, 0xFF, 0x7F};
    for (uint32_t q = nUnits / kLongestFeed; q != 0; --q) {
        SendBytes(pContext, kLongFeed, 3);
    }
    const uint32_t m = nUnits % kLongestFeed;
    const uint8_t aFeed[3] = {0x46, static_cast<uint8_t>(m & 0xFF), static_cast<uint8_t>(m >> 8)};
    SendBytes(pContext, aFeed, 3);
}

void SendEmptySlots(PrintContext* pContext, EmitState* pState, uint32_t nCount) {
    while (nCount != 0) {
        // A run is limited to the size of the scratch area. Filling it destroys any masked row
        // there, which is fine once AppendLineBlock has put that row into a swath buffer.
        const uint32_t nRun = std::min<uint32_t>(nCount, kBandWorkArea);
        std::memset(pState->pScratch, kEmptySlot, nRun);
        SendBytes(pContext, pState->pScratch, static_cast<int32_t>(nRun));
        nCount -= nRun;
    }
}

// ---- Writers ----

void WriteLineSingle(PrintContext* pContext, EmitState* pState) {
    // The single-swath composition has one buffer, filled strictly row by row, so no line map or
    // PlaceSlot is needed.
    SwathBuffer* pBuffer = &pContext->aSwathBuf[0];
    const size_t nBytes = static_cast<size_t>(pState->nLineBytes);
    const size_t nPitch = static_cast<size_t>(pState->nPlanePitch);
    const auto put = [&](const uint8_t* pRow) {
        if (RowHasInk(pState, pRow)) {
            AppendLineBlock(pBuffer, pRow, nBytes, pState);
        } else {
            PutEmptySlot(pBuffer);
        }
    };
    if (pState->nSlotsPerRow == kColourSlots) {
        for (size_t p = 0; p < 3; ++p) {
            put(pState->pLine + p * nPitch);
        }
        // Slot 3 is written explicitly to keep black in slot 4.
        PutEmptySlot(pBuffer);
        put(pState->pLine + 3 * nPitch);
    } else {
        PutEmptySlot(pBuffer);
        put(pState->pLine);
    }
    // Neither put nor PutEmptySlot moves nSlotPos, so the whole row is added here at once.
    pBuffer->nSlotPos = static_cast<uint16_t>(pBuffer->nSlotPos + pState->nSlotsPerRow);
    // The planes of a line lie one after another, so the next line is four pitches on, even when
    // just one plane is read.
    pState->pLine += 4 * nPitch;
}

void WriteLineInterleaved(PrintContext* pContext, EmitState* pState) {
    const SwathConfig& config = *pState->pConfig;
    const uint8_t nPass = pContext->nPassIndex;
    // The map is looked up by pass and line within the pass; black and colour have separate
    // targets and may go to different buffers and rows.
    const LineMapEntry& entry = pState->pLineMap->At(nPass, pContext->nPassLines);
    const auto bufferOf = [&](const LineTarget& target) {
        // The buffers form a ring: with 4 passes, pass 3 and nAhead 0 give buffer (3 + 0 + 1) % 4
        // = 0.
        return &pContext->aSwathBuf[(nPass + target.nAhead + 1) % config.nPasses];
    };
    const size_t nPitch = static_cast<size_t>(pState->nPlanePitch);
    SwathBuffer* pBlack = bufferOf(entry.black);
    if (pState->nSlotsPerRow == kColourSlots) {
        SwathBuffer* pColour = bufferOf(entry.colour);
        // Row 2 puts the colour planes at slot 10 and black at slot 14. PlaceSlot fills whatever
        // lies between the last slot written and these.
        PlaceSlot(pColour, static_cast<uint16_t>(kColourSlots * entry.colour.nRow));
        PlaceSlot(pBlack, static_cast<uint16_t>(kColourSlots * entry.black.nRow + kBlackSlot));
        for (size_t p = 0; p < 3; ++p) {
            PutPlaneRow(pContext, pState, pColour, pState->pLine + p * nPitch);
        }
        PutPlaneRow(pContext, pState, pBlack, pState->pLine + 3 * nPitch);
        // Counts the three colour slots only; the following empty slot is made up by a later
        // PlaceSlot or by the tail SendSwath adds.
        pColour->nSlotPos = static_cast<uint16_t>(pColour->nSlotPos + 3);
    } else {
        PlaceSlot(pBlack, static_cast<uint16_t>(kSinglePlaneSlots * entry.black.nRow + 1));
        PutPlaneRow(pContext, pState, pBlack, pState->pLine);
    }
    pBlack->nSlotPos = static_cast<uint16_t>(pBlack->nSlotPos + 1);

    const uint16_t wClass = ResolutionClass(pState->wModeCode);
    if (wClass == 0x600) {
        pState->nPhase = static_cast<uint8_t>((pState->nPhase + 1) % 2);
        // Kept in the context and cycled through 64 values, so the mask sequence continues into
        // the next group.
        pContext->nMaskPhase = static_cast<uint8_t>((pContext->nMaskPhase + 1) % 64);
    } else if (wClass == 0x700) {
        pState->nPhase = static_cast<uint8_t>((pState->nPhase + 1) % 5);
    }
    // Classes 0x600 and 0x700 stay on the same plane line until its 2 or 5 repetitions are done.
    // In the other classes nPhase stays 0, so every call moves on.
    if (pState->nPhase == 0) {
        pState->pLine += 4 * nPitch;
    }
}

// ---- Swath buffers ----

void PlaceSlot(SwathBuffer* pBuffer, uint16_t nPosition) {
    if (nPosition == pBuffer->nSlotPos) {
        return;
    }
    // Positions must not go backwards: the difference is an unsigned 16-bit value and would wrap
    // to a large gap. Going from slot 2 to slot 5 gives 3 empty slots.
    const uint16_t d = static_cast<uint16_t>(nPosition - pBuffer->nSlotPos);
    // Before the first block the gap is only counted, which lets the final flush lengthen the lead
    // without moving stored bytes.
    if (pBuffer->pWrite == pBuffer->pStart) {
        pBuffer->nPendingEmpty = static_cast<uint16_t>(pBuffer->nPendingEmpty + d);
    } else {
        std::memset(pBuffer->pWrite, kEmptySlot, d);
        pBuffer->pWrite += d;
    }
    pBuffer->nSlotPos = nPosition;
}

// Leaves nSlotPos to the caller; the writers add their slots themselves.
void PutEmptySlot(SwathBuffer* pBuffer) {
    if (pBuffer->pWrite == pBuffer->pStart) {
        pBuffer->nPendingEmpty = static_cast<uint16_t>(pBuffer->nPendingEmpty + 1);
    } else {
        *pBuffer->pWrite++ = kEmptySlot;
    }
}

void AppendLineBlock(SwathBuffer* pBuffer, const uint8_t* pRow, size_t nBytes, EmitState* pState) {
    // Mirroring comes after any masking and uses its own line, so neither the plane buffer nor the
    // scratch row is changed. A mirrored row must fit in kMirrorLineBytes.
    if (pState->bMirror != 0) {
        MirrorRow(pRow, nBytes, (pState->wModeCode & kModeTwoBit) != 0, pState->aMirrorLine.data());
        pRow = pState->aMirrorLine.data();
    }
    // The block is compressed straight into the swath buffer: the storage of
    // a swath covers its rows at their longest.
    uint8_t* pBlock = pBuffer->pWrite;
    // The row is compressed behind the space left for the header, whose length field can be filled
    // in only once q is known. It has two bytes, low one first, so q must stay below 65536.
    const size_t q = CompressRow(pRow, nBytes, pBlock + kLineBlockHeader);
    pBlock[0] = kLineBlockTag;
    pBlock[1] = static_cast<uint8_t>(q & 0xFF);
    pBlock[2] = static_cast<uint8_t>(q >> 8);
    pBuffer->pWrite += kLineBlockHeader + q;
}

bool HoldsData(const SwathBuffer& buffer) {
    const size_t nSize = static_cast<size_t>(buffer.pWrite - buffer.pStart);
    if (nSize == 0) {
        return false;
    }
    // Above 470 bytes the content cannot be empty slots alone, so no scan is needed. Below that
    // the search ends early, because empty slots are not stored ahead of the first block and its
    // tag is the first byte.
    return nSize > kEmptySwathBytes ||
           std::any_of(buffer.pStart, buffer.pWrite, [](uint8_t b) { return b != kEmptySlot; });
}

}  // namespace ztk
