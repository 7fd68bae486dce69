// Entropy coding and bit output of the JPEG encoder: Huffman codes derived
// from the tables' code-length counts, baseline coding of the DC difference
// and the AC run/size symbols, and byte output with 0xFF stuffing. The
// encoder's state keeps the pending bits as one byte; while a block is coded
// they live in a wider local register so the inner loop writes whole bytes.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg/jpeg_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ztk {
namespace {

constexpr uint8_t kSymbolZrl = 0xF0;
constexpr uint8_t kSymbolEob = 0x00;

// Pending bits at the low end of nAcc, nBits of them: fewer than 32 between
// calls of Put, fewer than 8 once drained. Complete bytes go to pOut with a
// 0x00 after every 0xFF; they leave four at a time, one by one only when a
// 0xFF is among them.
struct BitSink {
    uint8_t* pOut;
    uint64_t nAcc;
    int32_t nBits;

    // nCount is at most 32.
    void Put(uint32_t nValue, int32_t nCount) {
        nAcc = (nAcc << nCount) | nValue;
        nBits += nCount;
        if (nBits >= 32) {
            nBits -= 32;
            PutWord(static_cast<uint32_t>(nAcc >> nBits));
        }
    }

    void PutWord(uint32_t nWord) {
        // A byte of the word is 0xFF exactly when the same byte of its
        // complement is zero.
        const uint32_t nInverse = ~nWord;
        if (((nInverse - 0x01010101u) & nWord & 0x80808080u) != 0) {
            for (int32_t nShift = 24; nShift >= 0; nShift -= 8) {
                PutByte(static_cast<uint8_t>(nWord >> nShift));
            }
            return;
        }
        pOut[0] = static_cast<uint8_t>(nWord >> 24);
        pOut[1] = static_cast<uint8_t>(nWord >> 16);
        pOut[2] = static_cast<uint8_t>(nWord >> 8);
        pOut[3] = static_cast<uint8_t>(nWord);
        pOut += 4;
    }

    void PutByte(uint8_t nByte) {
        *pOut++ = nByte;
        if (nByte == 0xFF) {
            *pOut++ = 0x00;
        }
    }

    // Writes the complete bytes still pending.
    void Drain() {
        while (nBits >= 8) {
            nBits -= 8;
            PutByte(static_cast<uint8_t>(nAcc >> nBits));
        }
    }
};

BitSink LoadSink(const JpegEncoder& encoder, uint8_t* pOut) {
    return BitSink{pOut, static_cast<uint64_t>(encoder.nBitAcc >> encoder.nBitsFree),
                   8 - encoder.nBitsFree};
}

void StoreSink(JpegEncoder& encoder, BitSink& sink) {
    sink.Drain();
    encoder.nBitsFree = static_cast<uint8_t>(8 - sink.nBits);
    encoder.nBitAcc = static_cast<uint8_t>((sink.nAcc << encoder.nBitsFree) & 0xFF);
}

// Magnitude category: the number of bits of |v|.
int32_t Category(int32_t nValue) {
    return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(nValue < 0 ? -nValue : nValue)));
}

// The category's extra bits: the low bits of v, or of v - 1 when negative.
uint32_t ExtraBits(int32_t nValue, int32_t nCategory) {
    const int32_t nBits = nValue < 0 ? nValue - 1 : nValue;
    return static_cast<uint32_t>(nBits) & ((uint32_t{1} << nCategory) - 1);
}

void PutSymbol(BitSink& sink, const JpegHuffTable& table, uint8_t nSymbol) {
    sink.Put(table.aCode[nSymbol], table.aLength[nSymbol]);
}

// One symbol and its extra bits in a single write (at most 16 + 11 bits).
void PutCoded(BitSink& sink, const JpegHuffTable& table, int32_t nSymbol, int32_t nValue,
              int32_t nCategory) {
    const uint32_t nCode = table.aCode[nSymbol];
    sink.Put((nCode << nCategory) | ExtraBits(nValue, nCategory),
             table.aLength[nSymbol] + nCategory);
}

}  // namespace

uint64_t NonZeroMask(const std::array<int16_t, 64>& aBlock) {
    uint64_t nMask = 0;
#if defined(__SSE2__)
    const __m128i nZero = _mm_setzero_si128();
    for (std::size_t k = 0; k < 64; k += 16) {
        const __m128i nLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock.data() + k));
        const __m128i nHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock.data() + k + 8));
        const __m128i nIsZero = _mm_packs_epi16(_mm_cmpeq_epi16(nLow, nZero), _mm_cmpeq_epi16(nHigh, nZero));
        nMask |= static_cast<uint64_t>(~_mm_movemask_epi8(nIsZero) & 0xFFFF) << k;
    }
#else
    for (std::size_t k = 0; k < 64; ++k) {
        nMask |= static_cast<uint64_t>(aBlock[k] != 0) << k;
    }
