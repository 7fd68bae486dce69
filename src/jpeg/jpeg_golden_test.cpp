// Pins the encoder's exact output: every byte the printer receives is fixed,
// so a change to the pixel steps or the bit output that alters even one bit,
// or moves where an output block is handed over, shows here. Each image is
// coded through the public call protocol and the whole stream, with the size
// of every handed-over block, is reduced to a hash recorded from a known
// good encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "jpeg/jpeg_test_support.h"

namespace ztk {
namespace {

using testing::Bytes;

// Photo-like content: gradients across the image, a hard diagonal edge and a
// little noise, so flat, smooth and busy blocks all occur.
Bytes PhotoImage(int32_t nWidth, int32_t nHeight, uint32_t nSeed) {
    Bytes image(static_cast<size_t>(nWidth) * nHeight * 3);
    uint8_t* p = image.data();
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            nSeed = nSeed * 1103515245u + 12345u;
            const int32_t nNoise = static_cast<int32_t>((nSeed >> 16) & 15) - 8;
            const int32_t nEdge = x + y < (nWidth + nHeight) / 2 ? 0 : 90;
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / nWidth + nNoise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(y * 255 / nHeight + nEdge + nNoise, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(200 - nEdge + (x ^ y) % 32 + nNoise, 0, 255));
        }
    }
    return image;
}

// 64-bit FNV-1a over the stream, each block preceded by its byte count.
uint64_t StreamHash(const testing::EncodedImage& encoded) {
    uint64_t nHash = 14695981039346656037ull;
    const auto mix = [&nHash](uint8_t nByte) {
        nHash = (nHash ^ nByte) * 1099511628211ull;
    };
    size_t nOffset = 0;
    for (const int32_t nCount : encoded.aBlocks) {
        mix(static_cast<uint8_t>(nCount >> 8));
        mix(static_cast<uint8_t>(nCount & 0xFF));
        for (int32_t i = 0; i < nCount; ++i) {
            mix(encoded.stream[nOffset++]);
        }
    }
    return nHash;
}

bool HasStuffedFf(const Bytes& stream) {
    const uint8_t aStuffed[] = {0xFF, 0x00};
    return std::search(stream.begin(), stream.end(), std::begin(aStuffed), std::end(aStuffed)) != stream.end();
}

enum class Content { kPhoto, kNoise };

struct GoldenCase {
    const char* pszName;
    int16_t nWidth;
    int16_t nHeight;
    int16_t nColorMode;  // 2 colour, 0 grey
    bool bFullChroma;    // 1 x 1 sampling everywhere, with restart markers
    Content content;
    size_t nLength;
    uint64_t nHash;
};

TEST(JpegGolden, StreamsAreUnchanged) {
    const GoldenCase aCases[] = {
        {"1x1 colour", 1, 1, 2, false, Content::kPhoto, 659, 0x9cb7ccac9c2637ccull},
        {"1x1 grey", 1, 1, 0, false, Content::kPhoto, 657, 0x976e9c59aee35231ull},
        {"17x15 colour", 17, 15, 2, false, Content::kPhoto, 732, 0xb6390813d569754cull},
        {"20x25 colour", 20, 25, 2, false, Content::kPhoto, 791, 0xb43c43fbfe3abf4cull},
        {"20x25 grey", 20, 25, 0, false, Content::kPhoto, 751, 0x7f20483bd06c4c48ull},
        {"333x77 colour", 333, 77, 2, false, Content::kPhoto, 2684, 0xd84d5ca89d32057bull},
        {"333x77 grey", 333, 77, 0, false, Content::kPhoto, 2229, 0xa01e95b565bd4855ull},
        {"64x48 noise colour", 64, 48, 2, false, Content::kNoise, 2387, 0x2ca64b7216cd93dbull},
        {"64x48 noise grey", 64, 48, 0, false, Content::kNoise, 1946, 0x65d5272db7738a8eull},
        {"45x33 full chroma", 45, 33, 2, true, Content::kPhoto, 1014, 0x780f4feff846f3b5ull},
        {"40x24 noise full chroma", 40, 24, 2, true, Content::kNoise, 1612, 0x64faafc2b0528eb9ull},
    };
    for (const GoldenCase& c : aCases) {
        JpegParams params = testing::PhotoParams(c.nWidth, c.nHeight, c.nColorMode);
        if (c.bFullChroma) {
            params.pHSamp = testing::kSampling11.data();
            params.pVSamp = testing::kSampling11.data();
            params.nRestartInterval = 3;
        }
        const Bytes image = c.content == Content::kNoise ? testing::NoiseImage(c.nWidth, c.nHeight, 4321)
                                                         : PhotoImage(c.nWidth, c.nHeight, 77);
        const testing::EncodedImage encoded = testing::EncodeImage(params, image);
        ASSERT_GE(encoded.stream.size(), 2u) << c.pszName;
        EXPECT_EQ(encoded.stream[encoded.stream.size() - 1], 0xD9) << c.pszName;
        if (c.content == Content::kNoise) {
            EXPECT_TRUE(HasStuffedFf(encoded.stream)) << c.pszName;
        }
        const uint64_t nHash = StreamHash(encoded);
        EXPECT_EQ(encoded.stream.size(), c.nLength) << c.pszName;
        EXPECT_EQ(nHash, c.nHash) << c.pszName;
    }
}

}  // namespace
}  // namespace ztk
