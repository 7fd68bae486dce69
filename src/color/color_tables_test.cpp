#include "color/color_tables.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "color/adjust_curves.h"
#include "color/builtin_tables.h"
#include "color/color.h"
#include "color/color_test_support.h"

namespace ztk {
namespace {

TEST(SelectColorTags, TagsByMediaVariantResolutionAndDither) {
    struct Case {
        int16_t nMedia;
        int32_t bSlowDrying;
        uint16_t wMode;
        int32_t bMatching;
        int32_t nVariant;
        uint8_t nMethod;
        int32_t nGrid, nCurve;
    };
    const Case aCases[] = {
        {0, 0, 0x0300, 1, 1, 2, 0x8022, 0xC022},  // plain, class 3, Natural, diffusion
        {0, 0, 0x0300, 1, 1, 1, 0x8052, 0xC022},  // the same with dither
        {1, 0, 0x0600, 0, 1, 2, 0x8104, 0xC104},  // inkjet, class 6, matching off
        {4, 0, 0x0200, 1, 2, 1, 0x8612, 0xC612},  // transparency, class 2, Vivid, dither
        {4, 0, 0x0200, 1, 1, 1, 0x8652, 0xC622},  // ... Natural keeps the dither part
        {0, 1, 0x0300, 0, 1, 2, 0x8702, 0xC702},  // slow drying plain becomes media 8
        {12, 1, 0x0100, 0, 1, 1, 0x8730, 0xC700},
        {2, 1, 0x0200, 0, 1, 1, 0x8031, 0xC001},  // only 0 and 12 become 8
        {0, 0, 0x0500, 1, 1, 1, 0x8023, 0xC023},  // class 5 with dither: no dither part
        {0, 0, 0x0000, 0, 1, 1, 0x8032, 0xC002},  // any other class
        {13, 0, 0x0300, 0, 1, 1, 0x8232, 0xC202},
        {9, 0, 0x0700, 0, 1, 1, 0x8306, 0xC306},
        {10, 0, 0x0408, 0, 1, 1, 0x8407, 0xC407},  // inkjet, other class, low bits 8
        {11, 0, 0x0405, 0, 1, 1, 0x8503, 0xC503},
        {5, 0, 0x0600, 1, 2, 1, 0x8613, 0xC613},
    };
    for (const Case& c : aCases) {
        ColorJob job;
        job.context.nMediaCode = c.nMedia;
        job.context.bSlowDrying = c.bSlowDrying;
        job.context.wModeCode = c.wMode;
        job.context.bColorMatching = c.bMatching;
        job.context.nHalftoneMethod = c.nMethod;
        SelectColorTags(&job.context, c.nVariant);
        EXPECT_EQ(job.context.nGridTag, c.nGrid) << std::hex << c.nMedia << " " << c.wMode;
        EXPECT_EQ(job.context.nCurveTag, c.nCurve) << std::hex << c.nMedia << " " << c.wMode;
    }
}

TEST(ColorFileIndex, ByMediaAndSlowDrying) {
    const int32_t aExpected[14] = {0, 1, 0, 2, 6, 6, 0, 0, 7, 3, 4, 5, 0, 2};
    for (int16_t m = 0; m < 14; ++m) {
        ColorJob job;
        job.context.nMediaCode = m;
        EXPECT_EQ(ColorFileIndex(&job.context), aExpected[m]) << m;
        job.context.bSlowDrying = 1;
        EXPECT_EQ(ColorFileIndex(&job.context), aExpected[m] == 0 ? 7 : aExpected[m]) << m;
    }
}

TEST(SelectBuiltinTables, CurvesAndLimitByClassGridByMatchingAndMethod) {
    struct Case {
        uint16_t wMode;
        int32_t bMatching, nVariant;
        uint8_t nMethod;
        int32_t nCurves, nLut;
        uint16_t nLimit;
    };
    const Case aCases[] = {
        {0x0100, 0, 1, 2, kCurvesLowRes, kLutOffDiffusion, 3072},
        {0x0200, 1, 1, 1, kCurvesMidRes, kLutNaturalDither, 2384},
        {0x0300, 1, 2, 1, kCurvesOther, kLutVividDither, 1440},
        {0x0500, 1, 2, 1, kCurvesHighRes, kLutVividDiffusion, 864},  // dither, but the diffusion grid
        {0x0700, 0, 2, 2, kCurvesHighRes, kLutOffDiffusion, 864},
        {0x0800, 0, 1, 1, kCurvesOther, kLutOffDither, 1440},
        {0x0000, 1, 1, 2, kCurvesOther, kLutNaturalDiffusion, 1440},
    };
    for (const Case& c : aCases) {
        ColorJob job;
        job.context.wModeCode = c.wMode;
        job.context.bColorMatching = c.bMatching;
        job.context.nHalftoneMethod = c.nMethod;
        SelectBuiltinTables(&job.context, c.nVariant);
        EXPECT_EQ(job.context.pCurveBlock, reinterpret_cast<const uint8_t*>(kBuiltinCurves[c.nCurves])) << c.wMode;
        EXPECT_EQ(job.context.pColorLut, reinterpret_cast<const uint8_t*>(kBuiltinLuts[c.nLut])) << c.wMode;
        EXPECT_EQ(job.context.nInkLimit, c.nLimit);
    }
}

const uint16_t* Node(const uint16_t* pLut, int32_t r, int32_t g, int32_t b) {
    return pLut + ((r * 17 + g) * 17 + b) * 4;
}

TEST(BuiltinTables, FixedProperties) {
    for (int32_t t = 0; t < 6; ++t) {
        const uint16_t* pLut = kBuiltinLuts[t];
        const bool bDither = t >= kLutOffDither;
        for (int32_t i = 0; i < kLutEntries; ++i) {
            ASSERT_LE(pLut[i], 1023) << t;
        }
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Node(pLut, 16, 16, 16)[i], 0) << t;  // white prints no ink
            EXPECT_EQ(Node(pLut, 0, 0, 0)[i], !bDither && i < 3 ? 0 : 1023) << t;
        }
        if (bDither) {
            for (int32_t v = 0; v < 17; ++v) {
                const uint16_t* p = Node(pLut, v, v, v);
                EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << t << " grey " << v;
            }
        }
    }
    for (const int32_t t : {kLutOffDiffusion, kLutOffDither}) {
        struct Primary { int32_t r, g, b; uint16_t ink[4]; };
        const Primary aPrimaries[] = {
            {0, 16, 16, {1023, 0, 0, 0}}, {16, 0, 16, {0, 1023, 0, 0}}, {16, 16, 0, {0, 0, 1023, 0}},
            {16, 0, 0, {0, 1023, 1023, 0}}, {0, 16, 0, {1023, 0, 1023, 0}}, {0, 0, 16, {1023, 1023, 0, 0}},
        };
        for (const Primary& p : aPrimaries) {
            for (int32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(Node(kBuiltinLuts[t], p.r, p.g, p.b)[i], p.ink[i]) << t << " " << p.r << p.g << p.b;
            }
        }
    }
    for (int32_t s = 0; s < 4; ++s) {
        const uint16_t* pK = kBuiltinCurves[s];
        const bool bHigh = s == kCurvesHighRes;
        bool bOffsetNonZero = false;
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(pK[256 * i], 0) << s;
            EXPECT_EQ(pK[256 * i + 255], bHigh ? 38911 : 65535) << s;
            EXPECT_LE(static_cast<int16_t>(pK[256 * (4 + i)]), 0) << s;  // no offset at darkness 0
            for (int32_t x = 0; x < 256; ++x) {
                bOffsetNonZero |= pK[256 * (4 + i) + x] != 0;
                if (x > 0) {
                    ASSERT_GE(pK[256 * i + x], pK[256 * i + x - 1]) << s;
                }
            }
        }
        EXPECT_EQ(bOffsetNonZero, !bHigh) << s;
        EXPECT_EQ(pK[2048], 0);
        for (int32_t x = 2304; x < kBuiltinCurveSlotEntries; ++x) {
            ASSERT_EQ(pK[x], 0);
        }
    }
}

