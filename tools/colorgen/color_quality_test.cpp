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
#include "print_model.h"

namespace ztk {
namespace {

using namespace model;

struct Rgb {
    uint8_t r, g, b;
};

std::vector<Rgb> Chart() {
    std::vector<Rgb> a = {
        // skin tones
        {255, 224, 196}, {241, 194, 125}, {224, 172, 105}, {198, 134, 66}, {141, 85, 36}, {255, 205, 148},
        {232, 190, 172}, {92, 58, 40},
        // colour checker
        {115, 82, 68}, {194, 150, 130}, {98, 122, 157}, {87, 108, 67}, {133, 128, 177}, {103, 189, 170},
        {214, 126, 44}, {80, 91, 166}, {193, 90, 99}, {94, 60, 108}, {157, 188, 64}, {224, 163, 46},
        {56, 61, 150}, {70, 148, 73}, {175, 54, 60}, {231, 199, 31}, {187, 86, 149}, {8, 133, 161},
        {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85}, {52, 52, 52},
    };
    const Rgb aHues[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    for (const Rgb& h : aHues) {
        for (double t : {0.2, 0.4, 0.6, 0.8}) {
            auto Mix = [](uint8_t v, double w, uint8_t to) { return static_cast<uint8_t>(v * (1 - w) + to * w + 0.5); };
            a.push_back({Mix(h.r, t, 255), Mix(h.g, t, 255), Mix(h.b, t, 255)});
            a.push_back({Mix(h.r, t, 0), Mix(h.g, t, 0), Mix(h.b, t, 0)});
        }
    }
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
        yb = model.Demichel(0, 0, 0, 1).Y;
    }
    std::array<double, 4> Coverage(Rgb p) {
        const uint8_t aRgb[3] = {p.r, p.g, p.b};
        InkPixel raw{}, out{};
        ConvertRgbToInk(aRgb, &raw, &job.context);
        (bDither ? CorrectInkDither : CorrectInkDiffusion)(&raw, &out, &job.context);
        return {std::min(1.0, out.nCyan / F), std::min(1.0, out.nMagenta / F), std::min(1.0, out.nYellow / F),
                std::min(1.0, out.nBlack / F)};
    }
    double Total(const std::array<double, 4>& x) const {
        return bDither ? std::max(x[0], x[3]) + std::max(x[1], x[3]) + std::max(x[2], x[3]) - 2 * x[3]
                       : x[0] + x[1] + x[2] + x[3];
    }
    Lab Printed(Rgb p) {
        const auto x = Coverage(p);
        return XyzToLab(bDither ? model.Nested(x[0], x[1], x[2], x[3]) : model.Demichel(x[0], x[1], x[2], x[3]));
    }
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

// Most chromatic printable colour per hue degree, sampled over the inks.
std::vector<double> MaxChromaByHue(const Printer& p, double nLimitCov) {
    std::vector<double> a(360, 0.0);
    constexpr int kSteps = 12;
    for (int c = 0; c <= kSteps; ++c)
        for (int m = 0; m <= kSteps; ++m)
            for (int y = 0; y <= kSteps; ++y)
                for (int k = 0; k <= 4; ++k) {
                    const std::array<double, 4> x = {c / double(kSteps), m / double(kSteps), y / double(kSteps), k / 8.0};
                    if (p.Total(x) > nLimitCov) continue;
                    const Lab l = XyzToLab(p.bDither ? p.model.Nested(x[0], x[1], x[2], x[3]) : p.model.Demichel(x[0], x[1], x[2], x[3]));
                    const size_t h = static_cast<size_t>(HueDeg(l)) % 360;
                    a[h] = std::max(a[h], Chroma(l));
                }
    return a;
}

Figures Evaluate(PrintSetup s, uint8_t nMatchClass, int nSet) {
    Printer p(s, nMatchClass, nSet);
    Figures f;
    const double nLimitCov = p.job.context.nInkLimit / p.F;
    std::vector<double> aDe;
    for (const Rgb& c : Chart()) {
        const Lab t = p.Target(c);
        const auto x = p.Coverage(c);
        f.overLimit = std::max(f.overLimit, p.Total(x) - nLimitCov);
        f.meanChroma += Chroma(p.Printed(c)) / static_cast<double>(Chart().size());
        // In gamut: reachable within the coverage the grids are built for,
        // which classes 1 and 2 share with class 3.
        if (ClosestReachable(p.model, t, p.bDither, std::min(nLimitCov, 1.40)) < 1.0) {
            aDe.push_back(DeltaE00(t, p.Printed(c)));
        }
    }
    std::sort(aDe.begin(), aDe.end());
    f.nInGamut = static_cast<int>(aDe.size());
    for (double d : aDe) f.mean += d / aDe.size();
    f.p90 = aDe.empty() ? 0 : aDe[aDe.size() * 9 / 10];
    f.max = aDe.empty() ? 0 : aDe.back();

    double lastL = -1;
    int nGreys = 0;
    for (int v = 0; v <= 256; v += 16) {
        const uint8_t g = static_cast<uint8_t>(std::min(v, 255));
        const Lab l = p.Printed({g, g, g});
        f.greyChromaMean += Chroma(l);
        f.greyChromaMax = std::max(f.greyChromaMax, Chroma(l));
        f.bGreyRising &= l.L > lastL;
        lastL = l.L;
        ++nGreys;
    }
    f.greyChromaMean /= nGreys;

    const Rgb aEnds[7] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
    const Lab white = p.Printed({255, 255, 255});
    const auto aWhite = p.Coverage({255, 255, 255});
    f.nWhiteInk = static_cast<int>((aWhite[0] + aWhite[1] + aWhite[2] + aWhite[3]) * p.F);
    for (const Rgb& e : aEnds) {
        constexpr int kN = 64;
        std::vector<Lab> aLab;
        for (int i = 0; i <= kN; ++i) {
            auto Mix = [i](uint8_t v) { return static_cast<uint8_t>(255 + (v - 255) * i / kN); };
            aLab.push_back(p.Printed({Mix(e.r), Mix(e.g), Mix(e.b)}));
        }
        std::vector<double> aStep;
        double lastD = 0;
        for (int i = 1; i <= kN; ++i) {
            const double d = DeltaE00(white, aLab[i]);
            f.rampWorstReversal = std::max(f.rampWorstReversal, lastD - d);
            lastD = std::max(lastD, d);
            aStep.push_back(DeltaE00(aLab[i - 1], aLab[i]));
        }
        for (size_t i = 0; i < aStep.size(); ++i) {
            f.rampWorstStep = std::max(f.rampWorstStep, aStep[i]);
            std::vector<double> aNb;
            for (size_t j = i >= 3 ? i - 3 : 0; j < std::min(aStep.size(), i + 4); ++j)
                if (j != i) aNb.push_back(aStep[j]);
            std::nth_element(aNb.begin(), aNb.begin() + aNb.size() / 2, aNb.end());
            const double med = std::max(aNb[aNb.size() / 2], 0.3);  // steps below 0.3 are invisible
            f.rampWorstStepRatio = std::max(f.rampWorstStepRatio, aStep[i] / med);
        }
    }
    const std::vector<double> aMax = MaxChromaByHue(p, nLimitCov);
    for (int i = 0; i < 6; ++i) {
        const Lab l = p.Printed(aEnds[i]);
        const int h = static_cast<int>(HueDeg(l));
        double best = 0;
        for (int d = -8; d <= 8; ++d) best = std::max(best, aMax[static_cast<size_t>((h + d + 360) % 360)]);
        f.cornerWorstRatio = std::min(f.cornerWorstRatio, Chroma(l) / best);
    }
    return f;
}

// Figures of every resolution class (5 stands for 5, 6 and 7), halftone
// method, matching and ink set. Classes 1 and 2 share their grids with
// class 3, whose limit the grids keep to; the 1200-dpi classes print dither
// through the diffusion grid, so their dither colours are only printed
// here, not held to the goals.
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
