// The per-band halftone set-up: method, two-bit mode, dot-mode command, the
// mode lookup for every kind of key and the seeding of the error lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "halftone/halftone.h"
#include "halftone/halftone_test_support.h"
#include "output/test_output.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::HalftoneFixture;
using testing::RedirectedOutput;

// The tests run SetupHalftone on a fixture's context and compare what it leaves in the context,
// the halftone state and the error lines, along with the bytes it sends. A table of cases drives
// the lookup test, each on its own fixture so that nothing carries over. The seeding test first
// fills the state with other values, so a skipped write shows. The last test calls the set-up
// twice on one context, since what the first call left is what the second must keep.
struct Params {
    // In the order SetPlaneParams takes them: the level 3, 2 and 1 minimums, their three amounts,
    // nBlankMin, nBlankAmount.
    int16_t a[8];
};
// Written out again because the originals are private to halftone_setup.cpp; a changed set has to
// be changed in both places.
constexpr Params kP1{{0, 0, 0, 1023, 1023, 1023, 0, 388}};
constexpr Params kPA{{506, 306, 0, 1023, 506, 447, 0, 388}};
constexpr Params kPB{{300, 100, 0, 1536, 792, 731, 0, 388}};
constexpr Params kPC{{400, 130, 0, 1023, 411, 362, 0, 325}};
constexpr Params kPD{{300, 100, 0, 1536, 780, 400, 0, 388}};
// Differs from kPD only in the first two minimums. Kernels and geometry of 0x2540 and 0x2640 are
// equal too, so these two numbers alone tell the rows apart.
constexpr Params kPE{{600, 200, 0, 1536, 780, 400, 0, 388}};

struct LookupCase {
    const char* pszName;
    // The code before set-up. Bit 0x2000 may already be set, as in 0x2205, and must not survive
    // when dither is chosen.
    uint16_t wModeCode;
    uint8_t nHalftoneKind;  // 1 dither, 2 diffusion
    // In a diffusion key 1, 3, 9 and 11 add 0x40, and 0 with an envelope size adds 0x10; 4 adds
    // nothing.
    int16_t nMediaCode;
    int16_t nPaperSize;
    // Forces diffusion only together with media code 0.
    int32_t bSlowDrying;
    // Expected
    uint8_t nMethod;
    uint16_t wModeAfter;
    BandKernel pKernel;
    int32_t nPitch;
    uint32_t nDotsPerByte;
    uint32_t nDotRepeat;
    DotKernel pFwd;  // null for dither
    DotKernel pRev;
    // Null for dither, which sets no plane parameters; all zeros are then expected.
    const Params* pParams;
    uint32_t nPlaneMode;
    uint8_t nDotMode;
};

