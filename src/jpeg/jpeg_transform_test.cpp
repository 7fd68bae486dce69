#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg/jpeg_test_support.h"

namespace ztk {
namespace {

using testing::Bytes;

struct ColourCase {
    uint8_t r, g, b;
    uint8_t y, cb, cr;
};

TEST(JpegColour, ConvertsToYccWithClipping) {
    const ColourCase aCases[] = {
        {255, 255, 255, 255, 128, 128},  // white
        {0, 0, 0, 0, 128, 128},          // black
        {0, 0, 255, 29, 255, 107},       // blue: Cb 256 is limited to 255
        {255, 0, 0, 76, 85, 255},        // red: Cr 256 is limited
        {255, 255, 0, 226, 1, 149},      // yellow: Cb at its lowest
    };
    for (const ColourCase& c : aCases) {
        Bytes pixel = {c.r, c.g, c.b};
        ConvertRgbToYcc(pixel);
        EXPECT_EQ(pixel, (Bytes{c.y, c.cb, c.cr})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        Bytes grey = {c.r, c.g, c.b};
        ConvertRgbToGrey(grey);
        EXPECT_EQ(grey, (Bytes{c.y, 128, 128}));
    }
}

// A long span is converted several pixels at a time; every pixel must come
// out as it does alone, the cube's corners (where the chroma is limited)
// among them.
TEST(JpegColour, SpansConvertAsSinglePixels) {
    Bytes source = testing::NoiseImage(101, 3, 17);
    for (int32_t nCorner = 0; nCorner < 8; ++nCorner) {
        for (int32_t k = 0; k < 3; ++k) {
            source[static_cast<size_t>(nCorner * 3 * 5 + k)] = (nCorner >> k & 1) != 0 ? 255 : 0;
        }
    }
    for (const auto pConvert : {ConvertRgbToYcc, ConvertRgbToGrey}) {
        Bytes whole = source;
        pConvert(whole);
        for (size_t i = 0; i < source.size(); i += 3) {
            Bytes pixel(source.begin() + static_cast<std::ptrdiff_t>(i),
                        source.begin() + static_cast<std::ptrdiff_t>(i + 3));
            pConvert(pixel);
            ASSERT_EQ(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(i),
                            whole.begin() + static_cast<std::ptrdiff_t>(i + 3)),
                      pixel)
                << "pixel " << i / 3;
        }
    }
}

TEST(JpegColour, ConvertsEveryPixelOfTheSpanOnly) {
    Bytes pixels = {0, 0, 255, 0, 0, 255, 7};  // two pixels and a stray byte
    ConvertRgbToYcc(pixels);
    EXPECT_EQ(pixels, (Bytes{29, 255, 107, 29, 255, 107, 7}));
}

// With 2 x 2 luminance sampling only Y everywhere and the chroma of the
// even pixels of the even lines are read; those must match the full
// conversion, at odd widths too.
TEST(JpegColour, HalfChromaConvertsWhatTheFetchReads) {
    for (const int32_t nWidth : {1, 4, 5, 37}) {
        const int32_t nLines = 3;
        const Bytes source = testing::NoiseImage(nWidth, nLines, 5);
        Bytes full = source;
        ConvertRgbToYcc(full);
        Bytes half = source;
        ConvertRgbToYccHalfChroma(half, nWidth);
        for (int32_t line = 0; line < nLines; ++line) {
            for (int32_t x = 0; x < nWidth; ++x) {
                const size_t i = static_cast<size_t>((line * nWidth + x) * 3);
                EXPECT_EQ(half[i], full[i]) << nWidth << ": " << x << "," << line;
                if (x % 2 == 0 && line % 2 == 0) {
                    EXPECT_EQ(half[i + 1], full[i + 1]) << nWidth << ": " << x << "," << line;
                    EXPECT_EQ(half[i + 2], full[i + 2]) << nWidth << ": " << x << "," << line;
                }
            }
        }
    }
}

std::array<int16_t, 64> FlatBlock(int16_t nValue) {
    std::array<int16_t, 64> aBlock;
    aBlock.fill(nValue);
    return aBlock;
}

TEST(JpegDct, FlatBlocksHaveOnlyTheirFixedPointDc) {
    std::array<int16_t, 64> aBlock = FlatBlock(200);
    ForwardDct(aBlock);
    EXPECT_EQ(aBlock[0], 575);  // the exact transform gives 576
    for (size_t i = 1; i < 64; ++i) {
        EXPECT_EQ(aBlock[i], 0) << i;
    }

    aBlock = FlatBlock(128);
    ForwardDct(aBlock);
    Quantize(kJpegLumaQuant, aBlock);
    EXPECT_EQ(aBlock, FlatBlock(0));
}

// The fixed-point transform stays within a unit or so of the exact one, in
// natural orientation (row = vertical frequency).
TEST(JpegDct, FollowsTheExactTransform) {
    const Bytes noise = testing::NoiseImage(64, 8, 99);
    for (size_t nBlock = 0; nBlock < 8; ++nBlock) {
        std::array<int16_t, 64> aBlock;
        for (size_t i = 0; i < 64; ++i) {
            aBlock[i] = noise[nBlock * 64 + i];
        }
        // A vertical ramp in one block so some energy lies along one axis only.
        if (nBlock == 0) {
            for (size_t i = 0; i < 64; ++i) {
                aBlock[i] = static_cast<int16_t>(30 * (i / 8));
            }
        }
        const std::array<int16_t, 64> aSamples = aBlock;
        ForwardDct(aBlock);
        for (int32_t v = 0; v < 8; ++v) {
            for (int32_t u = 0; u < 8; ++u) {
                double fSum = 0.0;
                for (int32_t y = 0; y < 8; ++y) {
                    for (int32_t x = 0; x < 8; ++x) {
                        fSum += (aSamples[static_cast<size_t>(y * 8 + x)] - 128) *
                                std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                                std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                    }
                }
                const double fCu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                const double fCv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                const double fExact = 0.25 * fCu * fCv * fSum;
                EXPECT_NEAR(aBlock[static_cast<size_t>(v * 8 + u)], fExact, 1.5)
                    << "block " << nBlock << " u " << u << " v " << v;
            }
        }
    }
}

// The vector forms and the shortcut for flat blocks must give the very
// integers of the plain transform, also for the blocks that drive each
// coefficient to its extreme (samples 0 and 255 following the signs of one
// basis function), where a narrowed intermediate would overflow first.
TEST(JpegDct, FastFormsMatchThePlainOne) {
    std::vector<std::array<int16_t, 64>> aBlocks;
    for (int16_t nValue = 0; nValue < 256; ++nValue) {
        aBlocks.push_back(FlatBlock(nValue));
    }
    for (int32_t nBasis = 0; nBasis < 64; ++nBasis) {
        std::array<int16_t, 64> aPositive;
        std::array<int16_t, 64> aNegative;
        for (int32_t i = 0; i < 64; ++i) {
            const double fSign = std::cos((2 * (i % 8) + 1) * (nBasis % 8) * std::numbers::pi / 16) *
                                 std::cos((2 * (i / 8) + 1) * (nBasis / 8) * std::numbers::pi / 16);
            aPositive[static_cast<size_t>(i)] = fSign >= 0 ? 255 : 0;
            aNegative[static_cast<size_t>(i)] = static_cast<int16_t>(255 - aPositive[static_cast<size_t>(i)]);
        }
        aBlocks.push_back(aPositive);
        aBlocks.push_back(aNegative);
    }
    const Bytes noise = testing::NoiseImage(64, 8 * 500, 3);
    for (size_t nBlock = 0; nBlock < noise.size() / 64; ++nBlock) {
        std::array<int16_t, 64> aBlock;
        for (size_t i = 0; i < 64; ++i) {
            aBlock[i] = noise[nBlock * 64 + i];
        }
        aBlocks.push_back(aBlock);
    }
    for (size_t n = 0; n < aBlocks.size(); ++n) {
        std::array<int16_t, 64> aVector = aBlocks[n];
        std::array<int16_t, 64> aPlain = aBlocks[n];
        ForwardDct(aVector);
        ForwardDctScalar(aPlain);
        ASSERT_EQ(aVector, aPlain) << "block " << n;
    }
    // Two blocks at once, each paired with the next (the last flat block
    // with the first extreme one too), give each block's own result.
    for (size_t n = 0; n + 1 < aBlocks.size(); ++n) {
        std::array<int16_t, 64> aFirst = aBlocks[n];
        std::array<int16_t, 64> aSecond = aBlocks[n + 1];
        ForwardDctPair(aFirst, aSecond);
        std::array<int16_t, 64> aPlainFirst = aBlocks[n];
        std::array<int16_t, 64> aPlainSecond = aBlocks[n + 1];
        ForwardDctScalar(aPlainFirst);
        ForwardDctScalar(aPlainSecond);
        ASSERT_EQ(aFirst, aPlainFirst) << "pair from block " << n;
        ASSERT_EQ(aSecond, aPlainSecond) << "pair from block " << n;
    }
}

TEST(JpegQuantize, ReordersIntoZigzagAndTruncatesTowardZero) {
    struct Case {
        size_t nNatural;  // row-major index of the coefficient
        int16_t nValue;
        size_t nZigzag;
        int16_t nExpected;
    };
    const Case aCases[] = {
        {0, 575, 0, 71},   // 575 / 8
        {1, -17, 1, -2},   // -17 / 6 truncates to -2, not -3
        {8, 13, 2, 2},     // row 1 column 0 is third in zigzag order
        {2, -5, 5, -1},    // -5 / 5
        {9, 6, 4, 1},      // 6 / 6
        {63, -99, 63, -1}, // -99 / 50 truncates to -1
    };
    std::array<uint8_t, 64> aTable{};
    for (size_t k = 0; k < 64; ++k) {
        aTable[k] = static_cast<uint8_t>((kJpegLumaQuant[k] + 1) / 2);
    }
    std::array<int16_t, 64> aBlock{};
    for (const Case& c : aCases) {
        aBlock[c.nNatural] = c.nValue;
    }
    std::array<int16_t, 64> aFast = aBlock;
    Quantize(aTable, aBlock);
    QuantizeFast(QuantReciprocals(aTable), aFast);
    for (const Case& c : aCases) {
        EXPECT_EQ(aBlock[c.nZigzag], c.nExpected) << "natural " << c.nNatural;
    }
    EXPECT_EQ(aFast, aBlock);
}

TEST(JpegQuantize, ReciprocalsDivideExactlyOverTheWholeRange) {
    for (int32_t nDivisor = 1; nDivisor <= 255; ++nDivisor) {
        std::array<uint8_t, 64> aTable;
        aTable.fill(static_cast<uint8_t>(nDivisor));
        const JpegQuantRecip recip = QuantReciprocals(aTable);
        for (int32_t nBase = -32768; nBase < 32768; nBase += 64) {
            std::array<int16_t, 64> aBlock;
            for (int32_t i = 0; i < 64; ++i) {
                aBlock[static_cast<size_t>(i)] = static_cast<int16_t>(nBase + i);
            }
            std::array<int16_t, 64> aFast = aBlock;
            Quantize(aTable, aBlock);
            QuantizeFast(recip, aFast);
            ASSERT_EQ(aFast, aBlock) << "divisor " << nDivisor << " from " << nBase;
        }
    }
}

// The block fetch reads a converted chunk: three bytes per pixel. The
// fixtures write distinct values per component, column and line.
class JpegFetch : public ::testing::Test {
protected:
    void Prepare(int16_t nWidth, int16_t nHeight, int32_t nLines, uint8_t (*pValue)(int32_t, int32_t, int32_t)) {
        params = testing::PhotoParams(nWidth, nHeight);
        pEncoder = CreateJpegEncoder(&params);
        ASSERT_NE(pEncoder, nullptr);
        chunk.assign(static_cast<size_t>(nWidth) * nLines * 3, 0);
        for (int32_t line = 0; line < nLines; ++line) {
            for (int32_t col = 0; col < nWidth; ++col) {
                for (int32_t k = 0; k < 3; ++k) {
                    chunk[static_cast<size_t>((line * nWidth + col) * 3 + k)] = pValue(k, col, line);
                }
            }
        }
        pEncoder->pChunk = chunk.data();
        pEncoder->nLinesLeft = static_cast<uint16_t>(nLines);
    }
    void TearDown() override { FreeJpegEncoder(pEncoder); }

