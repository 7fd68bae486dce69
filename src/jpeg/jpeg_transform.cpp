// Pixel steps of the JPEG encoder: colour conversion of a chunk in place,
// block fetch with edge filling and chroma subsampling, and quantisation into
// zigzag order; the forward DCT between them is in jpeg_dct.cpp. The
// printer's decoder expects one exact stream, so every step is integer
// arithmetic with fixed rounding: 16.16 fixed-point colour, a fixed-point
// separable DCT, truncating division.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"

namespace ztk {
namespace {

constexpr uint8_t ClampSample(int32_t nValue) {
    return static_cast<uint8_t>(std::clamp<int32_t>(nValue, 0, 255));
}

// Luminance in 16.16 fixed point: 0.299, 0.587, 0.114.
constexpr int32_t Luma(int32_t r, int32_t g, int32_t b) {
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

// The weights are positive and sum to 65,536, so Y is always 0..255.
static_assert(Luma(0, 0, 0) == 0 && Luma(255, 255, 255) == 255);

void ConvertLuma(uint8_t* p) {
    p[0] = static_cast<uint8_t>(Luma(p[0], p[1], p[2]));
}

// Y, Cb, Cr of one pixel in place; the chroma is limited to 0..255 (pure
// blue and pure red reach 256).
void ConvertPixel(uint8_t* p) {
    const int32_t r = p[0];
    const int32_t g = p[1];
    const int32_t b = p[2];
    p[0] = static_cast<uint8_t>(Luma(r, g, b));
    p[1] = ClampSample(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128);
    p[2] = ClampSample(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
}

constexpr uint32_t kQuantShift = 20;
constexpr uint32_t kQuantMagnitudeBits = 12;  // reciprocals are exact below 4,096

}  // namespace

void ConvertRgbToYcc(std::span<uint8_t> aPixels) {
    uint8_t* p = aPixels.data();
    uint8_t* const pEnd = p + aPixels.size() / 3 * 3;
    for (; p != pEnd; p += 3) {
        ConvertPixel(p);
    }
}

// The luminance is needed everywhere; a chroma component sampled at half
// the luminance factors in both directions is read only at the first pixel of
// every 2 x 2 group, so only the even pixels of the even lines get Cb and Cr.
// The others keep whatever bytes they held, which no block fetch reads.
void ConvertRgbToYccHalfChroma(std::span<uint8_t> aPixels, int32_t nWidth) {
    const std::size_t nLineBytes = static_cast<std::size_t>(nWidth) * 3;
    const std::size_t nLines = aPixels.size() / nLineBytes;
    uint8_t* pLine = aPixels.data();
    for (std::size_t nLine = 0; nLine < nLines; ++nLine, pLine += nLineBytes) {
        uint8_t* p = pLine;
        uint8_t* const pEnd = pLine + nLineBytes;
        if (nLine % 2 != 0) {
            for (; p != pEnd; p += 3) {
                ConvertLuma(p);
            }
            continue;
        }
        for (int32_t x = 0; x + 1 < nWidth; x += 2, p += 6) {
            ConvertPixel(p);
            ConvertLuma(p + 3);
        }
        if (p != pEnd) {
            ConvertPixel(p);
        }
    }
}

void ConvertRgbToGrey(std::span<uint8_t> aPixels) {
    uint8_t* p = aPixels.data();
    uint8_t* const pEnd = p + aPixels.size() / 3 * 3;
    for (; p != pEnd; p += 3) {
        ConvertLuma(p);
        p[1] = 128;
        p[2] = 128;
    }
}

bool FetchBlock(const JpegEncoder& encoder, std::array<int16_t, 64>& aBlock) {
    const JpegComponent& component = encoder.aComponent[encoder.nComponent];
    // Pixels per sample: 1 for a component at the largest factors, 2 for
    // one sampled at half of them.
    const int32_t nStepX = encoder.nMaxHSamp / component.nHSamp;
    const int32_t nStepY = encoder.nMaxVSamp / component.nVSamp;
    const int32_t nFirstX = encoder.nMcuX + 8 * nStepX * (encoder.nBlockH - 1);
    const int32_t nFirstY = 8 * nStepY * (encoder.nBlockV - 1);
    const int32_t nAvailX = encoder.nWidth - nFirstX;
    const int32_t nAvailY = encoder.nLinesLeft - nFirstY;
    if (nAvailX <= 0 || nAvailY <= 0) {
        aBlock.fill(128);
        return false;
    }
    const int32_t nCols = std::min<int32_t>(8, (nAvailX + nStepX - 1) / nStepX);
    const int32_t nLines = std::min<int32_t>(8, (nAvailY + nStepY - 1) / nStepY);
    const std::ptrdiff_t nPixelBytes = encoder.nComponents;
    const std::ptrdiff_t nLineBytes = static_cast<std::ptrdiff_t>(encoder.nWidth) * nPixelBytes;
    const uint8_t* pFirst = encoder.pChunk + nFirstY * nLineBytes + nFirstX * nPixelBytes +
                            encoder.nComponent;
    const std::ptrdiff_t nSampleStep = nStepX * nPixelBytes;

    int16_t nLast = 0;
    int16_t* pOut = aBlock.data();
    for (int32_t i = 0; i < nLines; ++i, pOut += 8) {
        const uint8_t* pIn = pFirst + i * nStepY * nLineBytes;
        int32_t j = 0;
        for (; j < nCols; ++j, pIn += nSampleStep) {
            pOut[j] = static_cast<int16_t>(*pIn);
        }
        nLast = pOut[nCols - 1];
        for (; j < 8; ++j) {
            pOut[j] = nLast;
        }
    }
    std::fill(pOut, aBlock.data() + 64, nLast);
    return true;
}

void Quantize(const std::array<uint8_t, 64>& aTable, std::array<int16_t, 64>& aBlock) {
    std::array<int16_t, 64> aZigzag{};
    for (std::size_t i = 0; i < 64; ++i) {
        aZigzag[kJpegZigzag[i]] = aBlock[i];
    }
    for (std::size_t k = 0; k < 64; ++k) {
        aBlock[k] = static_cast<int16_t>(aZigzag[k] / aTable[k]);
    }
}

// Exact division by multiplication: for a divisor d in 1..255 and n below
// 4,096, n * ceil(2^20 / d) >> 20 is n / d, since the excess of the
// reciprocal times n stays below 1 / d, and the product fits 32 bits. The
// DCT of 8-bit samples stays within +-1,030, so every coefficient qualifies;
// a larger one would be divided.
JpegQuantRecip QuantReciprocals(const std::array<uint8_t, 64>& aTable) {
    JpegQuantRecip recip{};
    for (std::size_t i = 0; i < 64; ++i) {
        const uint32_t nDivisor = aTable[kJpegZigzag[i]];
        recip.aDivisor[i] = static_cast<uint8_t>(nDivisor);
        recip.aRecip[i] = ((uint32_t{1} << kQuantShift) + nDivisor - 1) / nDivisor;
    }
    return recip;
}

void QuantizeFast(const JpegQuantRecip& recip, std::array<int16_t, 64>& aBlock) {
    // In natural order, which compiles to vector code, then gathered into
    // zigzag order.
    std::array<int16_t, 64> aQuotient;
    uint32_t nLarge = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        const int32_t nValue = aBlock[i];
        const uint32_t nMagnitude = static_cast<uint32_t>(nValue < 0 ? -nValue : nValue);
        nLarge |= nMagnitude >> kQuantMagnitudeBits;
        const int32_t nQuotient = static_cast<int32_t>((nMagnitude * recip.aRecip[i]) >> kQuantShift);
        aQuotient[i] = static_cast<int16_t>(nValue < 0 ? -nQuotient : nQuotient);
    }
    if (nLarge != 0) {
        for (std::size_t i = 0; i < 64; ++i) {
            aQuotient[i] = static_cast<int16_t>(aBlock[i] / recip.aDivisor[i]);
        }
    }
    for (std::size_t k = 0; k < 64; ++k) {
        aBlock[k] = aQuotient[kJpegNatural[k]];
    }
}

}  // namespace ztk
