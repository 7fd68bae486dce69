// Test helpers of the halftone layer: a print context with its halftone
// state, error lines and plane buffer, sized as the job and band memory
// size them, and a few ink patterns.
#pragma once

#include <cstdint>
#include <vector>

#include "base/halftone_state.h"
#include "base/records.h"
#include "halftone/halftone.h"
#include "halftone/halftone_tables.h"

namespace ztk::testing {

inline constexpr int32_t kTestErrorEntries = 3 * (12400 + 24);
// Room for 16 input lines of double output at the widest pitch.
inline constexpr size_t kTestPlaneBuffer = 32 * 4 * 3088;

struct HalftoneFixture {
    PrintContext context{};
    HalftoneState state{};
    std::vector<int16_t> aErrorLine[4];  // C, M, Y, K
    std::vector<uint8_t> planes = std::vector<uint8_t>(kTestPlaneBuffer, 0);

    HalftoneFixture() {
        for (auto& line : aErrorLine) {
            line.assign(kTestErrorEntries, 0);
        }
        context.pHalftoneState = &state;
        context.pErrorLineC = reinterpret_cast<uint8_t*>(aErrorLine[0].data());
        context.pErrorLineM = reinterpret_cast<uint8_t*>(aErrorLine[1].data());
        context.pErrorLineY = reinterpret_cast<uint8_t*>(aErrorLine[2].data());
        context.pErrorLineK = reinterpret_cast<uint8_t*>(aErrorLine[3].data());
        context.pPlaneBuffer = planes.data();
        context.nColorMode = 2;
        state.pNoise = kNoiseTable.data();
    }
    HalftoneFixture(const HalftoneFixture&) = delete;
    HalftoneFixture& operator=(const HalftoneFixture&) = delete;

    // Byte b of the plane row (0 cyan, 1 magenta, 2 yellow, 3 black) of
    // output line k.
    uint8_t& Byte(int32_t k, int nRow, int32_t b) {
        return planes[static_cast<size_t>((k * 4 + nRow) * context.nPlanePitch + b)];
    }
};

// A smooth, busy ink field: gradients with a texture, different per ink.
inline std::vector<InkPixel> PhotoInk(int32_t nLines, int32_t nPixels, uint32_t nSeed) {
    std::vector<InkPixel> ink(static_cast<size_t>(nLines) * static_cast<size_t>(nPixels));
    for (int32_t l = 0; l < nLines; ++l) {
        for (int32_t x = 0; x < nPixels; ++x) {
            nSeed = nSeed * 1103515245u + 12345u;
            const int32_t nNoise = static_cast<int32_t>((nSeed >> 16) & 63) - 32;
            auto clamp = [](int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 1023 ? 1023 : v)); };
            InkPixel& p = ink[static_cast<size_t>(l * nPixels + x)];
            p.nCyan = clamp(x * 1023 / nPixels + nNoise);
            p.nMagenta = clamp(l * 1023 / nLines + nNoise);
            p.nYellow = clamp(((x + l) % 400) * 2 + nNoise);
            p.nBlack = clamp((x % 97 < 20 ? 0 : 300) + nNoise);
        }
    }
    return ink;
}

// FNV-1a over byte ranges.
inline uint64_t Fnv(uint64_t h, const void* pData, size_t nSize) {
    const auto* p = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < nSize; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace ztk::testing
