// The built-in tables judged at the ink level in the print model: a chart
// of greys, skin tones, a colour checker, tints and shades of the primaries
// and secondaries and ramps runs through the filter's own conversion and
// ink correction; the amounts become coverages and the model's colour, which
// is compared with the colour each pixel should print. Prints the figures of
// every resolution class, halftone method and ink set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "color/color.h"
#include "color/color_tables.h"
#include "color/color_test_support.h"
#include "gamut.h"
#include "goals.h"
#include "print_model.h"

namespace ztk {
namespace {

using namespace model;

using Rgb = Rgb8;

std::vector<Rgb> Chart() {
    std::vector<Rgb> a = ReferenceColours();
    for (int v = 0; v < 256; v += 16) {
        a.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
    return a;
}

struct PrintSetup {
    int32_t nClass;
    uint8_t nMethod;  // 1 dither, 2 diffusion
};

struct Printer {
    ColorJob job;
    InkModel model;
    bool bDither;
    double F;
    double yb;

    Printer(PrintSetup s, uint8_t nMatchClass, int nSet) : job(s.nClass), model(nSet), bDither(s.nMethod == 1) {
        job.context.nHalftoneMethod = s.nMethod;
        job.context.nColorMatchClass = nMatchClass;
        SetColorTableRoot("/nonexistent-colour-root");
        PrepareBandColor(&job.context);
        SetColorTableRoot(nullptr);
        F = s.nClass >= 5 && s.nClass <= 7 ? 607.0 : 1023.0;
        // The black point: the darkest colour printable within the class's
        // ink limit.
        yb = DarkestY(model, bDither, job.context.nInkLimit / F);
    }
    std::array<double, 4> Coverage(Rgb p) {
        const uint8_t aRgb[3] = {p.r, p.g, p.b};
        InkPixel raw{}, out{};
        ConvertRgbToInk(aRgb, &raw, &job.context);
        (bDither ? CorrectInkDither : CorrectInkDiffusion)(&raw, &out, &job.context);
        return {std::min(1.0, out.nCyan / F), std::min(1.0, out.nMagenta / F), std::min(1.0, out.nYellow / F),
                std::min(1.0, out.nBlack / F)};
    }
    Lab Printed(Rgb p) { return XyzToLab(PrintCoverage(model, Coverage(p), bDither)); }
    Lab Target(Rgb p) const { return TargetLab(p.r, p.g, p.b, yb); }
};

struct Figures {
    double mean = 0, p90 = 0, max = 0;
    int nInGamut = 0;
    double greyChromaMean = 0, greyChromaMax = 0;
    bool bGreyRising = true;
    double rampWorstReversal = 0, rampWorstStep = 0, rampWorstStepRatio = 0;
    double cornerWorstRatio = 1e9;
    double overLimit = 0;
    double meanChroma = 0;  // of the whole chart as printed
    int nWhiteInk = 0;
};

Figures Evaluate(PrintSetup s, uint8_t nMatchClass, int nSet) {
    Printer p(s, nMatchClass, nSet);
    Figures f;
    const double nLimitCov = p.job.context.nInkLimit / p.F;
    std::vector<double> aDe;
    for (const Rgb& c : Chart()) {
        const Lab t = p.Target(c);
        const auto x = p.Coverage(c);
        f.overLimit = std::max(f.overLimit, TotalCoverage(x, p.bDither) - nLimitCov);
        f.meanChroma += Chroma(p.Printed(c)) / static_cast<double>(Chart().size());
        // In gamut: reachable within the class's ink limit.
        if (ClosestReachable(p.model, t, p.bDither, nLimitCov) < 1.0) {
            aDe.push_back(DeltaE00(t, p.Printed(c)));
        }
    }
    const DeltaStats stats = Stats(aDe);
    f.nInGamut = stats.nCount;
    f.mean = stats.mean;
    f.p90 = stats.p90;
    f.max = stats.max;

    std::vector<Lab> aGreys;
    for (int v = 0; v <= 256; v += 16) {
        const uint8_t g = static_cast<uint8_t>(std::min(v, 255));
        aGreys.push_back(p.Printed({g, g, g}));
    }
    const GreyFigures greys = Greys(aGreys);
    f.greyChromaMean = greys.meanChroma;
    f.greyChromaMax = greys.maxChroma;
    f.bGreyRising = greys.bRising;

    const Rgb aEnds[7] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
    const Lab white = p.Printed({255, 255, 255});
    const auto aWhite = p.Coverage({255, 255, 255});
    f.nWhiteInk = static_cast<int>((aWhite[0] + aWhite[1] + aWhite[2] + aWhite[3]) * p.F);
    RampFigures ramps;
    for (const Rgb& e : aEnds) {
        constexpr int kN = 64;
        std::vector<Lab> aLab;
        for (int i = 0; i <= kN; ++i) {
            auto Mix = [i](uint8_t v) { return static_cast<uint8_t>(255 + (v - 255) * i / kN); };
            aLab.push_back(p.Printed({Mix(e.r), Mix(e.g), Mix(e.b)}));
        }
        ramps = Worst(ramps, Ramp(white, aLab));
    }
    f.rampWorstReversal = ramps.reversal;
    f.rampWorstStep = ramps.step;
    f.rampWorstStepRatio = ramps.stepRatio;
    const std::vector<double> aMax = MaxChromaByHue(p.model, p.bDither, nLimitCov);
    for (int i = 0; i < 6; ++i) f.cornerWorstRatio = std::min(f.cornerWorstRatio, CornerRatio(p.Printed(aEnds[i]), aMax));
    return f;
}

// Figures of every resolution class (5 stands for 5, 6 and 7), halftone
// method, matching and ink set, each judged within its own ink limit and
// against its own black point; the 1200-dpi classes print dither through
// the diffusion grid, so their dither colours are only printed here, not
// held to the goals. The goals on the printed dots are the chart's test.
TEST(BuiltinTableQuality, GoalsAtTheInkLevel) {
    const PrintSetup aSetups[] = {{1, 2}, {2, 2}, {3, 2}, {5, 2}, {1, 1}, {2, 1}, {3, 1}, {5, 1}};
    std::printf("class method  match   medium  n  meanDE  p90DE  maxDE  greyC(mean/max) rising  "
                "ramp(rev/step/ratio) corner%%  chroma\n");
    for (const PrintSetup& s : aSetups) {
        double aChroma[2] = {0, 0};
        for (uint8_t nMatch : {uint8_t{2}, uint8_t{1}}) {
            for (int nSet = 0; nSet < kInkSetCount; ++nSet) {
                const Figures f = Evaluate(s, nMatch, nSet);
                std::printf("%5d %-7s %-7s %-7s %2d  %6.2f %6.2f %6.2f  %5.2f / %5.2f   %-5s  %5.2f / %5.2f / %5.2f  %5.1f  %5.1f\n",
                            s.nClass, s.nMethod == 1 ? "dither" : "diffuse", nMatch == 2 ? "Natural" : "Vivid",
                            kInkSetNames[nSet], f.nInGamut, f.mean, f.p90, f.max, f.greyChromaMean, f.greyChromaMax,
                            f.bGreyRising ? "yes" : "NO", f.rampWorstReversal, f.rampWorstStep, f.rampWorstStepRatio,
                            100 * f.cornerWorstRatio, f.meanChroma);
                aChroma[nMatch == 2 ? 0 : 1] += f.meanChroma;
                EXPECT_LE(f.overLimit, 1e-9);
                EXPECT_EQ(f.nWhiteInk, 0);
                EXPECT_LE(f.greyChromaMean, 2.0);
                EXPECT_LE(f.greyChromaMax, 4.0);
                EXPECT_TRUE(f.bGreyRising);
                EXPECT_LE(f.rampWorstStepRatio, 3.0);
                const bool bDitherOnDiffusionGrid = s.nClass == 5 && s.nMethod == 1;
                if (nMatch == 2 && !bDitherOnDiffusionGrid) {
                    EXPECT_LE(f.mean, 2.0) << s.nClass << " " << kInkSetNames[nSet];
                    EXPECT_LE(f.p90, 5.0) << s.nClass << " " << kInkSetNames[nSet];
                    EXPECT_LE(f.max, 10.0) << s.nClass << " " << kInkSetNames[nSet];
                }
                if (s.nMethod == 2) {
                    EXPECT_LE(f.rampWorstStep, 4.0) << s.nClass << " " << kInkSetNames[nSet];
                }
            }
        }
        EXPECT_GT(aChroma[1], aChroma[0]) << "Vivid is more saturated than Natural, class " << s.nClass;
    }
}

}  // namespace
}  // namespace ztk
