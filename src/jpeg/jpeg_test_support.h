// Test helpers for the JPEG encoder: the parameters the band path uses, and
// a driver that runs the call protocol over a whole RGB image and collects
// every status and output block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg/jpeg_encoder.h"

namespace ztk::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr std::array<uint8_t, 4> kSampling22 = {2, 1, 1, 1};
inline constexpr std::array<uint8_t, 4> kSampling11 = {1, 1, 1, 1};
inline constexpr std::array<uint8_t, 18> kJfif600 = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46,
                                                      0x49, 0x46, 0x00, 0x01, 0x00, 0x01,
                                                      0x02, 0x58, 0x02, 0x58, 0x00, 0x00};

inline JpegParams PhotoParams(int16_t nWidth, int16_t nHeight, int16_t nColorMode = 2) {
    JpegParams params;
    params.nWidth = nWidth;
    params.nHeight = nHeight;
    params.nComponents = 3;
    params.pHSamp = kSampling22.data();
    params.pVSamp = kSampling22.data();
    params.fQuality = 0.5f;
    params.bColorTransform = 1;
    params.bNoAdobe = 1;
    params.nRestartInterval = -1;
    params.pAppSegment = kJfif600.data();
    params.nAppSegmentLength = 18;
    params.nColorMode = nColorMode;
    return params;
}

// An RGB image where every pixel has the same colour.
inline Bytes FlatImage(int32_t nWidth, int32_t nHeight, uint8_t r, uint8_t g, uint8_t b) {
    Bytes image(static_cast<size_t>(nWidth) * nHeight * 3);
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = r;
        image[i + 1] = g;
        image[i + 2] = b;
    }
    return image;
}

// A busy image: every byte from a small linear congruential sequence.
inline Bytes NoiseImage(int32_t nWidth, int32_t nHeight, uint32_t nSeed) {
    Bytes image(static_cast<size_t>(nWidth) * nHeight * 3);
    for (uint8_t& byte : image) {
        nSeed = nSeed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(nSeed >> 16);
    }
    return image;
}

struct EncodedImage {
    Bytes stream;                  // every handed-over block, in order
    std::vector<int32_t> aBlocks;  // byte count of each block
    std::vector<uint8_t> aStatus;  // every status returned
};

// Feeds the image MCU row by MCU row (16 lines with 2 x 2 sampling) as the
// band path does, taking every block and calling again until the image is
// finished.
inline EncodedImage EncodeImage(JpegEncoder* pEncoder, const JpegParams& params, const Bytes& image) {
    EncodedImage out;
    const int32_t nLineBytes = params.nWidth * 3;
    const int32_t nRowLines = GetJpegInputSize(pEncoder) / nLineBytes;
    Bytes chunk(static_cast<size_t>(GetJpegInputSize(pEncoder)));
    for (int32_t nStart = 0; nStart < params.nHeight; nStart += nRowLines) {
        const int32_t nLines = std::min(nRowLines, params.nHeight - nStart);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(nStart) * nLineBytes, nLines * nLineBytes,
                    chunk.begin());
        for (int32_t nCalls = 0;; ++nCalls) {
            if (nCalls > 100000) {
                ADD_FAILURE() << "encoder does not finish";
                return out;
            }
            JpegResult result = EncodeJpeg(pEncoder, chunk.data(), nLines * nLineBytes);
            out.aStatus.push_back(result.nStatus);
            if (result.nStatus == kJpegBlockReady) {
                out.stream.insert(out.stream.end(), result.pBlock, result.pBlock + result.nByteCount);
                out.aBlocks.push_back(result.nByteCount);
                FreeJpegBlock(result.pBlock);
            } else if (result.nStatus != kJpegContinue) {
                break;
            }
        }
    }
    return out;
}

inline EncodedImage EncodeImage(const JpegParams& params, const Bytes& image) {
    JpegEncoder* pEncoder = CreateJpegEncoder(&params);
    EXPECT_NE(pEncoder, nullptr);
    EncodedImage out = EncodeImage(pEncoder, params, image);
    FreeJpegEncoder(pEncoder);
    return out;
}

// The bytes as a string of '0' and '1', most significant bit first.
inline std::string BitString(const uint8_t* pData, size_t nCount) {
    std::string bits;
    for (size_t i = 0; i < nCount; ++i) {
        for (int32_t b = 7; b >= 0; --b) {
            bits.push_back(((pData[i] >> b) & 1) != 0 ? '1' : '0');
        }
    }
    return bits;
}

}  // namespace ztk::testing