#endif
    return nMask;
}

void DeriveHuffmanCodes(std::span<const uint8_t, 16> aCounts, std::span<const uint8_t> aValues,
                        JpegHuffTable& table) {
    table.aCode.fill(0);
    table.aLength.fill(0);
    uint32_t nCode = 0;
    std::size_t k = 0;
    for (int32_t nLength = 1; nLength <= 16; ++nLength) {
        for (int32_t n = 0; n < aCounts[nLength - 1] && k < aValues.size(); ++n, ++k) {
            table.aCode[aValues[k]] = static_cast<uint16_t>(nCode);
            table.aLength[aValues[k]] = static_cast<uint8_t>(nLength);
            ++nCode;
        }
        nCode <<= 1;
    }
}

namespace {

// The block's values by their place in zigzag order: a whole block, or only
// the non-zero ones, in order, as a row prepared ahead holds them.
struct WholeBlock {
    const int16_t* pValues;
    int32_t Dc(uint64_t) const { return pValues[0]; }
    int32_t Next(int32_t k) { return pValues[k]; }
};
struct PackedBlock {
    const uint8_t* pValues;  // unaligned
    int32_t Dc(uint64_t nMask) {
        return (nMask & 1) != 0 ? Next(0) : 0;
    }
    int32_t Next(int32_t) {
        int16_t nValue;
        std::memcpy(&nValue, pValues, sizeof nValue);
        pValues += sizeof nValue;
        return nValue;
    }
};

template <class Values>
int32_t CodeValues(JpegEncoder& encoder, uint8_t* pOut, uint64_t nNonZero, Values values) {
    const JpegComponent& component = encoder.aComponent[encoder.nComponent];
    const JpegHuffTable& dc = encoder.aHuff[component.nDcTable].dc;
    const JpegHuffTable& ac = encoder.aHuff[component.nAcTable & 0x0F].ac;
    BitSink sink = LoadSink(encoder, pOut);

    int16_t& nPredictor = encoder.aDcPred[encoder.nComponent];
    const auto nDcValue = static_cast<int16_t>(values.Dc(nNonZero));
    const int32_t nDiff = nDcValue - nPredictor;
    nPredictor = nDcValue;
    const int32_t nDcCategory = Category(nDiff);
    PutCoded(sink, dc, nDcCategory, nDiff, nDcCategory);

    // Only the non-zero coefficients are visited; the zeros before each
    // make its run, every 16 of them a ZRL. Zeros after the last one are
    // all said by EOB.
    int32_t nPrevious = 0;
    for (uint64_t nBits = nNonZero & ~uint64_t{1}; nBits != 0; nBits &= nBits - 1) {
        const int32_t k = std::countr_zero(nBits);
        int32_t nRun = k - nPrevious - 1;
        for (; nRun >= 16; nRun -= 16) {
            PutSymbol(sink, ac, kSymbolZrl);
        }
        const int32_t nValue = values.Next(k);
        const int32_t nCategory = Category(nValue);
        PutCoded(sink, ac, nRun * 16 + nCategory, nValue, nCategory);
        nPrevious = k;
    }
    if ((nNonZero >> 63) == 0) {
        PutSymbol(sink, ac, kSymbolEob);
    }

    StoreSink(encoder, sink);
    return static_cast<int32_t>(sink.pOut - pOut);
}

}  // namespace

int32_t CodeBlock(JpegEncoder& encoder, uint8_t* pOut) {
    return CodeValues(encoder, pOut, NonZeroMask(encoder.aBlock), WholeBlock{encoder.aBlock.data()});
}

int32_t CodePackedBlock(JpegEncoder& encoder, uint8_t* pOut, uint64_t nNonZero, const uint8_t* pValues) {
    return CodeValues(encoder, pOut, nNonZero, PackedBlock{pValues});
}

void WriteBits(JpegEncoder& encoder, int32_t nCount, uint32_t nBits) {
    BitSink sink = LoadSink(encoder, encoder.pWrite);
    sink.Put(nBits & ((uint32_t{1} << nCount) - 1), nCount);
    StoreSink(encoder, sink);
    encoder.nFree -= static_cast<int32_t>(sink.pOut - encoder.pWrite);
    encoder.pWrite = sink.pOut;
}

int32_t PendingFlushBytes(const JpegEncoder& encoder) {
    if (encoder.nBitsFree >= 8) {
        return 0;
    }
    const uint32_t nFill = (uint32_t{1} << encoder.nBitsFree) - 1;
    return (encoder.nBitAcc | nFill) == 0xFF ? 2 : 1;
}

void FlushBits(JpegEncoder& encoder) {
    if (encoder.nBitsFree < 8) {
        // Fill the rest of the byte with 1-bits.
        WriteBits(encoder, encoder.nBitsFree, 0xFF);
    }
}

}  // namespace ztk
