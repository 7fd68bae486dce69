/*
 * Checks the adjustment tables and the curve expansion against worked values, mostly where
 * truncation or the last bit of a floating-point step decides the result. The adjustment tests set
 * a ColorJob's context, call BuildAdjustTables and read the bytes back from aAdjust. The curve
 * tests pass small synthetic curves straight to the expanders, ExpandInkCurves is run on a whole
 * curve block, and the last test repeats the expansion in double for the built-in curves.
 */
#include "color/adjust_curves.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/builtin_tables.h"
#include "color/color_test_support.h"

namespace ztk {
namespace {

struct AdjustCase {
    int16_t nBrightness, nContrast, nRedKey;
    int32_t nSlot, nIndex, nExpected;
};

// Brightness 64 adds 64 * 255 / 128 = 127, so entry 128 becomes 255. In the grey case, brightness
// 32 adds 63 and takes 100 to 163, then contrast 64 adds 35 * 64 / 128 = 17, giving 180.
TEST(BuildAdjustTables, BrightnessContrastAndKeysTruncateTowardZero) {
    const AdjustCase aCases[] = {
        {64, 0, 0, kAdjustBrightness, 128, 255},
        {64, 0, 0, kAdjustBrightness, 0, 127},
        {-64, 0, 0, kAdjustBrightness, 200, 73},
        {-64, 0, 0, kAdjustBrightness, 127, 0},
        {-1, 0, 0, kAdjustBrightness, 10, 9},  // -255 / 128 is -1, not -2
        {0, 128, 0, kAdjustContrast, 64, 0},
        {0, 128, 0, kAdjustContrast, 100, 72},
        {0, 128, 0, kAdjustContrast, 192, 255},
        {0, -1, 0, kAdjustContrast, 0, 1},
        {0, -1, 0, kAdjustContrast, 255, 255},  // -127 / 128 is 0
        {0, 0, -1, kAdjustRed, 100, 100},       // -100 / 128 is 0
        {0, 0, 64, kAdjustRed, 100, 150},
        {0, 0, 64, kAdjustGreen, 100, 100},
        {32, 64, 0, kAdjustGrey, 100, 180},     // T1[T0[100]] = T1[163]
    };
    for (const AdjustCase& c : aCases) {
        ColorJob job;
        job.context.nBrightness = c.nBrightness;
        job.context.nContrast = c.nContrast;
        job.context.nRedKey = c.nRedKey;
        BuildAdjustTables(&job.context);
        EXPECT_EQ(job.aAdjust[static_cast<size_t>(c.nSlot * 256 + c.nIndex)], c.nExpected)
            << "B " << c.nBrightness << " Ct " << c.nContrast << " Rk " << c.nRedKey << " slot " << c.nSlot
            << " i " << c.nIndex;
    }
}

TEST(BuildAdjustTables, NeutralSettingsGiveIdentityAndFullNegativeKeyFlattens) {
    ColorJob job;
    // A key of -128 subtracts the whole value, t0 - 128 * t0 / 128 = 0, and neutral contrast keeps
    // that 0.
    job.context.nGreenKey = -128;
    BuildAdjustTables(&job.context);
    for (int32_t i = 0; i < 256; ++i) {
        for (int32_t nSlot : {kAdjustBrightness, kAdjustContrast, kAdjustRed, kAdjustBlue, kAdjustGrey}) {
            ASSERT_EQ(job.aAdjust[static_cast<size_t>(nSlot * 256 + i)], i) << nSlot;
        }
        ASSERT_EQ(job.aAdjust[static_cast<size_t>(kAdjustGreen * 256 + i)], 0);
    }
}

std::vector<uint16_t> StraightCurve() {
    std::vector<uint16_t> a(256);
    for (int32_t k = 0; k < 256; ++k) {
        // The factor 257 spreads 0..255 over the full 16-bit range, since 255 * 257 = 65535. In
        // exact arithmetic point x then expands to x itself.
        a[static_cast<size_t>(k)] = static_cast<uint16_t>(k * 257);
    }
    return a;
}

TEST(ExpandCurve, StraightCurveFallsJustShortAtAboutAFifthOfThePoints) {
    const std::vector<uint16_t> a = StraightCurve();
    int32_t nLower = 0;
    for (int32_t x = 0; x < 1024; ++x) {
        const int32_t v = ExpandCurve(256, a.data(), x);
        // Truncation turns the slightest rounding shortfall into x - 1, so these are the two
        // acceptable results.
        ASSERT_TRUE(v == x || v == x - 1) << x;
        nLower += v == x - 1 ? 1 : 0;
    }
    // Extended precision: a double-precision evaluation comes out at x at
    // many of these points (13 among them).
    EXPECT_EQ(nLower, 229);
    EXPECT_EQ(ExpandCurve(256, a.data(), 13), 12);
    // These points fall on the whole entries 0, 85, 170 and 255, where nothing is interpolated.
    for (int32_t x : {0, 341, 682, 1023}) {
        EXPECT_EQ(ExpandCurve(256, a.data(), x), x);
    }
}

// Exact arithmetic gives a whole number in each case, so rounding alone decides between it and the
// one below. For x = 65 the position is 16 + 207/1023, and (16572 * 816 + 60044 * 207) / 65535 is
// exactly 396, yet extended precision lands just under it and truncates to 395.
TEST(ExpandCurve, PointsWhereDoublePrecisionDiffers) {
    struct Case { int32_t x, i; uint16_t nHere, nNext; uint16_t nExpected; };
    const Case aCases[] = {
        {65, 16, 16572, 60044, 395},   // double: 396
        {885, 220, 43195, 45084, 692}, // double: 691
        {442, 110, 1445, 51850, 161},  // double: 160
    };
    for (const Case& c : aCases) {
        std::vector<uint16_t> a(256, 0);
        a[static_cast<size_t>(c.i)] = c.nHere;
        a[static_cast<size_t>(c.i + 1)] = c.nNext;
        EXPECT_EQ(ExpandCurve(256, a.data(), c.x), c.nExpected) << c.x;
    }
}

TEST(ExpandCurve, FullCurveAndSignedAndMonoCurves) {
    const std::vector<uint16_t> aFull(256, 65535);
    std::vector<uint16_t> aOffset(256, 0);
    // The cast keeps the bit pattern, which ExpandOffsetCurve reads back as -200; at x = 341, -200
    // * 1023 / 65535 is about -3.12 and truncates to -3.
    aOffset[85] = static_cast<uint16_t>(-200);
    aOffset[170] = 3000;
    for (int32_t x = 0; x < 1024; ++x) {
        ASSERT_EQ(ExpandCurve(256, aFull.data(), x), 1023);
    }
    EXPECT_EQ(ExpandOffsetCurve(256, aOffset.data(), 341), -3);
    EXPECT_EQ(ExpandOffsetCurve(256, aOffset.data(), 342), -2);  // about -2.34, truncated toward zero
    EXPECT_EQ(ExpandOffsetCurve(256, aOffset.data(), 682), 46);
    EXPECT_EQ(ExpandOffsetCurve(256, aOffset.data(), 0), 0);
    const std::vector<uint16_t> aStraight = StraightCurve();
    // 128 * 257 * 1023 / 65535 is about 513.5, and the integer division drops the fraction.
    EXPECT_EQ(ExpandMonoCurve(256, aStraight.data(), 128), 513);
}

TEST(ExpandInkCurves, MonoJobWithoutBothMonoBitsFillsOnlyTheMonoTable) {
    for (const uint16_t wMode : {uint16_t{0x1300}, uint16_t{0x5300}}) {
        ColorJob job;
        // Nine curves of 256 entries: four ink curves, four offset curves, then the mono curve at
        // 8 * 256 = 2048.
        std::vector<uint16_t> aBlock(2304, 0);
        for (int32_t k = 0; k < 256; ++k) {
            aBlock[static_cast<size_t>(k)] = 65535;             // cyan curve
            aBlock[static_cast<size_t>(2048 + k)] = 65535;      // mono curve
        }
        // The fill pattern makes an entry that was not written read as 0xABAB, distinct from both
        // 1023 and 0.
        std::fill(job.aInkTables.begin(), job.aInkTables.end(), 0xAB);
        // Colour mode 2 would fill the ink tables whatever the mode code, so mode 1 leaves the
        // decision to its bits.
        job.context.nColorMode = 1;
        job.context.wModeCode = wMode;
        job.context.pCurveBlock = reinterpret_cast<uint8_t*>(aBlock.data());
        job.context.pInkCurve = job.context.pInkTables;
        job.context.pInkOffset = job.context.pInkTables + kInkOffsetAt;
        job.context.pMonoInk = job.context.pInkTables + kMonoInkAt;
        ExpandInkCurves(&job.context);
        const bool bFilled = wMode == 0x5300;
        EXPECT_EQ(job.InkCurve(0)[5], bFilled ? 1023 : 0xABAB) << wMode;
        EXPECT_EQ(job.InkOffset(3)[1023], bFilled ? 0 : static_cast<int16_t>(0xABAB)) << wMode;
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(job.context.pMonoInk)[7], 1023);
    }
}

}  // namespace
}  // namespace ztk

