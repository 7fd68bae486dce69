// The photo-like test content of the benchmarks: smooth gradients with a
// fine texture, so coders and halftoning meet a realistic mix of flat and
// busy areas and no run of equal pixels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ztkbench {

// Pixel (x, y) of a page of nWidth x nHeight into p[0..2]. nSeed starts at
// 12345 and advances once per pixel, in the order the pixels are made.
inline void PhotoPixel(int32_t x, int32_t y, int32_t nWidth, int32_t nHeight, uint32_t& nSeed, uint8_t* p) {
    nSeed = nSeed * 1103515245u + 12345u;
    const int32_t nNoise = static_cast<int32_t>((nSeed >> 16) & 15) - 8;
    const int32_t nWave = (x / 3 + y / 5) % 128;
    p[0] = static_cast<uint8_t>(std::clamp(x * 255 / nWidth + nNoise, 0, 255));
    p[1] = static_cast<uint8_t>(std::clamp(y * 255 / nHeight + nNoise, 0, 255));
    p[2] = static_cast<uint8_t>(std::clamp(64 + (nWave < 64 ? nWave : 127 - nWave) * 2 + nNoise, 0, 255));
}

}  // namespace ztkbench
