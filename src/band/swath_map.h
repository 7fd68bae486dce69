// Per-pass line maps of the interleaved swath configurations: for the k-th
// writer call of a pass, the swath (counted in passes ahead of the current
// one) and the nozzle row that receive its colour planes and its black plane.
// The maps are worked out at compile time from the composition rules, so a
// writer only looks its line up.
#pragma once

#include <cstdint>
#include <span>

#include "command/swath_config.h"

namespace ztk {

struct LineTarget {
    uint8_t nAhead;  // the swath flushed this many passes after the line's own pass
    uint8_t nRow;    // nozzle row of that swath
};

struct LineMapEntry {
    LineTarget colour;
    LineTarget black;
};

struct LineMap {
    SwathComposition nComposition;
    int16_t nPasses;
    std::span<const uint16_t> aPassStart;  // first entry of pass index p; nPasses + 1 values
    std::span<const LineMapEntry> aEntries;

    const LineMapEntry& At(uint8_t nPassIndex, int16_t nLine) const {
        return aEntries[aPassStart[nPassIndex] + static_cast<uint16_t>(nLine)];
    }
};

// The map of an interleaved row (null for the single-swath composition).
const LineMap* FindLineMap(SwathComposition nComposition, int16_t nPasses);

}  // namespace ztk