// Expected rows follow from the key. Glossy 1200 sub-mode 8: 0x0508 gains 0x2000, coated media
// adds 0x40, and 0x2548 has its own row with pitch 1544. Transparency 600 keeps 0x10 in its mode
// code, but the mask 0x2F0F drops it, so the key is 0x2300 and not the envelope key 0x2310.
const LookupCase kLookupCases[] = {
    {"dither 600", 0x0300, 1, 0, 9, 0, 1, 0x0300, DitherBand, 1544, 8, 1, nullptr, nullptr, nullptr, 0, 0x10},
    {"dither 150", 0x0107, 1, 0, 9, 0, 1, 0x0107, DitherBand, 1544, 8, 4, nullptr, nullptr, nullptr, 0, 0x10},
    {"dither 300 clears two-bit", 0x2205, 1, 1, 9, 0, 1, 0x0205, DitherBand, 1544, 8, 2, nullptr, nullptr, nullptr, 0, 0x10},
    {"dither black only", 0x1106, 1, 0, 9, 0, 1, 0x1106, DitherBand, 1544, 8, 3, nullptr, nullptr, nullptr, 1, 0x00},
    {"dither transparency 600", 0x0310, 1, 4, 9, 0, 1, 0x0310, DitherBand, 1544, 8, 1, nullptr, nullptr, nullptr, 0, 0x10},
    {"dither at 1200 diffuses", 0x0500, 1, 0, 9, 0, 2, 0x2500, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPB, 0, 0x31},
    {"dither plain slow drying diffuses", 0x0300, 1, 0, 9, 1, 2, 0x2300, DiffuseBandSingle, 1544, 4, 1, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 0, 0x31},
    {"dither inkjet slow drying stays", 0x0300, 1, 1, 9, 1, 1, 0x0300, DitherBand, 1544, 8, 1, nullptr, nullptr, nullptr, 0, 0x10},
    {"mono all inks diffuses one bit at 150", 0x5107, 1, 0, 9, 1, 2, 0x5107, DiffuseBandSingle, 1544, 8, 4, DiffuseDot1Fwd, DiffuseDot1Rev, &kP1, 16, 0x10},
    {"diffusion black only 150", 0x1106, 2, 0, 9, 0, 2, 0x1106, DiffuseBandSingle, 1544, 8, 3, DiffuseDot1Fwd, DiffuseDot1Rev, &kP1, 1, 0x00},
    {"diffusion 300 black only", 0x1205, 2, 0, 9, 0, 2, 0x3205, DiffuseBandSingle, 1544, 4, 2, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 1, 0x30},
    {"envelope 150", 0x0107, 2, 0, 20, 0, 2, 0x0107, DiffuseBandSingle, 1544, 8, 4, DiffuseDot1Fwd, DiffuseDot1Rev, &kP1, 0, 0x10},
    {"envelope 300", 0x0205, 2, 0, 20, 0, 2, 0x2205, DiffuseBandSingle, 1544, 4, 2, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 0, 0x31},
    {"transparency 600", 0x0310, 2, 4, 9, 0, 2, 0x2310, DiffuseBandSingle, 1544, 4, 1, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 0, 0x31},
    {"glossy 1200 sub-mode 8", 0x0508, 2, 3, 9, 0, 2, 0x2508, DiffuseBandDouble, 1544, 4, 1, DiffuseDot2Fwd, DiffuseDot2Rev, &kPC, 0, 0x31},
    {"inkjet 1200", 0x0500, 2, 1, 9, 0, 2, 0x2500, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPD, 0, 0x31},
    {"glossy 2400", 0x0600, 2, 3, 9, 0, 2, 0x2600, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPE, 0, 0x31},
    {"plain 6000", 0x0700, 2, 0, 9, 0, 2, 0x2700, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPB, 0, 0x31},
    // Keys without a row of their own take the row without the media or
    // envelope bits.
    {"inkjet 150 (0x0147)", 0x0107, 2, 1, 9, 0, 2, 0x0107, DiffuseBandSingle, 1544, 8, 4, DiffuseDot1Fwd, DiffuseDot1Rev, &kP1, 0, 0x10},
    {"glossy 300 (0x2245)", 0x0205, 2, 3, 9, 0, 2, 0x2205, DiffuseBandSingle, 1544, 4, 2, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 0, 0x31},
    {"photo 600 (0x2340)", 0x0300, 2, 11, 9, 0, 2, 0x2300, DiffuseBandSingle, 1544, 4, 1, DiffuseDot2Fwd, DiffuseDot2Rev, &kPA, 0, 0x31},
    {"envelope 2400 (0x2610)", 0x0600, 2, 0, 27, 0, 2, 0x2600, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPB, 0, 0x31},
    {"envelope 6000 (0x2710)", 0x0700, 2, 0, 91, 0, 2, 0x2700, DiffuseBandDouble, 3088, 4, 2, DiffuseDot2WideFwd, DiffuseDot2WideRev, &kPB, 0, 0x31},
    // A key no mode makes still gets a kernel: the table's first row.
    {"unknown class", 0x0400, 1, 0, 9, 0, 1, 0x0400, DitherBand, 1544, 8, 4, nullptr, nullptr, nullptr, 0, 0x10},
};

TEST(HalftoneSetup, LooksTheModeUp) {
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.pszName);
        // The null kernels and zero parameters expected for dither hold only on an unused fixture,
        // and the lookup runs only while wPageInk is 0.
        HalftoneFixture f;
        f.context.wModeCode = c.wModeCode;
        f.context.nHalftoneKind = c.nHalftoneKind;
        f.context.nMediaCode = c.nMediaCode;
        f.context.nPaperSize = c.nPaperSize;
        f.context.bSlowDrying = c.bSlowDrying;
        // Set-up tells colour from nColorMode and not from the mode code, so the two have to be
        // kept in step here.
        f.context.nColorMode = (c.wModeCode & 0x1000) != 0 ? 1 : 2;
        RasterBand band{100, 16, nullptr, 300, 5};
        // Has to be in place before the call, because set-up sends the dot mode itself.
        RedirectedOutput output;
        SetupHalftone(&f.context, &band);
        EXPECT_EQ(output.Take(), (Bytes{0x49, c.nDotMode}));
        EXPECT_EQ(f.context.nHalftoneMethod, c.nMethod);
        EXPECT_EQ(f.context.wModeCode, c.wModeAfter);
        EXPECT_EQ(f.context.pBandKernel, c.pKernel);
        EXPECT_EQ(f.context.nPlanePitch, c.nPitch);
        EXPECT_EQ(f.context.nDotsPerByte, c.nDotsPerByte);
        EXPECT_EQ(f.context.nBitsPerDot, 8 / c.nDotsPerByte);
        EXPECT_EQ(f.context.nDotRepeat, c.nDotRepeat);
        EXPECT_EQ(f.context.pPlaneKernelFwd, c.pFwd);
        EXPECT_EQ(f.context.pPlaneKernelRev, c.pRev);
        EXPECT_EQ(f.state.nPlaneMode, c.nPlaneMode);
        EXPECT_EQ(f.state.pNoise, kNoiseTable.data());
        for (const PlaneState& plane : f.state.aPlane) {
            const Params want = c.pParams != nullptr ? *c.pParams : Params{};
            // The amounts are unsigned in the plane state; the largest, 1536, fits int16_t, so the
            // casts lose nothing.
            const Params got{{plane.nLevel3Min, plane.nLevel2Min, plane.nLevel1Min,
                              static_cast<int16_t>(plane.nLevel3Amount),
                              static_cast<int16_t>(plane.nLevel2Amount),
                              static_cast<int16_t>(plane.nLevel1Amount), plane.nBlankMin,
                              static_cast<int16_t>(plane.nBlankAmount)}};
            EXPECT_TRUE(std::equal(std::begin(want.a), std::end(want.a), std::begin(got.a)));
        }
        // Dither leaves the error lines alone.
        EXPECT_EQ(f.aErrorLine[0][11], c.nMethod == 2 ? 252 : 0);
    }
}

