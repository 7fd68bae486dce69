// Swath configurations: for each print mode the head geometry, interleave and
// paper feed of the swaths, and the layout bytes of the page's 'P' command.
// Rows are found by a four-part key taken from the ModeCode and the page
// control byte; the first matching row wins. When none matches, the plain row
// of the same resolution class applies (no transparency bit, page control 0),
// so the swaths always hold lines of the job's own height; only an unknown
// class falls back to the first row (150 dpi, one swath buffer).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ztk {

struct PrintContext;

// How the plane lines of the page are spread over the swaths and their rows.
enum class SwathComposition : uint8_t {
    kSingle,      // one swath at a time, rows in arrival order
    kInterleave,  // N passes of 93 lines, each swath row N lines apart
    kPaired,      // one long pass of N x 94 - (N - 1) lines, then N - 1 single lines
    kHalfRows,    // N passes of 47 lines, every other row of a swath
};

inline constexpr int kMaxSwathPasses = 40;

struct SwathConfig {
    // Key.
    uint16_t wModeBits;        // wModeCode & 0x30
    uint16_t wResolutionClass; // wModeCode & 0xF00
    int16_t nSinglePlane;      // 0x1000 when the job is single-plane, else 0
    uint8_t nPrintControl;     // nPrintControl & 0x7F
    // Per pass index 0 .. nPasses - 1.
    std::array<uint16_t, kMaxSwathPasses> aFeed;       // feed units before the swath of the pass
    std::array<uint8_t, kMaxSwathPasses> aFlushOrder;  // buffer flushed at the end of the pass
    std::array<uint8_t, kMaxSwathPasses> aFinalOrder;  // offsets of the shifted final flush
    std::array<int16_t, kMaxSwathPasses> aPassLines;   // writer calls that complete the pass
    uint8_t nRows;      // nozzle rows R of a swath
    int16_t nFeedUnit;  // 1/24000 inch per feed unit
    int16_t nPasses;    // swath buffers N in rotation
    std::array<uint8_t, 2> aLayout;  // argument bytes of 'P'
    SwathComposition nComposition;
};

// The whole table, in search order.
std::span<const SwathConfig> SwathConfigTable();

// The row for the job's ModeCode and page control byte.
const SwathConfig& SelectSwathConfig(const PrintContext* pContext);
// Swath buffers the job needs: N of the selected row.
int16_t CountSwathBuffers(const PrintContext* pContext);
// The page command 'P': 50 80 and the layout bytes of the selected row.
int32_t SendSwathLayout(PrintContext* pContext);

}  // namespace ztk
