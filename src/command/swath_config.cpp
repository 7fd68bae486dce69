// The swath configuration table. Rows are built at compile time from their
// head geometry: the per-pass feeds and line counts, the rotation of the swath
// buffers (the swath flushed after pass i sits in buffer (i + 1) mod N) and
// the offsets of the shifted final flush.
#include "command/swath_config.h"

#include <algorithm>

#include "output/output.h"
#include "base/records.h"

namespace ztk {
namespace {

constexpr std::array<uint8_t, 2> kLayoutSingle{0x00, 0x5D};
constexpr std::array<uint8_t, 2> kLayoutInterleaved{0x01, 0x5D};

constexpr int16_t kSinglePlaneKey = 0x1000;

// A row whose passes all take nLines lines and feed as many units, except
// pass 0, which takes nFirstLines.
constexpr SwathConfig MakeRow(uint16_t wModeBits, uint16_t wClass, uint8_t nPrintControl,
                              SwathComposition nComposition, uint8_t nRows, int16_t nFeedUnit,
                              int16_t nPasses, int16_t nFirstLines, int16_t nLines,
                              std::array<uint8_t, 2> aLayout) {
    SwathConfig row{};
    row.wModeBits = wModeBits;
    row.wResolutionClass = wClass;
    row.nSinglePlane = 0;
    row.nPrintControl = nPrintControl;
    for (int i = 0; i < nPasses; ++i) {
        const int16_t nPassLines = i == 0 ? nFirstLines : nLines;
        row.aPassLines[static_cast<size_t>(i)] = nPassLines;
        row.aFeed[static_cast<size_t>(i)] = static_cast<uint16_t>(nPassLines);
        row.aFlushOrder[static_cast<size_t>(i)] = static_cast<uint8_t>((i + 1) % nPasses);
        row.aFinalOrder[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    row.nRows = nRows;
    row.nFeedUnit = nFeedUnit;
    row.nPasses = nPasses;
    row.aLayout = aLayout;
    row.nComposition = nComposition;
    return row;
}

constexpr SwathConfig Single(uint8_t nPrintControl) {
    return MakeRow(0, 0x100, nPrintControl, SwathComposition::kSingle, 94, 160, 1, 94, 94,
                   kLayoutSingle);
}

constexpr SwathConfig Interleave(uint16_t wClass, int16_t nFeedUnit, int16_t nPasses) {
    return MakeRow(0, wClass, 0, SwathComposition::kInterleave, 93, nFeedUnit, nPasses, 93, 93,
                   kLayoutInterleaved);
}

// Envelope printing: one long pass of the whole head, then single lines.
constexpr SwathConfig Paired(uint16_t wClass, int16_t nFeedUnit, int16_t nPasses) {
    return MakeRow(0, wClass, 0x10, SwathComposition::kPaired, 94, nFeedUnit, nPasses,
                   static_cast<int16_t>(94 * nPasses - (nPasses - 1)), 1, kLayoutSingle);
}

// Transparencies: every swath prints every other nozzle row.
constexpr SwathConfig HalfRows(uint16_t wClass, int16_t nFeedUnit, int16_t nPasses) {
    return MakeRow(0x10, wClass, 4, SwathComposition::kHalfRows, 94, nFeedUnit, nPasses, 47, 47,
                   kLayoutSingle);
}

constexpr std::array<SwathConfig, 12> kBaseRows{{
    Single(0),
    Interleave(0x200, 80, 2),
    Interleave(0x300, 40, 4),
    Interleave(0x500, 20, 8),
    Interleave(0x600, 10, 16),
    Interleave(0x700, 4, 40),
    Single(0x10),
    Paired(0x200, 80, 2),
    Paired(0x300, 40, 4),
    Paired(0x500, 20, 8),
    HalfRows(0x300, 40, 8),
    HalfRows(0x500, 20, 16),
}};

// Every row exists for both values of the single-plane key, with the same
// contents, so that key never changes which configuration applies.
constexpr std::array<SwathConfig, 2 * kBaseRows.size()> MakeTable() {
    std::array<SwathConfig, 2 * kBaseRows.size()> aTable{};
    for (size_t i = 0; i < kBaseRows.size(); ++i) {
        aTable[i] = kBaseRows[i];
        aTable[kBaseRows.size() + i] = kBaseRows[i];
        aTable[kBaseRows.size() + i].nSinglePlane = kSinglePlaneKey;
    }
    return aTable;
}

constexpr auto kSwathConfigs = MakeTable();

}  // namespace

std::span<const SwathConfig> SwathConfigTable() {
    return kSwathConfigs;
}

const SwathConfig& SelectSwathConfig(const PrintContext* pContext) {
    const uint16_t wModeCode = pContext->wModeCode;
    const uint16_t wModeBits = static_cast<uint16_t>(wModeCode & 0x30);
    const uint16_t wClass = static_cast<uint16_t>(wModeCode & kResolutionClassMask);
    const int16_t nSinglePlane =
        (wModeCode & (kModeMono | kModeMonoMedia)) == kModeMono ? kSinglePlaneKey : int16_t{0};
    const uint8_t nPrintControl = static_cast<uint8_t>(pContext->nPrintControl & 0x7F);
    const auto find = [&](uint16_t wBits, uint8_t nControl) {
        return std::find_if(kSwathConfigs.begin(), kSwathConfigs.end(), [&](const SwathConfig& row) {
            return row.wModeBits == wBits && row.wResolutionClass == wClass &&
                   row.nSinglePlane == nSinglePlane && row.nPrintControl == nControl;
        });
    };
    auto it = find(wModeBits, nPrintControl);
    if (it == kSwathConfigs.end()) {
        // Transparencies or envelopes where the head has no special pattern:
        // the class's plain interleave keeps the line height of the mode.
        it = find(0, 0);
    }
    return it != kSwathConfigs.end() ? *it : kSwathConfigs.front();
}

int16_t CountSwathBuffers(const PrintContext* pContext) {
    return SelectSwathConfig(pContext).nPasses;
}

int32_t SendSwathLayout(PrintContext* pContext) {
    const SwathConfig& row = SelectSwathConfig(pContext);
    const std::array<uint8_t, 4> aCommand{0x50, 0x80, row.aLayout[0], row.aLayout[1]};
    return SendBytes(pContext, aCommand.data(), static_cast<int32_t>(aCommand.size()));
}

}  // namespace ztk