TEST(PrepareBandColor, ChoosesOnceThenOnlyRebuildsAdjustTables) {
    SetColorTableRoot("/nonexistent-colour-root");
    ColorJob job(2);
    job.context.nColorMatchClass = 3;  // None: Natural when bNaturalMatch
    job.context.bNaturalMatch = 0;
    PrepareBandColor(&job.context);
    EXPECT_EQ(job.context.pColorLut, reinterpret_cast<const uint8_t*>(kBuiltinLuts[kLutVividDiffusion]));
    EXPECT_EQ(job.context.nGridTag, 0x8011);
    EXPECT_EQ(job.context.nInkLimit, 2384);
    EXPECT_EQ(job.InkCurve(3)[1023], 1023);
    EXPECT_EQ(job.context.pMonoInk, job.context.pInkTables + kMonoInkAt);

    job.context.nHalftoneMethod = 1;  // a later band: the choice stays
    job.context.nBrightness = 64;
    PrepareBandColor(&job.context);
    EXPECT_EQ(job.context.pColorLut, reinterpret_cast<const uint8_t*>(kBuiltinLuts[kLutVividDiffusion]));
    EXPECT_EQ(job.aAdjust[0], 127);
    SetColorTableRoot(nullptr);
}

}  // namespace
}  // namespace ztk