namespace ztk {
namespace {

// The built-in curves expand the same in double precision, so no build
// that evaluates in double could print them differently.
TEST(ExpandCurve, BuiltinCurvesDoNotDependOnThePrecision) {
    // Follows ResampleCurve step for step, with the same order of operations and the same final
    // truncation, so that precision is the only difference.
    auto ExpandInDouble = [](const uint16_t* pCurve, int32_t x, bool bSigned) {
        const double fPos = (static_cast<double>(x) / 1023.0) * 255.0;
        const int32_t i = static_cast<int32_t>(fPos);
        const double f = fPos - i;
        auto Entry = [&](int32_t k) { return bSigned ? static_cast<double>(static_cast<int16_t>(pCurve[k])) : static_cast<double>(pCurve[k]); };
        double v = Entry(i);
        if (f != 0.0 && i + 1 < 256) {
            const double fNext = Entry(i + 1) * f;
            const double fHere = Entry(i) * (1.0 - f);
            v = fNext + fHere;
        }
        const double fScaled = v * 1023.0;
        return static_cast<int32_t>(fScaled / 65535.0);
    };
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t k = 0; k < 8; ++k) {
            const uint16_t* pCurve = kBuiltinCurves[s] + 256 * k;
            for (int32_t x = 0; x < 1024; ++x) {
                // Curves 0 to 3 hold unsigned ink amounts and 4 to 7 signed offsets. The mono
                // curve is left out because ExpandMonoCurve works in integers alone.
                const int32_t v = k < 4 ? ExpandCurve(256, pCurve, x) : ExpandOffsetCurve(256, pCurve, x);
                ASSERT_EQ(v, ExpandInDouble(pCurve, x, k >= 4)) << "set " << s << " curve " << k << " x " << x;
            }
        }
    }
}

}  // namespace
}  // namespace ztk