TEST(HalftoneSetup, SeedsTheErrorLinesAndRestartsThePage) {
    HalftoneFixture f;
    f.context.wModeCode = 0x0107;  // 150 dpi: four dots per pixel
    f.context.nHalftoneKind = 2;
    f.context.nDiffusionLine = 7;
    f.state.nRowPhase = 2;
    f.state.nNoisePos = 4321;
    f.state.nNoisePos2 = 99;
    for (auto& line : f.aErrorLine) {
        // 77 is neither seed value, so it marks an entry that was not written.
        std::fill(line.begin(), line.end(), int16_t{77});
    }
    RasterBand band{100, 16, nullptr, 300, 5};
    RedirectedOutput output;
    SetupHalftone(&f.context, &band);

    // Three entries per dot and four dots beyond the line: 3 * (400 + 4) = 1212.
    const int32_t nEntries = 3 * (100 * 4 + 4);
    const std::array<std::array<int, 4>, 4> aSpikes{{
        {11, 79, 139, 207}, {27, 95, 155, 223}, {43, 111, 171, 239}, {63, 123, 191, 251}}};
    for (size_t p = 0; p < 4; ++p) {
        int32_t nSum = 0;
        for (int32_t i = 0; i < nEntries; ++i) {
            const int16_t v = f.aErrorLine[p][static_cast<size_t>(i)];
            // The seed pattern repeats every 256 entries, so entry 267 is a spike of the first
            // plane like entry 11.
            const bool bSpike = std::find(aSpikes[p].begin(), aSpikes[p].end(), i % 256) != aSpikes[p].end();
            ASSERT_EQ(v, bSpike ? 252 : -4) << "plane " << p << " entry " << i;
            // Only four whole repeats are summed: each holds 4 * 252 - 252 * 4 = 0, while the 188
            // entries after them end inside a repeat and need not cancel.
            nSum += i < 1024 ? v : 0;
        }
        EXPECT_EQ(nSum, 0);
        // The first entry past the seeded length must be untouched.
        EXPECT_EQ(f.aErrorLine[p][static_cast<size_t>(nEntries)], 77);
    }
    EXPECT_EQ(f.context.nDiffusionLine, 0);
    EXPECT_EQ(f.state.nRowPhase, 0u);
    EXPECT_EQ(f.state.nNoisePos2, 0);
    EXPECT_EQ(f.state.nNoisePos, 4321);  // runs on over the job
}

TEST(HalftoneSetup, OnceThePageHasADotOnlyTheMethodAndDotModeAreSettled) {
    HalftoneFixture f;
    f.context.wModeCode = 0x0300;
    f.context.nHalftoneKind = 2;
    RasterBand band{100, 16, nullptr, 300, 5};
    RedirectedOutput output;
    SetupHalftone(&f.context, &band);
    f.state.nRowPhase = 1;
    // A second seeding would put 252 back here and 0 into the row phase.
    f.aErrorLine[0][11] = 5;
    // Any non-zero value makes set-up return after sending the dot mode, before lookup and
    // seeding.
    f.context.wPageInk = 1;
    f.context.nHalftoneKind = 1;  // would pick dither
    f.context.wModeCode = 0x2300;
    // Drops the first call's command so that the next check sees the second call's alone.
    output.Take();

    SetupHalftone(&f.context, &band);
    EXPECT_EQ(output.Take(), (Bytes{0x49, 0x10}));
    EXPECT_EQ(f.context.nHalftoneMethod, 1);
    EXPECT_EQ(f.context.wModeCode, 0x0300);
    EXPECT_EQ(f.context.pBandKernel, DiffuseBandSingle);  // the page goes on as it began
    EXPECT_EQ(f.state.nRowPhase, 1u);
    EXPECT_EQ(f.aErrorLine[0][11], 5);
}

}  // namespace
}  // namespace ztk
