// Pixel steps of the JPEG encoder after the colour conversion
// (jpeg_colour.cpp): the block fetch with edge filling and chroma
// subsampling, and quantisation into zigzag order; the forward DCT between
// them is in jpeg_dct.cpp. The printer's decoder expects one exact stream,
// so every step is integer arithmetic with fixed rounding.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ztk {
namespace {

// The 8 x 8 samples of a block lying wholly inside the image.
template <std::ptrdiff_t kSampleStep>
void FetchWholeBlock(const uint8_t* pFirst, std::ptrdiff_t nRowStep, std::array<int16_t, 64>& aBlock) {
    int16_t* pOut = aBlock.data();
    for (int32_t i = 0; i < 8; ++i, pFirst += nRowStep, pOut += 8) {
        for (int32_t j = 0; j < 8; ++j) {
            pOut[j] = pFirst[j * kSampleStep];
        }
    }
}

constexpr uint32_t kQuantMagnitudeBits = 12;  // reciprocals are exact below 4,096

}  // namespace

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
    const std::ptrdiff_t nRowStep = nStepY * nLineBytes;
    // Blocks inside the image, nearly all of them, need no edge filling; the
    // two sample steps of three-byte pixels get loops of fixed shape.
    if (nCols == 8 && nLines == 8 && (nSampleStep == 3 || nSampleStep == 6)) {
        if (nSampleStep == 3) {
            FetchWholeBlock<3>(pFirst, nRowStep, aBlock);
        } else {
            FetchWholeBlock<6>(pFirst, nRowStep, aBlock);
        }
        return true;
    }

    int16_t nLast = 0;
    int16_t* pOut = aBlock.data();
    for (int32_t i = 0; i < nLines; ++i, pOut += 8) {
        const uint8_t* pIn = pFirst + i * nRowStep;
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

// Exact division by multiplication in 16-bit steps: for a divisor d in
// 1..255 take s = max(1, ceil(log2 d)) and m = ceil(2^(12 + s) / d), at most
// 8,192. For n below 4,096, ((16 n) m >> 16) is n m >> 12 (16 n fits 16
// bits), and multiplying that by 2^(16 - s) and keeping the high half shifts
// it right by s more: n m >> (12 + s) in all. The excess of m d over
// 2^(12 + s) is below d <= 2^s, so the excess of n m over n / d times
// 2^(12 + s) stays below one step of n / d, and the result is n / d
// truncated. The DCT of 8-bit samples stays within +-1,500, so every
// coefficient qualifies; a larger one would be divided.
JpegQuantRecip QuantReciprocals(const std::array<uint8_t, 64>& aTable) {
    JpegQuantRecip recip{};
    for (std::size_t i = 0; i < 64; ++i) {
        const uint32_t nDivisor = aTable[kJpegZigzag[i]];
        const uint32_t nShift = std::max<uint32_t>(1, std::bit_width(nDivisor - 1));
        recip.aDivisor[i] = static_cast<uint8_t>(nDivisor);
        recip.aMul[i] = static_cast<uint16_t>(((uint32_t{1} << (12 + nShift)) + nDivisor - 1) / nDivisor);
        recip.aScale[i] = static_cast<uint16_t>(uint32_t{1} << (16 - nShift));
    }
    return recip;
}

namespace {

#if defined(__SSE2__)

// The quotients of the 64 coefficients in natural order; false when one of
// them is too large for the reciprocals.
bool DivideByReciprocals(const JpegQuantRecip& recip, const std::array<int16_t, 64>& aBlock,
                                            std::array<int16_t, 64>& aQuotient) {
    __m128i nLarge = _mm_setzero_si128();
    for (std::size_t i = 0; i < 64; i += 8) {
        const __m128i nValue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock.data() + i));
        const __m128i nSign = _mm_srai_epi16(nValue, 15);
        const __m128i nMagnitude = _mm_sub_epi16(_mm_xor_si128(nValue, nSign), nSign);
        nLarge = _mm_or_si128(nLarge, nMagnitude);
        const __m128i nMul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recip.aMul.data() + i));
        const __m128i nScale = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recip.aScale.data() + i));
        const __m128i nQuotient = _mm_mulhi_epu16(_mm_mulhi_epu16(_mm_slli_epi16(nMagnitude, 4), nMul), nScale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aQuotient.data() + i),
                         _mm_sub_epi16(_mm_xor_si128(nQuotient, nSign), nSign));
    }
    // Magnitudes of 4,096 and more (-32,768 reads as 32,768) have a bit
    // above the lowest twelve.
    const __m128i nHighBits = _mm_srli_epi16(nLarge, kQuantMagnitudeBits);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(nHighBits, _mm_setzero_si128())) == 0xFFFF;
}

#else

bool DivideByReciprocals(const JpegQuantRecip& recip, const std::array<int16_t, 64>& aBlock,
                                            std::array<int16_t, 64>& aQuotient) {
    uint32_t nLarge = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        const int32_t nValue = aBlock[i];
        const uint32_t nMagnitude = static_cast<uint32_t>(nValue < 0 ? -nValue : nValue);
        nLarge |= nMagnitude >> kQuantMagnitudeBits;
        const uint32_t nHigh = ((nMagnitude << 4) * recip.aMul[i]) >> 16;
        const int32_t nQuotient = static_cast<int32_t>((nHigh * recip.aScale[i]) >> 16);
        aQuotient[i] = static_cast<int16_t>(nValue < 0 ? -nQuotient : nQuotient);
    }
    return nLarge == 0;
}

#endif

}  // namespace

void QuantizeFast(const JpegQuantRecip& recip, std::array<int16_t, 64>& aBlock) {
    std::array<int16_t, 64> aQuotient;
    if (!DivideByReciprocals(recip, aBlock, aQuotient)) {
        for (std::size_t i = 0; i < 64; ++i) {
            aQuotient[i] = static_cast<int16_t>(aBlock[i] / recip.aDivisor[i]);
        }
    }
    // Most quotients are zero: clear the block and place only the others at
    // their zigzag positions.
    aBlock.fill(0);
    for (uint64_t nBits = NonZeroMask(aQuotient); nBits != 0; nBits &= nBits - 1) {
        const int32_t i = std::countr_zero(nBits);
        aBlock[kJpegZigzag[i]] = aQuotient[i];
    }
}

}  // namespace ztk
