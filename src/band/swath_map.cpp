// The per-pass line maps. A line's targets repeat with a period of N passes,
// so each map covers the passes of one rotation: it is built by walking the
// swaths around one rotation and asking, for each row, which line the
// composition rule puts there. A rule that would send a line to a swath
// flushed before its pass, more than N - 1 passes later, or to no position at
// all fails the build.
#include "band/swath_map.h"

#include <array>

namespace ztk {
namespace {

using enum SwathComposition;

// Rounds toward minus infinity where plain division rounds toward zero: FloorDiv(-1, 4) is -1, not
// 0, so a negative swath number still falls in the cycle below.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr int32_t RowsOf(SwathComposition c) {
    return c == kInterleave ? 93 : 94;
}

// With kPaired the first pass of a rotation takes nearly all lines and the others one each: for 4
// passes, 373 + 1 + 1 + 1 = 376 = 94 * 4.
constexpr int32_t PassLines(SwathComposition c, int32_t nPasses, int32_t nPass) {
    switch (c) {
        case kSingle: return 94;
        case kInterleave: return 93;
        case kPaired: return nPass == 0 ? 94 * nPasses - (nPasses - 1) : 1;
        case kHalfRows: return 47;
    }
    return 0;
}

constexpr int32_t LinesPerRotation(SwathComposition c, int32_t nPasses) {
    int32_t n = 0;
    for (int32_t p = 0; p < nPasses; ++p) {
        n += PassLines(c, nPasses, p);
    }
    return n;
}

constexpr int64_t ColourLine(SwathComposition c, int32_t n, int64_t q, int32_t r) {
    switch (c) {
        case kSingle: return 94 * q + r;
        case kInterleave: return 93 * (q - n + 1) + n / 2 - 1 + int64_t{n} * r;
        case kPaired: {
            const int64_t cycle = FloorDiv(q, n);
            const int64_t j = q - cycle * n;
            return 94 * int64_t{n} * cycle + j - n / 2 + int64_t{n} * r;
        }
        case kHalfRows:
            return 47 * (q - n + 1) + n / 4 - 1 + int64_t{n / 2} * r;
    }
    return -1;
}

// Half-row swaths use only the rows of their own parity.
constexpr bool RowUsed(SwathComposition c, int64_t q, int32_t r) {
    return c != kHalfRows || ((q % 2) + 2) % 2 == r % 2;
}

constexpr int32_t BlackOffset(SwathComposition c, int32_t n) {
    return c == kSingle ? 0 : c == kHalfRows ? n / 4 : n / 2;
}

struct PassPosition {
    int64_t nPass;
    int32_t nLine;
};

constexpr PassPosition PassOf(SwathComposition c, int32_t n, int64_t nPageLine) {
    if (c != kPaired) {
        const int32_t nPassLines = PassLines(c, n, 0);
        return {nPageLine / nPassLines, static_cast<int32_t>(nPageLine % nPassLines)};
    }
    // One long pass, then single lines.
    const int32_t nRotation = LinesPerRotation(c, n);
    const int32_t nFirst = PassLines(c, n, 0);
    const int64_t nPass = nPageLine / nRotation * n;
    const int64_t nLine = nPageLine % nRotation;
    if (nLine < nFirst) {
        return {nPass, static_cast<int32_t>(nLine)};
    }
    return {nPass + 1 + (nLine - nFirst), 0};
}

template <size_t kEntries, size_t kStarts>
struct MapData {
    std::array<uint16_t, kStarts> aPassStart{};
    std::array<LineMapEntry, kEntries> aEntries{};
};

template <SwathComposition C, int32_t N>
constexpr auto BuildMap() {
    constexpr int32_t kRotation = LinesPerRotation(C, N);
    MapData<kRotation, N + 1> map;
    for (int32_t p = 0; p < N; ++p) {
        map.aPassStart[static_cast<size_t>(p + 1)] =
            static_cast<uint16_t>(map.aPassStart[static_cast<size_t>(p)] + PassLines(C, N, p));
    }
    std::array<uint8_t, kRotation> aColourSeen{};
    std::array<uint8_t, kRotation> aBlackSeen{};
    // Lines of the passes of rotation 3 (well away from the page start).
    constexpr int64_t kFirstPass = 3 * N;
    // Scans one rotation more on each side of the passes being filled: later swaths hold lines up
    // to N - 1 passes ahead, and earlier ones are included to expose a rule that places lines too
    // early.
    for (int64_t q = kFirstPass - N; q < kFirstPass + 2 * N; ++q) {
        for (int32_t r = 0; r < RowsOf(C); ++r) {
            if (!RowUsed(C, q, r)) {
                continue;
            }
            const int64_t nColour = ColourLine(C, N, q, r);
            for (int plane = 0; plane < 2; ++plane) {
                const int64_t nLine = nColour + (plane == 0 ? 0 : BlackOffset(C, N));
                const PassPosition at = PassOf(C, N, nLine);
                if (at.nPass < kFirstPass || at.nPass >= kFirstPass + N) {
                    continue;
                }
                const int64_t nAhead = q - at.nPass;
                if (nAhead < 0 || nAhead >= N) {
                    // The map is evaluated at compile time, so reaching a throw stops compilation
                    // instead of raising an exception.
                    throw "a line lands in a swath flushed before its pass or too late";
                }
                const size_t nIndex = map.aPassStart[static_cast<size_t>(at.nPass - kFirstPass)] +
                                      static_cast<size_t>(at.nLine);
                const LineTarget target{static_cast<uint8_t>(nAhead), static_cast<uint8_t>(r)};
                if (plane == 0) {
                    ++aColourSeen[nIndex];
                    map.aEntries[nIndex].colour = target;
                } else {
                    ++aBlackSeen[nIndex];
                    map.aEntries[nIndex].black = target;
                }
            }
        }
    }
    for (size_t i = 0; i < aColourSeen.size(); ++i) {
        // A count of 0 would leave the default target, row 0 of the current swath; a count of 2
        // means one target overwrote another.
        if (aColourSeen[i] != 1 || aBlackSeen[i] != 1) {
            throw "a line does not land exactly once";
        }
    }
    return map;
}

template <SwathComposition C, int32_t N>
constexpr auto kMap = BuildMap<C, N>();

template <SwathComposition C, int32_t N>
constexpr LineMap ViewOf() {
    return LineMap{C, N, kMap<C, N>.aPassStart, kMap<C, N>.aEntries};
}

constexpr std::array<LineMap, 10> kLineMaps{{
    ViewOf<kInterleave, 2>(),
    ViewOf<kInterleave, 4>(),
    ViewOf<kInterleave, 8>(),
    ViewOf<kInterleave, 16>(),
    ViewOf<kInterleave, 40>(),
    ViewOf<kPaired, 2>(),
    ViewOf<kPaired, 4>(),
    ViewOf<kPaired, 8>(),
    ViewOf<kHalfRows, 8>(),
    ViewOf<kHalfRows, 16>(),
}};

}  // namespace

// Also null for a pass count without a map, such as kPaired with 16. A found map is static data,
// so the caller must not free it.
const LineMap* FindLineMap(SwathComposition nComposition, int16_t nPasses) {
    for (const LineMap& map : kLineMaps) {
        if (map.nComposition == nComposition && map.nPasses == nPasses) {
            return &map;
        }
    }
    return nullptr;
}

}  // namespace ztk
