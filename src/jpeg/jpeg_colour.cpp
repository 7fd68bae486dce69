// Colour conversion of the JPEG encoder: every chunk of RGB pixels becomes
// Y, Cb, Cr (or Y, 128, 128 in grey) in place, in 16.16 fixed point:
//
//   Y  = (19595 R + 38470 G +  7471 B + 32768) >> 16
//   Cb = ((-11058 R - 21710 G + 32768 B + 32768) >> 16) + 128
//   Cr = ((32768 R - 27439 G -  5329 B + 32768) >> 16) + 128
//
// with arithmetic shifts and the chroma limited to 0..255.
//
// Where a vector unit is known, four pixels are converted at once: each
// 32-bit lane holds the four bytes starting at one pixel (its R, G, B and the
// next pixel's R), the sums are formed with 16-bit multiply-adds, and the
// lanes are written back in pixel order, so that each pixel's write replaces
// the spare fourth byte of the write before it; the last pixel's write stops
// at its own three bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg/jpeg_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ztk {
namespace {

constexpr int32_t Luma(int32_t r, int32_t g, int32_t b) {
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

constexpr int32_t ChromaB(int32_t r, int32_t g, int32_t b) {
    return ((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128;
}

constexpr int32_t ChromaR(int32_t r, int32_t g, int32_t b) {
    return ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128;
}

// Y's weights are positive and sum to 65,536, so Y is always 0..255. The
// chroma sums are linear, so their extremes lie at the corners of the RGB
// cube: 1..256, where only 256 (pure blue, pure red) needs limiting.
constexpr bool ChromaWithin1To256() {
    for (int32_t nCorner = 0; nCorner < 8; ++nCorner) {
        const int32_t r = (nCorner & 1) != 0 ? 255 : 0;
        const int32_t g = (nCorner & 2) != 0 ? 255 : 0;
        const int32_t b = (nCorner & 4) != 0 ? 255 : 0;
        for (const int32_t nChroma : {ChromaB(r, g, b), ChromaR(r, g, b)}) {
            if (nChroma < 1 || nChroma > 256) {
                return false;
            }
        }
    }
    return true;
}
static_assert(Luma(0, 0, 0) == 0 && Luma(255, 255, 255) == 255);
static_assert(ChromaWithin1To256());

constexpr uint8_t LimitChroma(int32_t nValue) {
    return static_cast<uint8_t>(std::min<int32_t>(nValue, 255));
}

// What a conversion writes into each pixel.
enum class PixelForm {
    kYcc,   // Y, Cb, Cr
    kLuma,  // Y; the other two bytes are kept
    kGrey,  // Y, 128, 128
};

template <PixelForm kForm>
void ConvertOne(uint8_t* p) {
    const int32_t r = p[0];
    const int32_t g = p[1];
    const int32_t b = p[2];
    p[0] = static_cast<uint8_t>(Luma(r, g, b));
    if constexpr (kForm == PixelForm::kYcc) {
        p[1] = LimitChroma(ChromaB(r, g, b));
        p[2] = LimitChroma(ChromaR(r, g, b));
    } else if constexpr (kForm == PixelForm::kGrey) {
        p[1] = 128;
        p[2] = 128;
    }
}

#if defined(__SSE2__)

// Two 16-bit factors side by side, for a multiply-add of 16-bit pairs.
__m128i Factors(int32_t nLow, int32_t nHigh) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(nHigh) << 16) | (static_cast<uint32_t>(nLow) & 0xFFFF)));
}

// The four bytes at p, p + 3, p + 6 and p + 9 as the four lanes; reads 16
// bytes.
__m128i LoadFourPixels(const uint8_t* p) {
    const __m128i nBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i nPixels01 = _mm_unpacklo_epi32(nBytes, _mm_srli_si128(nBytes, 3));
    const __m128i nPixels23 = _mm_unpacklo_epi32(_mm_srli_si128(nBytes, 6), _mm_srli_si128(nBytes, 9));
    return _mm_unpacklo_epi64(nPixels01, nPixels23);
}

// Writes the lanes back in pixel order, the last one as three bytes: a
// write reaching into the next four pixels would hold up their read, which
// must wait for it to land.
void StoreFourPixels(uint8_t* p, __m128i nPixels) {
    uint64_t aHalves[2];
    std::memcpy(aHalves, &nPixels, sizeof(aHalves));
    for (int32_t i = 0; i < 3; ++i) {
        const uint32_t nLane = static_cast<uint32_t>(aHalves[i / 2] >> (32 * (i % 2)));
        std::memcpy(p + 3 * i, &nLane, sizeof(nLane));
    }
    const uint32_t nLast = static_cast<uint32_t>(aHalves[1] >> 32);
    const uint16_t nLastLow = static_cast<uint16_t>(nLast);
    std::memcpy(p + 9, &nLastLow, sizeof(nLastLow));
    p[11] = static_cast<uint8_t>(nLast >> 16);
}