    // Fetches the block of component c at (h, v) of the MCU at column x.
    std::array<int16_t, 64> Fetch(uint8_t c, uint8_t h, uint8_t v, uint16_t x, bool bInside = true) {
        pEncoder->nComponent = c;
        pEncoder->nBlockH = h;
        pEncoder->nBlockV = v;
        pEncoder->nMcuX = x;
        std::array<int16_t, 64> aBlock{};
        EXPECT_EQ(FetchBlock(*pEncoder, aBlock), bInside);
        return aBlock;
    }
    static std::array<int16_t, 8> Row(const std::array<int16_t, 64>& aBlock, size_t nRow) {
        std::array<int16_t, 8> aRow;
        std::copy_n(aBlock.begin() + static_cast<std::ptrdiff_t>(nRow * 8), 8, aRow.begin());
        return aRow;
    }

    JpegParams params;
    JpegEncoder* pEncoder = nullptr;
    Bytes chunk;
};

using Row8 = std::array<int16_t, 8>;

TEST_F(JpegFetch, RightEdgeOfA20PixelWideImage) {
    // Columns 16..19 are told apart by 16 per column, lines by 1.
    Prepare(20, 16, 16, [](int32_t k, int32_t col, int32_t line) {
        return static_cast<uint8_t>(col < 16 ? 0 : k * 80 + (col - 16) * 16 + line);
    });
    // Second MCU, upper left luminance block: 4 columns, the fourth repeated.
    const std::array<int16_t, 64> aLuma = Fetch(0, 1, 1, 16);
    EXPECT_EQ(Row(aLuma, 0), (Row8{0, 16, 32, 48, 48, 48, 48, 48}));
    EXPECT_EQ(Row(aLuma, 7), (Row8{7, 23, 39, 55, 55, 55, 55, 55}));
    // The block at h = 2 lies wholly outside.
    EXPECT_EQ(Fetch(0, 2, 1, 16, false), FlatBlock(128));
    // Chroma: columns 16 and 18 of lines 0, 2, 4, ..., the second repeated.
    const std::array<int16_t, 64> aCb = Fetch(1, 1, 1, 16);
    EXPECT_EQ(Row(aCb, 0), (Row8{80, 112, 112, 112, 112, 112, 112, 112}));
    EXPECT_EQ(Row(aCb, 3), (Row8{86, 118, 118, 118, 118, 118, 118, 118}));
    const std::array<int16_t, 64> aCr = Fetch(2, 1, 1, 16);
    EXPECT_EQ(Row(aCr, 7), (Row8{174, 206, 206, 206, 206, 206, 206, 206}));
}

TEST_F(JpegFetch, LastMcuRowOfA1001LineImage) {
    // The last MCU row of 1,001 lines holds 9 of them.
    Prepare(16, 1001, 9, [](int32_t k, int32_t col, int32_t line) {
        return static_cast<uint8_t>((k == 0 ? 0 : 100) + line * 10 + col);
    });
    // The lower right luminance block takes line 8 and repeats its last sample.
    const std::array<int16_t, 64> aLower = Fetch(0, 2, 2, 0);
    EXPECT_EQ(Row(aLower, 0), (Row8{88, 89, 90, 91, 92, 93, 94, 95}));
    for (size_t r = 1; r < 8; ++r) {
        EXPECT_EQ(Row(aLower, r), (Row8{95, 95, 95, 95, 95, 95, 95, 95})) << r;
    }
    // The upper ones are whole.
    EXPECT_EQ(Row(Fetch(0, 1, 1, 0), 7), (Row8{70, 71, 72, 73, 74, 75, 76, 77}));
    // Chroma takes lines 0, 2, 4, 6, 8 at the even columns, then repeats the
    // last sample written.
    const std::array<int16_t, 64> aCb = Fetch(1, 1, 1, 0);
    EXPECT_EQ(Row(aCb, 0), (Row8{100, 102, 104, 106, 108, 110, 112, 114}));
    EXPECT_EQ(Row(aCb, 4), (Row8{180, 182, 184, 186, 188, 190, 192, 194}));
    for (size_t r = 5; r < 8; ++r) {
        EXPECT_EQ(Row(aCb, r), (Row8{194, 194, 194, 194, 194, 194, 194, 194})) << r;
    }
}

}  // namespace
}  // namespace ztk
