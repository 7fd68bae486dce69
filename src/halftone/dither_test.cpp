// The dither kernel: thresholds, the matrix row across groups and bands,
// dot repeat, byte packing at the run's edges and black removing colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/halftone_tables.h"
#include "halftone/halftone_test_support.h"

namespace ztk {
namespace {

using testing::HalftoneFixture;

// Runs the ordered dither on known ink and reads the dots back, from a count over one whole matrix
// tile to hashes of a photo-like run. DitherBench sets just the layout, one bit per dot and eight
// dots per byte, and its Bit takes dot 0 from the top bit of byte 0, the order in which the kernel
// packs. Most tests hand in ink directly; two start from RGB pixels and go through the band
// functions.
struct DitherBench : HalftoneFixture {
    explicit DitherBench(int32_t t, int32_t nPitch = 1544) {
        context.nDotRepeat = static_cast<uint32_t>(t);
        context.nPlanePitch = nPitch;
        context.nDotsPerByte = 8;
        context.nBitsPerDot = 1;
    }
    bool Bit(int32_t k, int nRow, int32_t x) { return ((Byte(k, nRow, x / 8) >> (7 - x % 8)) & 1) != 0; }
};

// A pitch of 16 bytes is 128 dots, so the run meets each matrix entry once and the count tells how
// many entries let the amount print.
int32_t PrintedDots(uint16_t nAmount) {
    DitherBench b(1, 16);
    const std::vector<InkPixel> ink(128 * 128, InkPixel{nAmount, 0, 0, 0});
    DitherInk(&b.context, 0, ink.data(), 128, 0, 128);
    int32_t nDots = 0;
    for (int32_t k = 0; k < 128; ++k) {
        for (int32_t x = 0; x < 128; ++x) {
            nDots += b.Bit(k, 0, x) ? 1 : 0;
        }
    }
    return nDots;
}

// An amount prints where it exceeds four times the entry. 4 prints nothing and 5 prints 64 dots,
// so the lowest entry is 1, in 64 places. 1012 misses the 256 places that hold 253, and 1013 fills
// the tile.
TEST(DitherBand, ThresholdsOverTheWholeMatrix) {
    const std::pair<uint16_t, int32_t> kCases[] = {
        {0, 0}, {4, 0}, {5, 64}, {512, 8128}, {1012, 16384 - 256}, {1013, 16384}, {1023, 16384}};
    for (const auto& [nAmount, nDots] : kCases) {
        EXPECT_EQ(PrintedDots(nAmount), nDots) << "amount " << nAmount;
    }
}

TEST(DitherBand, MatrixRowFollowsThePageLine) {
    struct Case {
        uint16_t nBandIndex;
        uint16_t nBandHeight;
        int32_t nStartLine;
        int32_t nRow;  // of the call's first line
    };
    const Case kCases[] = {{0, 6812, 0, 0}, {0, 6812, 16, 16}, {0, 6812, 128, 0},
                           {1, 100, 30, 2},  {2, 100, 70, 14}};
    for (const Case& c : kCases) {
        DitherBench b(4);
        b.context.nBandIndex = c.nBandIndex;
        b.context.nBandHeight = c.nBandHeight;
        // Three lines of 40 pixels of one amount at t = 4, from pixel 2.
        const std::vector<InkPixel> ink(3 * 40, InkPixel{600, 0, 0, 0});
        DitherInk(&b.context, c.nStartLine, ink.data(), 3, 2, 40);
        for (int32_t k = 0; k < 3; ++k) {
            const auto& row = kDitherMatrix[static_cast<size_t>((c.nRow + k) % 128)];
            // Pixels 2 to 41 at t = 4 are dots 8 to 167. Eight dots on either side must stay
            // clear, and the matrix column counts from dot 0 of the line, not from the run,
            // starting again at dot 128.
            for (int32_t x = 0; x < 8 + 160 + 8; ++x) {
                const bool bInRun = x >= 8 && x < 168;
                EXPECT_EQ(b.Bit(k, 0, x), bInRun && 600 > 4 * row[static_cast<size_t>(x % 128)])
                    << "band " << c.nBandIndex << " start " << c.nStartLine << " line " << k << " dot " << x;
            }
        }
    }
}

// Edge bytes are overwritten whole: dots 0 to 2 and 10 to 15 become 0 and lose their part of 0xAA.
// The result ORs both bytes, where diffusion returns the first one with a dot.
TEST(DitherBand, WritesOnlyTheRunsBytesWhole) {
    DitherBench b(1);
    std::fill(b.planes.begin(), b.planes.end(), uint8_t{0xAA});
    const std::vector<InkPixel> ink(7, InkPixel{1023, 1023, 1023, 0});
    EXPECT_EQ(DitherInk(&b.context, 0, ink.data(), 1, 3, 7), 0x1F | 0xC0);  // dots 3..9
    for (int nRow = 0; nRow < 3; ++nRow) {
        EXPECT_EQ(b.Byte(0, nRow, 0), 0x1F);
        EXPECT_EQ(b.Byte(0, nRow, 1), 0xC0);
        EXPECT_EQ(b.Byte(0, nRow, 2), 0xAA);
    }
    EXPECT_EQ(b.Byte(0, 3, 0), 0x00);
}

TEST(DitherBand, BlackRemovesColourAfterTheResult) {
    DitherBench b(1);
    std::vector<InkPixel> ink(16, InkPixel{1023, 0, 1023, 1023});
    for (size_t i = 8; i < 16; ++i) {
        ink[i].nBlack = 0;
    }
    // Puts a magenta dot under black; without it that row would be empty whether or not black
    // clears colour.
    ink[2].nMagenta = 1023;
    EXPECT_EQ(DitherInk(&b.context, 0, ink.data(), 1, 0, 16), 0xFF);
    EXPECT_EQ(b.Byte(0, 3, 0), 0xFF);  // black
    EXPECT_EQ(b.Byte(0, 0, 0), 0x00);  // cyan under black
    EXPECT_EQ(b.Byte(0, 1, 0), 0x00);
    EXPECT_EQ(b.Byte(0, 2, 0), 0x00);
    EXPECT_EQ(b.Byte(0, 0, 1), 0xFF);  // cyan alone
    EXPECT_EQ(b.Byte(0, 2, 1), 0xFF);
    EXPECT_EQ(b.Byte(0, 3, 1), 0x00);
}

TEST(DitherBand, WhiteBandPrintsNothing) {
    DitherBench b(2);
    std::vector<uint8_t> rgb(3 * 64 * 4, 0xFF);
    RasterBand band{64, 4, rgb.data(), 64 * 3, 5};
    EXPECT_EQ(DitherBand(&b.context, 0, 64, &band, 4, 0, 64), 0);
    // The whole buffer is checked, so a stray dot outside the run would show too.
    EXPECT_TRUE(std::all_of(b.planes.begin(), b.planes.end(), [](uint8_t v) { return v == 0; }));
}

// Black-only printing takes black from the mono table, whatever the colour
// conversion makes of the grey, and prints no colour.
TEST(DitherBand, BlackOnlyPrintsOnlyBlack) {
    // With 1023 in each entry, grey 0x80 becomes full black.
    std::vector<uint16_t> aMono(256, 1023);
    std::vector<uint8_t> aAdjust(1792, 0);
    for (bool bDither : {true, false}) {
        HalftoneFixture f;
        f.context.nColorMode = 1;
        f.context.nHalftoneMethod = bDither ? 1 : 2;
        f.context.pMonoInk = reinterpret_cast<uint8_t*>(aMono.data());
        f.context.pAdjustTables = aAdjust.data();
        f.state.nPlaneMode = kPlaneModeBlackOnly;
        f.context.nPlanePitch = 1544;
        f.context.nDotRepeat = 1;
        f.context.nDotsPerByte = bDither ? 8 : 4;
        f.context.nBitsPerDot = bDither ? 1 : 2;
        // Single diffusion changes direction with each line, so two lines call both kernels.
        f.context.pPlaneKernelFwd = DiffuseDot2Fwd;
        f.context.pPlaneKernelRev = DiffuseDot2Rev;
        const std::array<int16_t, 1024> aQuiet{};  // threshold 2 at every dot
        f.state.pNoise = aQuiet.data();
        for (PlaneState& plane : f.state.aPlane) {
            // Full ink at threshold 2 takes code 3 and leaves 1023 - 1023 = 0, so four dots fill a
            // byte with 0xFF.
            plane.nLevel3Min = 506;
            plane.nLevel3Amount = 1023;
        }
        std::vector<uint8_t> rgb(3 * 16 * 2, 0x80);
        RasterBand band{16, 2, rgb.data(), 16 * 3, 5};
        const int32_t nResult = bDither ? DitherBand(&f.context, 0, 16, &band, 2, 0, 16)
                                        : DiffuseBandSingle(&f.context, 0, 16, &band, 2, 0, 16);
        EXPECT_NE(nResult, 0);
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(f.Byte(k, 0, 0) | f.Byte(k, 1, 0) | f.Byte(k, 2, 0), 0);
            EXPECT_EQ(f.Byte(k, 3, 0), 0xFF);
        }
    }
}

// The exact bytes of 20 lines of a photo-like run, t = 1 and t = 4, pinned.
TEST(DitherBand, OutputIsPinned) {
    const std::vector<InkPixel> ink = testing::PhotoInk(20, 500, 5);
    const std::pair<int32_t, uint64_t> kCases[] = {{1, 0x0b54c32fbf1dd471ull}, {4, 0x4eac2af5dc44cbdfull}};
    for (const auto& [t, nHash] : kCases) {
        DitherBench b(t);
        b.context.nBandHeight = 6812;
        b.context.nBandIndex = 0;
        EXPECT_NE(DitherInk(&b.context, 100, ink.data(), 20, 3, 500), 0);
        // Hashes 20 lines at full pitch, so bytes outside the run count as well.
        const uint64_t nGot = testing::Fnv(0xCBF29CE484222325ull, b.planes.data(), 20 * 4 * 1544);
        EXPECT_EQ(nGot, nHash) << "t " << t << std::hex << " 0x" << nGot;
    }
}

}  // namespace
}  // namespace ztk