template <PixelForm kForm>
__m128i ConvertFour(__m128i nPixels) {
    const __m128i nLowByte = _mm_set1_epi32(0xFF);
    const __m128i nHalf = _mm_set1_epi32(32768);
    const __m128i nRb = _mm_and_si128(nPixels, _mm_set1_epi32(0x00FF00FF));  // R low, B high
    const __m128i nG = _mm_and_si128(_mm_srli_epi32(nPixels, 8), nLowByte);
    // 38470 G as -27066 G + 65536 G, so that every factor fits 16 bits.
    const __m128i nLumaSum = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(nRb, Factors(19595, 7471)), _mm_madd_epi16(nG, Factors(38470 - 65536, 0))),
        _mm_add_epi32(_mm_slli_epi32(nG, 16), nHalf));
    const __m128i nY = _mm_srli_epi32(nLumaSum, 16);
    if constexpr (kForm == PixelForm::kLuma) {
        return _mm_or_si128(nY, _mm_andnot_si128(nLowByte, nPixels));
    } else if constexpr (kForm == PixelForm::kGrey) {
        return _mm_or_si128(nY, _mm_set1_epi32(0x00808000));
    } else {
        const __m128i nCentre = _mm_set1_epi32(128);
        // 32768 B and 32768 R as shifts of their bytes.
        const __m128i nBlueSum = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(nRb, Factors(-11058, 0)), _mm_madd_epi16(nG, Factors(-21710, 0))),
            _mm_add_epi32(_mm_srli_epi32(_mm_and_si128(nPixels, _mm_set1_epi32(0xFF0000)), 1), nHalf));
        const __m128i nRedSum = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(nRb, Factors(0, -5329)), _mm_madd_epi16(nG, Factors(-27439, 0))),
            _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(nPixels, nLowByte), 15), nHalf));
        __m128i nCb = _mm_add_epi32(_mm_srai_epi32(nBlueSum, 16), nCentre);
        __m128i nCr = _mm_add_epi32(_mm_srai_epi32(nRedSum, 16), nCentre);
        // 1..256 limited to 255: only 256 has bit 8.
        nCb = _mm_sub_epi32(nCb, _mm_srli_epi32(nCb, 8));
        nCr = _mm_sub_epi32(nCr, _mm_srli_epi32(nCr, 8));
        return _mm_or_si128(_mm_or_si128(nY, _mm_slli_epi32(nCb, 8)), _mm_slli_epi32(nCr, 16));
    }
}

#endif

// Converts the pixels from p to pEnd; pLimit ends the bytes that may be
// read and written (the chunk), at or after pEnd.
template <PixelForm kForm>
void ConvertRun(uint8_t* p, uint8_t* pEnd, const uint8_t* pLimit) {
#if defined(__SSE2__)
    // Four pixels take 12 bytes but are read as 16.
    for (; pEnd - p >= 12 && pLimit - p >= 16; p += 12) {
        StoreFourPixels(p, ConvertFour<kForm>(LoadFourPixels(p)));
    }
#else
    static_cast<void>(pLimit);
#endif
    for (; p != pEnd; p += 3) {
        ConvertOne<kForm>(p);
    }
}

template <PixelForm kForm>
void ConvertAll(std::span<uint8_t> aPixels) {
    uint8_t* const pBegin = aPixels.data();
    ConvertRun<kForm>(pBegin, pBegin + aPixels.size() / 3 * 3, pBegin + aPixels.size());
}

}  // namespace

void ConvertRgbToYcc(std::span<uint8_t> aPixels) {
    ConvertAll<PixelForm::kYcc>(aPixels);
}

void ConvertRgbToGrey(std::span<uint8_t> aPixels) {
    ConvertAll<PixelForm::kGrey>(aPixels);
}

// The luminance is needed everywhere; a chroma component sampled at half
// the luminance factors in both directions is read only at the first pixel of
// every 2 x 2 group, so the odd lines get Y alone. The even lines are
// converted whole, which costs less than picking their even pixels out. The
// chroma bytes of the odd lines keep what they held; no block fetch reads
// them.
void ConvertRgbToYccHalfChroma(std::span<uint8_t> aPixels, int32_t nWidth) {
    const std::size_t nLineBytes = static_cast<std::size_t>(nWidth) * 3;
    const std::size_t nLines = aPixels.size() / nLineBytes;
    uint8_t* const pLimit = aPixels.data() + aPixels.size();
    uint8_t* pLine = aPixels.data();
    for (std::size_t nLine = 0; nLine < nLines; ++nLine, pLine += nLineBytes) {
        if (nLine % 2 == 0) {
            ConvertRun<PixelForm::kYcc>(pLine, pLine + nLineBytes, pLimit);
        } else {
            ConvertRun<PixelForm::kLuma>(pLine, pLine + nLineBytes, pLimit);
        }
    }
}

}  // namespace ztk
