/*
 * Checks the pixel conversion from RGB to ink at three levels: the weight table and its reciprocal
 * division, single pixels against a plain eight-corner interpolation, and whole rows against the
 * per-pixel functions. Small job structs build a context with predictable or random tables, and
 * the tests alter that context before converting. The darkness index is shared state: a conversion
 * leaves it in the context and the ink corrections read it afterwards, so a pixel is converted
 * before it is corrected. Two tests fold their output into hashes compared with fixed strings,
 * which makes the order of cases, pixels and random draws part of the expected result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "color/adjust_curves.h"
#include "color/color.h"
#include "color/color_convert.h"
#include "color/color_test_support.h"
#include "color/interp_weights.h"

namespace ztk {
namespace {

// Red varies fastest and blue slowest in the table. Each argument is a fraction from 0 to 16,
// where 16 is reached by channel value 255 alone; nothing checks the range here.
const InterpWeights& Weights(int32_t r, int32_t g, int32_t b) {
    return kInterpWeightTable[static_cast<size_t>(b * kWeightsPerBlue + g * kFractionCount + r)];
}

TEST(InterpWeightTable, ExamplesAndSums) {
    struct Case { int32_t r, g, b; uint16_t w[9]; };
    // w[0] is the divisor and w[1 + c] the weight of corner c, whose bit 2 steps along red, bit 1
    // along blue and bit 0 along green. For fractions (5, 3, 0) the order is red, green, blue, so
    // the first node gets 11/16 of 43690 = 30037, the red corner 2/16 = 5461 and the red-green
    // corner 3/16 = 8192. In the last case the stored weights add up to 43688, which is why the
    // divisor is kept per entry and is not a constant.
    const Case aCases[] = {
        {5, 3, 0, {43690, 30037, 0, 0, 0, 5461, 8192, 0, 0}},
        {16, 16, 16, {43690, 0, 0, 0, 0, 0, 0, 0, 43690}},
        {0, 0, 0, {43690, 43690, 0, 0, 0, 0, 0, 0, 0}},
        {0, 7, 7, {43690, 24576, 0, 0, 19114, 0, 0, 0, 0}},  // tie: the corner between gets 0
        {1, 2, 3, {43688, 35498, 0, 2730, 2730, 0, 0, 0, 2730}},
    };
    for (const Case& c : aCases) {
        const InterpWeights& e = Weights(c.r, c.g, c.b);
        for (int32_t i = 0; i < 9; ++i) {
            EXPECT_EQ(e.w[i], c.w[i]) << c.r << "," << c.g << "," << c.b << " w" << i;
        }
    }
    for (const InterpWeights& e : kInterpWeightTable) {
        uint32_t nSum = 0;
        for (int32_t i = 1; i < 9; ++i) {
            nSum += e.w[i];
        }
        // The divisor must equal the sum of the stored weights, or a cell with the same value at
        // all its corners would not interpolate to that value.
        ASSERT_EQ(nSum, e.w[0]);
        // A weighted sum of 16-bit entries has to fit an unsigned 32-bit accumulator. With the
        // divisor 43690 the largest sum is 65535 * 43690 = 2863224150, below 2^32.
        ASSERT_LE(uint64_t{65535} * e.w[0], uint64_t{0xFFFFFFFF});
    }
}

// The reciprocal multiply equals the truncating division for every sum of
// weighted grid entries that can occur (entries up to 1023).
TEST(InterpSteps, ReciprocalDivisionIsExactForEveryReachableNumerator) {
    // Many entries share a divisor. Collecting the distinct ones keeps the exhaustive loop below
    // affordable, since one divisor of 43690 already means about 44.7 million numerators.
    std::set<uint32_t> aDivisors;
    for (const InterpWeights& e : kInterpWeightTable) {
        aDivisors.insert(e.w[0]);
    }
    for (const uint32_t nDen : aDivisors) {
        // Rounded up with the same formula as the step table. For 43690 this gives 100664833,
        // which overshoots 2^42 by 42666 when multiplied back; 1023 * 43690 * 42666 is about
        // 1.9e12 and stays below 2^42, about 4.4e12.
        const uint64_t nRecip = ((uint64_t{1} << kRecipShift) + nDen - 1) / nDen;
        // Error bound: n * (nRecip * nDen - 2^42) < 2^42 for all n makes it exact.
        ASSERT_LT(uint64_t{1023} * nDen * (nRecip * nDen - (uint64_t{1} << kRecipShift)), uint64_t{1} << kRecipShift);
        for (uint64_t n = 0; n <= uint64_t{1023} * nDen; ++n) {
            if (((n * nRecip) >> kRecipShift) != n / nDen) {
                FAIL() << n << " / " << nDen;
            }
        }
    }
}

// A grid whose node (r, g, b) holds four independent linear ramps, so that
// interpolated values are easy to predict.
std::vector<uint16_t> RampLut() {
    // Red is the slowest index and blue the fastest, with four ink entries per node. The ramps
    // stay within 10 bits: the first ends at 960, the second at 487, the third at 368, and the
    // last falls from 1023 to 63.
    std::vector<uint16_t> a(static_cast<size_t>(kLutEntries));
    for (int32_t r = 0; r < 17; ++r) {
        for (int32_t g = 0; g < 17; ++g) {
            for (int32_t b = 0; b < 17; ++b) {
                uint16_t* p = &a[static_cast<size_t>(((r * 17 + g) * 17 + b) * 4)];
                p[0] = static_cast<uint16_t>(60 * r);
                p[1] = static_cast<uint16_t>(30 * g + 7);
                p[2] = static_cast<uint16_t>(20 * b + 3 * r);
                p[3] = static_cast<uint16_t>(1023 - 20 * (r + g + b));
            }
        }
    }
    return a;
}

// The context points into aLut's own buffer, so a test may overwrite the entries in place but must
// not resize the vector. Changing brightness or another adjustment takes effect after
// BuildAdjustTables is called again.
struct ConvertJob : ColorJob {
    std::vector<uint16_t> aLut = RampLut();
    ConvertJob() {
        context.pColorLut = reinterpret_cast<uint8_t*>(aLut.data());
        BuildAdjustTables(&context);
    }
    // Converts one pixel with the context as it stands. The darkness index the call leaves behind
    // stays in job.context, where the tests read it.
    InkPixel Convert(uint8_t r, uint8_t g, uint8_t b) {
        const uint8_t aRgb[3] = {r, g, b};
        InkPixel out{};
        ConvertRgbToInk(aRgb, &out, &context);
        return out;
    }
};

// The conversion as the weight table describes it: all eight corners, a
// division per ink.
InkPixel ReferenceInterpolate(const uint16_t* pLut, int32_t r, int32_t g, int32_t b) {
    // The cell stops at 15, so the corner one step further is at most node 16 and stays inside the
    // grid. Value 255 is cell 15 with fraction 16, which puts the whole weight on node 16.
    auto Cell = [](int32_t v) { return v == 255 ? 15 : v >> 4; };
    auto Frac = [](int32_t v) { return v == 255 ? 16 : v & 15; };
    const InterpWeights& e = Weights(Frac(r), Frac(g), Frac(b));
    uint32_t aAcc[4] = {};
    for (int32_t c = 0; c < 8; ++c) {
        // Zero-weight corners add nothing; skipping them saves the grid reads and does not change
        // the sum.
        if (e.w[1 + c] == 0) {
            continue;
        }
        // The bits of c follow the order of the weight table, not that of the grid: corner 1 is
        // the green neighbour, corner 2 the blue one and corner 4 the red one.
        const int32_t nr = Cell(r) + ((c >> 2) & 1), ng = Cell(g) + (c & 1), nb = Cell(b) + ((c >> 1) & 1);
        for (int32_t i = 0; i < 4; ++i) {
            aAcc[i] += e.w[1 + c] * pLut[((nr * 17 + ng) * 17 + nb) * 4 + i];
        }
    }
    // Integer division truncates, and the conversion's reciprocal multiply has to give the same
    // truncated value.
    return {static_cast<uint16_t>(aAcc[0] / e.w[0]), static_cast<uint16_t>(aAcc[1] / e.w[0]),
            static_cast<uint16_t>(aAcc[2] / e.w[0]), static_cast<uint16_t>(aAcc[3] / e.w[0])};
}

// The reference gets the raw channels, so this holds because the job's default adjustments leave
// values unchanged and its default halftone method leaves neutral greys as interpolated.
TEST(ConvertRgbToInk, MatchesEightCornerInterpolationOnRandomGridsAndPixels) {
    ConvertJob job;
    std::mt19937 rng(7);
    // Writing through aLut changes the grid the context already points to, so nothing has to be
    // rebuilt. Entries are kept to 0..1023, the range for which the reciprocal division is exact.
    for (uint16_t& v : job.aLut) {
        v = static_cast<uint16_t>(rng() % 1024);
    }
    for (int32_t n = 0; n < 200000; ++n) {
        const uint8_t r = static_cast<uint8_t>(rng()), g = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        // Pure black and pure white are left out of the comparison; the next test checks the
        // results for white input and for channels that all adjust to 0.
        if (r + g + b == 0 || r + g + b == 765) {
            continue;
        }
        const InkPixel out = job.Convert(r, g, b);
        const InkPixel ref = ReferenceInterpolate(job.aLut.data(), r, g, b);
        ASSERT_TRUE(out.nCyan == ref.nCyan && out.nMagenta == ref.nMagenta && out.nYellow == ref.nYellow &&
                    out.nBlack == ref.nBlack)
            << int{r} << "," << int{g} << "," << int{b};
    }
}

// Darkness follows the largest adjusted channel as (255 - max) * 4: (255, 0, 0) gives 0 and (0, 1,
// 0) gives 254 * 4 = 1016. When all three are 0 the result is 1023, not the 1020 of that formula.
TEST(ConvertRgbToInk, ShortcutsDarknessAndAxisEnds) {
    ConvertJob job;
    job.context.nBrightness = -128;  // every adjusted channel 0
    BuildAdjustTables(&job.context);
    // With these tables white would adjust to 0 and print as black. The last node's values show
    // that white input is recognised before the tables are applied.
    InkPixel out = job.Convert(255, 255, 255);
    EXPECT_EQ(out.nCyan, 960);  // node (16, 16, 16) whatever the tables say
    EXPECT_EQ(out.nBlack, 63);
    EXPECT_EQ(job.context.nDarkness, 0);
    out = job.Convert(10, 200, 30);
    EXPECT_EQ(out.nCyan, 0);  // node (0, 0, 0)
    EXPECT_EQ(out.nBlack, 1023);
    EXPECT_EQ(job.context.nDarkness, 1023);

    job.context.nBrightness = 0;
    BuildAdjustTables(&job.context);
    // The exact value is 900 + 60 * 14 / 16 = 952.5, so this also checks that the result is
    // truncated and not rounded.
    EXPECT_EQ(job.Convert(254, 0, 0).nCyan, 952);  // 15 + 14/16 nodes of 60
    EXPECT_EQ(job.Convert(255, 0, 0).nCyan, 960);  // exactly node 16
    EXPECT_EQ(job.context.nDarkness, 0);
    job.Convert(0, 1, 0);
    EXPECT_EQ(job.context.nDarkness, 1016);
}

TEST(ConvertRgbToInk, MonochromePaths) {
    ConvertJob job;
    job.context.nColorMode = 1;
    job.context.nBrightness = 10;  // lifts the grey table's first entry
    BuildAdjustTables(&job.context);
    job.halftone.nPlaneMode = kPlaneModeBlackOnly;
    // An arbitrary marker that shows whether the conversion writes the darkness index.
    job.context.nDarkness = 77;
    // White must give no ink at all, even though the grey table's first entry is above 0 here. Had
    // white gone through the table, the sum would not be 0.
    InkPixel out = job.Convert(255, 255, 255);
    EXPECT_EQ(out.nCyan + out.nMagenta + out.nYellow + out.nBlack, 0);
    out = job.Convert(100, 50, 200);  // lum 81: grey table at 174
    // The grey table is indexed by inverted luminance, 255 - 81 = 174, and its entry goes to cyan
    // as well as black.
    EXPECT_EQ(out.nBlack, job.aAdjust[5 * 256 + 174]);
    EXPECT_EQ(out.nCyan, out.nBlack);
    EXPECT_EQ(job.context.nDarkness, 77);  // untouched on the black-only path

    // The brightness of 10 is still set, yet the expected values come from the unadjusted
    // luminance 81, which shows that this path ignores the adjustment tables.
    job.halftone.nPlaneMode = kPlaneModeMonoAllInks;  // lum on all three axes, no table
    out = job.Convert(100, 50, 200);
    const InkPixel ref = ReferenceInterpolate(job.aLut.data(), 81, 81, 81);
    EXPECT_EQ(out.nCyan, ref.nCyan);
    EXPECT_EQ(out.nBlack, ref.nBlack);
    EXPECT_EQ(job.context.nDarkness, (255 - 81) * 4);
}

TEST(ConvertRgbToInk, DitherBalancesNeutralGreysOnly) {
    ConvertJob job;
    // At 120 the grid position is node 7.5 on each axis, so the ramps give cyan 450, magenta 232,
    // yellow 172 and black 573. Balancing then sets magenta and yellow to cyan's 450, while black
    // keeps 573 because it is the larger of the two.
    const InkPixel diffusion = job.Convert(120, 120, 120);
    EXPECT_NE(diffusion.nMagenta, diffusion.nCyan);  // left as interpolated
    job.context.nHalftoneMethod = 1;
    const InkPixel grey = job.Convert(120, 120, 120);
    EXPECT_EQ(grey.nCyan, diffusion.nCyan);
    EXPECT_EQ(grey.nMagenta, grey.nCyan);
    EXPECT_EQ(grey.nYellow, grey.nCyan);
    EXPECT_EQ(grey.nBlack, std::max(diffusion.nBlack, diffusion.nCyan));
    // One step of green is enough to make the pixel non-neutral, and its inks are left unbalanced
    // under the dither method too.
    const InkPixel tinted = job.Convert(120, 121, 120);
    EXPECT_NE(tinted.nMagenta, tinted.nCyan);
}

// Identity ink curves, a given offset for every darkness, and a limit.
struct CorrectJob : ColorJob {
    explicit CorrectJob(uint16_t nLimit, int16_t nOffset = 0) {
        context.pInkCurve = context.pInkTables;
        context.pInkOffset = context.pInkTables + kInkOffsetAt;
        auto* pCurve = reinterpret_cast<uint16_t*>(context.pInkCurve);
        auto* pOffset = reinterpret_cast<int16_t*>(context.pInkOffset);
        for (int32_t i = 0; i < 4 * 1024; ++i) {
            pCurve[i] = static_cast<uint16_t>(i % 1024);
            pOffset[i] = nOffset;
        }
        context.nInkLimit = nLimit;
    }
};

TEST(CorrectInk, DiffusionAndDitherAtAndAboveTheLimit) {
    struct Case {
        bool bDither;
        uint16_t nLimit;
        int16_t nOffset;
        InkPixel in, expected;
    };
    // Black is served first and the colours share what the limit leaves. In the second diffusion
    // case 801 of colour must fit 800, so 300 becomes 300 * 255 / 256 = 298. Dither scales only
    // the part of each colour above black: in its second case the excesses are 0, 100 and 500, and
    // with scale 170 they become 0, 66 and 332, giving 200, 266 and 532. A limit of 4092 is four
    // full inks, so those cases show the offsets alone.
    const Case aCases[] = {
        {false, 1000, 0, {300, 300, 200, 200}, {300, 300, 200, 200}},  // exactly at the limit
        {false, 1000, 0, {300, 300, 201, 200}, {298, 298, 200, 200}},  // scale 800 * 256 / 801 = 255
        {false, 1000, 0, {500, 0, 0, 1000}, {0, 0, 0, 1000}},          // black alone reaches it
        {false, 1000, 0, {500, 0, 0, 1023}, {0, 0, 0, 1000}},
        {false, 4092, -50, {10, 60, 1023, 0}, {0, 10, 973, 0}},         // offsets clamp at 0
        {false, 4092, 40, {1000, 0, 0, 0}, {1023, 40, 40, 40}},         // and at 1023
        {true, 1000, 0, {100, 300, 600, 200}, {200, 300, 600, 200}},     // colour raised to black; 1100 - 400
        {true, 600, 0, {100, 300, 700, 200}, {200, 266, 532, 200}},      // scale 400 * 256 / 600 = 170
        {true, 600, 0, {900, 0, 0, 700}, {0, 0, 0, 600}},
    };
    for (const Case& c : aCases) {
        CorrectJob job(c.nLimit, c.nOffset);
        // Selects the offset entries to use. The offset is the same at each index in this job, so
        // the expected amounts do not depend on the value 500.
        job.context.nDarkness = 500;
        InkPixel out{};
        if (c.bDither) {
            CorrectInkDither(&c.in, &out, &job.context);
        } else {
            CorrectInkDiffusion(&c.in, &out, &job.context);
        }
        EXPECT_EQ(out.nCyan, c.expected.nCyan) << c.bDither << " " << c.in.nCyan;
        EXPECT_EQ(out.nMagenta, c.expected.nMagenta) << c.bDither << " " << c.in.nCyan;
        EXPECT_EQ(out.nYellow, c.expected.nYellow) << c.bDither << " " << c.in.nCyan;
        EXPECT_EQ(out.nBlack, c.expected.nBlack) << c.bDither << " " << c.in.nCyan;
    }
}

// Pins the conversion and both corrections bit for bit: every built-in grid
// and curve block, colour and both monochrome paths, neutral and strong
// adjustments, over a large fixed set of pixels; then both corrections on
// random amounts and darkness indices, also under small ink limits. The
// row form must give the same pixels as the per-pixel functions.
uint64_t HashPixel(uint64_t h, const InkPixel& p, int32_t nExtra) {
    // Each word is xored in and then multiplied, with 64-bit wraparound, so the order of inks and
    // pixels matters. The extra word mixes in the darkness index or a tag for the correction,
    // which keeps equal amounts from different steps apart.
    const uint32_t aWord[5] = {p.nCyan, p.nMagenta, p.nYellow, p.nBlack, static_cast<uint32_t>(nExtra)};
    for (uint32_t w : aWord) {
        h = (h ^ w) * 0x100000001B3ull;
    }
    return h;
}

// Returns flat RGB triples: 256 greys, 125 combinations of near-end values and 20000 random
// pixels. The seed and the order are part of the pinned hashes. Raw generator output is used
// because the standard fixes the values of mt19937, but not those of its distributions.
std::vector<uint8_t> HashPixels() {
    std::vector<uint8_t> a;
    for (int32_t v = 0; v < 256; ++v) {  // every grey
        a.insert(a.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
    const uint8_t aEnd[5] = {0, 1, 240, 254, 255};
    for (uint8_t r : aEnd) {
        for (uint8_t g : aEnd) {
            for (uint8_t b : aEnd) {
                a.insert(a.end(), {r, g, b});
            }
        }
    }
    std::mt19937 rng(2024);
    for (int32_t n = 0; n < 60000; ++n) {
        a.push_back(static_cast<uint8_t>(rng()));
    }
    return a;
}

// Cases are written as positional initialisers, so the order of the fields here must match the
// lists in the test.
struct HashCase {
    uint8_t nColorMode;
    uint8_t nPlaneMode;
    uint16_t wModeCode;
    uint8_t bColorMatching;
    int32_t nColorMatchClass;
    uint8_t nMethod;
    int32_t nBrightness, nContrast, nRedKey, nGreenKey, nBlueKey;
};

uint64_t HashConversions(const HashCase& c, const std::vector<uint8_t>& aRgb) {
    // A root that does not exist keeps table files on the machine from replacing the built-in
    // tables, which would change the hashes. The setting is global, so it is put back once
    // PrepareBandColor has loaded what it needs.
    SetColorTableRoot("/nonexistent-colour-root");
    ColorJob job;
    job.context.nColorMode = c.nColorMode;
    job.halftone.nPlaneMode = c.nPlaneMode;
    job.context.wModeCode = c.wModeCode;
    job.context.bColorMatching = c.bColorMatching;
    job.context.nColorMatchClass = c.nColorMatchClass;
    job.context.nHalftoneMethod = c.nMethod;
    job.context.nBrightness = c.nBrightness;
    job.context.nContrast = c.nContrast;
    job.context.nRedKey = c.nRedKey;
    job.context.nGreenKey = c.nGreenKey;
    job.context.nBlueKey = c.nBlueKey;
    PrepareBandColor(&job.context);
    SetColorTableRoot(nullptr);
    const int32_t nPixels = static_cast<int32_t>(aRgb.size() / 3);
    const bool bBlackOnly = c.nPlaneMode == kPlaneModeBlackOnly;
    // Per pixel, and what the row form must give: uncorrected, diffusion, dither.
    std::vector<InkPixel> aExpect[3];
    uint64_t h = 0xCBF29CE484222325ull;
    int16_t nLastDark = -1;
    for (int32_t i = 0; i < nPixels; ++i) {
        InkPixel raw{}, out{};
        // Reset before each pixel so that a path which does not write the darkness index is hashed
        // as -1 instead of carrying over the previous pixel's value.
        job.context.nDarkness = -1;
        ConvertRgbToInk(&aRgb[static_cast<size_t>(i) * 3], &raw, &job.context);
        h = HashPixel(h, raw, job.context.nDarkness);
        nLastDark = job.context.nDarkness;
        aExpect[0].push_back(raw);
        // Black-only output is not corrected, so the row form must return the raw pixels whichever
        // correction is asked for.
        if (bBlackOnly) {
            aExpect[1].push_back(raw);
            aExpect[2].push_back(raw);
            continue;
        }
        // Both corrections run whatever halftone method the case sets, and both use the darkness
        // index that the conversion of this same pixel has just stored.
        CorrectInkDiffusion(&raw, &out, &job.context);
        h = HashPixel(h, out, 0);
        aExpect[1].push_back(out);
        CorrectInkDither(&raw, &out, &job.context);
        h = HashPixel(h, out, 1);
        aExpect[2].push_back(out);
    }
    const RowCorrection aCorrection[3] = {RowCorrection::kNone, RowCorrection::kDiffusion, RowCorrection::kDither};
    for (int32_t n = 0; n < 3; ++n) {
        std::vector<InkPixel> aRow(static_cast<size_t>(nPixels));
        job.context.nDarkness = -1;
        ConvertRowToInk(aRgb.data(), nPixels, aRow.data(), aCorrection[n], &job.context);
        // A row leaves the darkness of its last pixel, as the per-pixel loop does. On the
        // black-only path both sides stay at -1.
        EXPECT_EQ(job.context.nDarkness, nLastDark);
        // Stops at the first difference, so a failure reports one pixel index instead of thousands
        // of mismatches.
        int32_t nFirstDiffering = 0;
        while (nFirstDiffering < nPixels) {
            const InkPixel& a = aRow[static_cast<size_t>(nFirstDiffering)];
            const InkPixel& e = aExpect[n][static_cast<size_t>(nFirstDiffering)];
            if (a.nCyan != e.nCyan || a.nMagenta != e.nMagenta || a.nYellow != e.nYellow || a.nBlack != e.nBlack) {
                break;
            }
            ++nFirstDiffering;
        }
        EXPECT_EQ(nFirstDiffering, nPixels) << "correction " << n;
    }
    // Both corrections on arbitrary amounts, under this job's limit and
    // under limits that black alone can reach.
    std::mt19937 rng(99);
    // The list copies the job's own limit before the loop starts, so overwriting nInkLimit in the
    // body does not affect the values still to come.
    for (const uint16_t nLimit : {job.context.nInkLimit, uint16_t{600}, uint16_t{1500}}) {
        job.context.nInkLimit = nLimit;
        for (int32_t n = 0; n < 20000; ++n) {
            // Braces evaluate their elements from left to right, which ties each random draw to a
            // fixed ink. Rewritten as function arguments, the order would be unspecified and the
            // hash could differ between compilers.
            const InkPixel in{static_cast<uint16_t>(rng() % 1024), static_cast<uint16_t>(rng() % 1024),
                              static_cast<uint16_t>(rng() % 1024), static_cast<uint16_t>(rng() % 1024)};
            job.context.nDarkness = static_cast<int16_t>(rng() % 1024);
            InkPixel out{};
            CorrectInkDiffusion(&in, &out, &job.context);
            h = HashPixel(h, out, 2);
            CorrectInkDither(&in, &out, &job.context);
            h = HashPixel(h, out, 3);
        }
    }
    return h;
}

TEST(ConvertAndCorrect, OutputIsPinnedAndRowsMatchPixelsForEveryBuiltinTableAndPath) {
    const std::vector<uint8_t> aRgb = HashPixels();
    std::vector<HashCase> aCase;
    // Four classes in the high byte of the mode code, three matching settings and two halftone
    // methods give 24 cases; the six added below bring the total to 30, the number of hashes
    // expected.
    for (uint16_t nClass : {1, 2, 3, 5}) {
        for (const auto& [bMatching, nMatchClass] : {std::pair{0, 2}, std::pair{1, 2}, std::pair{1, 1}}) {
            for (uint8_t nMethod : {1, 2}) {
                aCase.push_back({2, 0, static_cast<uint16_t>(nClass << 8), static_cast<uint8_t>(bMatching),
                                 nMatchClass, nMethod, 0, 0, 0, 0, 0});
            }
        }
    }
    aCase.push_back({2, 0, 0x0300, 1, 2, 2, 40, -30, 60, -128, 20});
    aCase.push_back({2, 0, 0x0200, 1, 1, 1, -50, 70, -20, 90, -128});
    aCase.push_back({1, 0, 0x7300, 1, 2, 1, 0, 0, 0, 0, 0});
    aCase.push_back({1, 0, 0x5300, 1, 2, 2, 30, 20, 0, 0, 0});
    aCase.push_back({1, kPlaneModeBlackOnly, 0x1300, 1, 2, 2, 0, 0, 0, 0, 0});
    aCase.push_back({1, kPlaneModeBlackOnly, 0x1300, 1, 2, 2, 64, -40, 0, 0, 0});
    std::string sHashes;
    for (const HashCase& c : aCase) {
        // Sixteen zero-padded hex digits, a space and the terminator take 18 bytes. The fixed
        // width makes the n-th hash in the string belong to the n-th case.
        char aBuf[20];
        std::snprintf(aBuf, sizeof aBuf, "%016llx ", static_cast<unsigned long long>(HashConversions(c, aRgb)));
        sHashes += aBuf;
    }
    // All hashes are compared as one string, so a failure prints the complete new set and shows
    // which cases moved.
    EXPECT_EQ(sHashes,
              "a73504c90fcabe42 51976768b2f03bbd 9c9a7c0cce0a97b8 1bea5b13b770f07e 93ed12ee7182c307 4625d6259b2177ed "
              "ebc0b7408bfd4c1b 07f002fd0b3cb17b 43f58676572e0399 b04d3730079d07ba 368445e00cfea47f 2f9e36ea067affd3 "
              "0c36046ab9dbdd0c 2ec3f6e823c23e01 b6d496c7173aeda0 a66704903e26ca05 6e4d83bf71ffb1a4 2a9f3038d196e234 "
              "5be380ab20b9e67c 5be380ab20b9e67c 5633d3bcc2c45066 c8480ea34c7e6732 8b17139af3839a29 8c15f818f60e2063 "
              "d72404aa0a0e1256 735e60c62772c490 b22a485dcbe0f723 9f8c652ad6fa7e83 1188f7e97217eeba e4a02afa44f6fd26 ");
}

// Tables of any contents: grids of random 10-bit entries, random ink curves
// and darkness offsets (near the expanded tables' ranges, or over the whole
// 16 bits), random adjustment tables, limits that black alone can reach.
// On every path and correction, the row conversion in chunks of any length
// (with the loops this processor is given and with the baseline ones)
// gives exactly what the per-pixel functions give, leaves the darkness of
// each chunk's last pixel, and its output is pinned whatever the built-in
// tables become.
std::vector<uint8_t> RandomPage(std::mt19937& rng, int32_t nPixels) {
    std::vector<uint8_t> a;
    for (int32_t i = 0; i < nPixels; ++i) {
        // Out of 20 kinds, 4 repeat the previous pixel, 2 are grey, 1 is white, 1 is black, 2 take
        // axis ends and the other 10 stay random. The first pixel has nothing to repeat, so kinds
        // 0 to 3 fall through to grey there.
        const uint32_t nKind = rng() % 20;
        uint8_t r = static_cast<uint8_t>(rng()), g = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        if (nKind < 4 && i > 0) {  // runs of one colour
            r = a[a.size() - 3], g = a[a.size() - 2], b = a[a.size() - 1];
        } else if (nKind < 6) {  // neutral greys
            g = b = r;
        } else if (nKind < 7) {
            r = g = b = 255;
        } else if (nKind < 8) {
            r = g = b = 0;
        } else if (nKind < 10) {  // the axis ends
            // Values 0 and 255 next to their neighbours 1 and 254 mix channels that reach the
            // outermost nodes with channels that just miss them.
            constexpr uint8_t kEnds[4] = {0, 1, 254, 255};
            r = kEnds[rng() % 4], g = kEnds[rng() % 4], b = kEnds[rng() % 4];
        }
        a.insert(a.end(), {r, g, b});
    }
    return a;
}

struct RandomTableCase {
    uint8_t nColorMode;
    uint8_t nPlaneMode;
    uint8_t nMethod;
    bool bWide;       // curves, offsets and limit over their whole range
    bool bKeepWhite;  // the adjustment tables map 255 to 255
};

// Tables, limit, adjustments and page all come from one generator, so inserting or reordering a
// draw changes everything after it and with it the pinned hash. The tables are filled directly,
// without PrepareBandColor or BuildAdjustTables, which would put computed contents in their place.
uint64_t HashRandomTableRows(const RandomTableCase& c, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    ColorJob job;
    job.context.nColorMode = c.nColorMode;
    job.halftone.nPlaneMode = c.nPlaneMode;
    job.context.nHalftoneMethod = c.nMethod;
    std::vector<uint16_t> aLut(static_cast<size_t>(kLutEntries));
    for (uint16_t& v : aLut) {
        v = static_cast<uint16_t>(rng() % 1024);
    }
    job.context.pColorLut = reinterpret_cast<uint8_t*>(aLut.data());
    job.context.pInkCurve = job.context.pInkTables;
    job.context.pInkOffset = job.context.pInkTables + kInkOffsetAt;
    auto* pCurve = reinterpret_cast<uint16_t*>(job.context.pInkCurve);
    auto* pOffset = reinterpret_cast<int16_t*>(job.context.pInkOffset);
    for (int32_t i = 0; i < 4 * kInkTableEntries; ++i) {
        // Wide curves use all 16 bits and so go beyond the 10-bit ink range. The narrow form stays
        // in 0..1023, with offsets from -512 to 512.
        pCurve[i] = static_cast<uint16_t>(c.bWide ? rng() : rng() % 1024);
        pOffset[i] = static_cast<int16_t>(c.bWide ? static_cast<int32_t>(static_cast<uint16_t>(rng()))
                                                  : static_cast<int32_t>(rng() % 1025) - 512);
    }
    job.context.nInkLimit = static_cast<uint16_t>(c.bWide ? rng() : 500 + rng() % 2600);
    for (uint8_t& v : job.aAdjust) {
        v = static_cast<uint8_t>(rng());
    }
    // Applied after the random fill, so both settings use the same number of draws. Without it a
    // channel of 255 adjusts to whatever value was drawn.
    if (c.bKeepWhite) {
        for (int32_t nSlot : {kAdjustRed, kAdjustGreen, kAdjustBlue}) {
            job.aAdjust[static_cast<size_t>(nSlot * kAdjustSlotSize + 255)] = 255;
        }
    }
    const std::vector<uint8_t> aRgb = RandomPage(rng, 30000);
    const int32_t nPixels = static_cast<int32_t>(aRgb.size() / 3);
    const bool bBlackOnly = c.nPlaneMode == kPlaneModeBlackOnly;

    uint64_t h = 0xCBF29CE484222325ull;
    const RowCorrection aCorrection[3] = {RowCorrection::kNone, RowCorrection::kDiffusion, RowCorrection::kDither};
    for (const RowCorrection eCorrection : aCorrection) {
        std::vector<InkPixel> aExpect(static_cast<size_t>(nPixels));
        // Kept for each pixel because chunks end at random places, and the darkness left by a
        // chunk must be that of its last pixel.
        std::vector<int16_t> aDark(static_cast<size_t>(nPixels));
        for (int32_t i = 0; i < nPixels; ++i) {
            InkPixel raw{};
            job.context.nDarkness = -1;
            ConvertRgbToInk(&aRgb[static_cast<size_t>(i) * 3], &raw, &job.context);
            aDark[static_cast<size_t>(i)] = job.context.nDarkness;
            InkPixel& out = aExpect[static_cast<size_t>(i)];
            // The raw pixel is already the expected result for no correction and for the
            // black-only path; the branches below overwrite it in the other cases.
            out = raw;
            if (!bBlackOnly && eCorrection == RowCorrection::kDiffusion) {
                CorrectInkDiffusion(&raw, &out, &job.context);
            } else if (!bBlackOnly && eCorrection == RowCorrection::kDither) {
                CorrectInkDither(&raw, &out, &job.context);
            }
        }
        // The loops this processor is given, then the baseline ones.
        for (const bool bBaseline : {false, true}) {
            RowConversion conversion;
            PrepareRowConversion(&job.context, eCorrection, &conversion);
            // The flag is only ever cleared, because setting it on a processor without AVX2 would
            // run instructions it does not have. On such a processor both passes use the baseline
            // loops.
            conversion.bAvx2 = conversion.bAvx2 && !bBaseline;
            std::vector<InkPixel> aRow(static_cast<size_t>(nPixels));
            for (int32_t i = 0; i < nPixels;) {
                // Lengths of 1 to 300, cut at the end of the page, cover short chunks and
                // leftovers that do not fill a vector. These draws come after all tables and
                // pixels are made, and the hash runs over finished pixels, so the chunk lengths do
                // not affect the pinned value.
                const int32_t n = std::min(nPixels - i, static_cast<int32_t>(1 + rng() % 300));
                job.context.nDarkness = -1;
                ConvertRowToInk(conversion, &aRgb[static_cast<size_t>(i) * 3], n, &aRow[static_cast<size_t>(i)],
                                &job.context);
                i += n;
                EXPECT_EQ(job.context.nDarkness, aDark[static_cast<size_t>(i - 1)]) << "pixel " << i - 1;
            }
            for (int32_t i = 0; i < nPixels; ++i) {
                const InkPixel& a = aRow[static_cast<size_t>(i)];
                const InkPixel& e = aExpect[static_cast<size_t>(i)];
                if (a.nCyan != e.nCyan || a.nMagenta != e.nMagenta || a.nYellow != e.nYellow || a.nBlack != e.nBlack) {
                    ADD_FAILURE() << "pixel " << i << " correction " << static_cast<int>(eCorrection) << " baseline "
                                  << bBaseline;
                    // Gives up on this case at the first difference; the returned 0 then also
                    // shows up in its place in the compared string.
                    return 0;
                }
                // One pass is enough for the hash, since both were just compared with the same
                // expected pixels. The pinned value therefore does not depend on whether the
                // processor has AVX2. The tag is the enumerator's numeric value, so renumbering
                // RowCorrection would change the hashes.
                if (!bBaseline) {
                    h = HashPixel(h, a, static_cast<int32_t>(eCorrection));
                }
            }
        }
    }
    return h;
}

TEST(ConvertRowToInk, MatchesPixelsAndIsPinnedOnTablesOfAnyContents) {
    const RandomTableCase aCase[] = {
        {2, 0, 2, false, true},
        {2, 0, 1, false, true},
        {2, 0, 2, false, false},
        {2, 0, 1, false, false},
        {2, 0, 2, true, true},
        {2, 0, 1, true, false},
        {1, kPlaneModeMonoAllInks, 2, false, true},
        {1, kPlaneModeMonoAllInks, 1, true, false},
        {1, kPlaneModeBlackOnly, 2, false, false},
    };
    std::string sHashes;
    // The seed goes up by one per case, from 11 to 19, so a case's hash depends on its position. A
    // new case belongs at the end of the list, or the hashes after it change as well.
    uint32_t nSeed = 11;
    for (const RandomTableCase& c : aCase) {
        char aBuf[20];
        std::snprintf(aBuf, sizeof aBuf, "%016llx ", static_cast<unsigned long long>(HashRandomTableRows(c, nSeed++)));
        sHashes += aBuf;
    }
    EXPECT_EQ(sHashes,
              "f73e31d9c9f7d7f3 414623f046afe698 73f8691cd1ffbeb5 25478d23f34215eb ea595e260259055e 46eeca3bd82ea7e5 "
              "9d436e6eec1ab166 4c044f41fbccf829 30d6eac2c12d54e9 ");
}

}  // namespace
}  // namespace ztk
