// The print-quality goals of the print model, judged on colours already
// printed (by the ink-level quality test or measured on printed dots):
// statistics of colour differences, the greys, the ramps away from white,
// the chromatic corners against the most chromatic printable colours, and
// the darkest printable colour that sets the black point of the targets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "print_model.h"

namespace ztk::model {

struct Rgb8 {
    uint8_t r, g, b;
};

// The colours both quality checks print besides greys and ramps: skin tones,
// a colour checker, and tints toward white and shades toward black of the
// primaries and secondaries.
inline std::vector<Rgb8> ReferenceColours() {
    std::vector<Rgb8> a = {
        // skin tones
        {255, 224, 196}, {241, 194, 125}, {224, 172, 105}, {198, 134, 66}, {141, 85, 36}, {255, 205, 148},
        {232, 190, 172}, {92, 58, 40},
        // colour checker
        {115, 82, 68}, {194, 150, 130}, {98, 122, 157}, {87, 108, 67}, {133, 128, 177}, {103, 189, 170},
        {214, 126, 44}, {80, 91, 166}, {193, 90, 99}, {94, 60, 108}, {157, 188, 64}, {224, 163, 46},
        {56, 61, 150}, {70, 148, 73}, {175, 54, 60}, {231, 199, 31}, {187, 86, 149}, {8, 133, 161},
        {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85}, {52, 52, 52},
    };
    const Rgb8 aHues[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    auto Mix = [](uint8_t v, double w, uint8_t to) { return static_cast<uint8_t>(v * (1 - w) + to * w + 0.5); };
    for (const Rgb8& h : aHues) {
        for (double t : {0.2, 0.4, 0.6, 0.8}) {
            a.push_back({Mix(h.r, t, 255), Mix(h.g, t, 255), Mix(h.b, t, 255)});
            a.push_back({Mix(h.r, t, 0), Mix(h.g, t, 0), Mix(h.b, t, 0)});
        }
    }
    return a;
}

// Mean, 90th percentile and largest of a set of colour differences.
struct DeltaStats {
    int nCount = 0;
    double mean = 0, p90 = 0, max = 0;
};

inline DeltaStats Stats(std::vector<double> aDe) {
    DeltaStats s;
    std::sort(aDe.begin(), aDe.end());
    s.nCount = static_cast<int>(aDe.size());
    if (aDe.empty()) return s;
    for (double d : aDe) s.mean += d / static_cast<double>(aDe.size());
    s.p90 = aDe[aDe.size() * 9 / 10];
    s.max = aDe.back();
    return s;
}

// Greys from black to white: their chroma and whether L* rises every step.
struct GreyFigures {
    double meanChroma = 0, maxChroma = 0;
    bool bRising = true;
};

inline GreyFigures Greys(const std::vector<Lab>& aGreys) {
    GreyFigures f;
    double lastL = -1e9;
    for (const Lab& l : aGreys) {
        f.meanChroma += Chroma(l) / static_cast<double>(aGreys.size());
        f.maxChroma = std::max(f.maxChroma, Chroma(l));
        f.bRising = f.bRising && l.L > lastL;
        lastL = l.L;
    }
    return f;
}

// A ramp from white outward: the largest fall of the distance from white
// below what an earlier step reached, the largest step, and the largest step
// over the median of its (up to six) neighbours; steps below 0.3 ΔE00 count
// as 0.3 there, being invisible.
struct RampFigures {
    double reversal = 0, step = 0, stepRatio = 0;
    int nStepAt = 0;  // where the largest step ends, in steps from white
};

inline RampFigures Ramp(const Lab& white, const std::vector<Lab>& aRamp) {
    RampFigures f;
    std::vector<double> aStep;
    double reached = 0;
    for (size_t i = 1; i < aRamp.size(); ++i) {
        const double d = DeltaE00(white, aRamp[i]);
        f.reversal = std::max(f.reversal, reached - d);
        reached = std::max(reached, d);
        aStep.push_back(DeltaE00(aRamp[i - 1], aRamp[i]));
    }
    for (size_t i = 0; i < aStep.size(); ++i) {
        if (aStep[i] > f.step) {
            f.step = aStep[i];
            f.nStepAt = static_cast<int>(i) + 1;
        }
        std::vector<double> aNb;
        for (size_t j = i >= 3 ? i - 3 : 0; j < std::min(aStep.size(), i + 4); ++j) {
            if (j != i) aNb.push_back(aStep[j]);
        }
        if (aNb.empty()) continue;
        std::nth_element(aNb.begin(), aNb.begin() + static_cast<std::ptrdiff_t>(aNb.size() / 2), aNb.end());
        f.stepRatio = std::max(f.stepRatio, aStep[i] / std::max(aNb[aNb.size() / 2], 0.3));
    }
    return f;
}

inline RampFigures Worst(const RampFigures& a, const RampFigures& b) {
    return {std::max(a.reversal, b.reversal), std::max(a.step, b.step), std::max(a.stepRatio, b.stepRatio),
            a.step >= b.step ? a.nStepAt : b.nStepAt};
}

// Total coverage of ink coverages: the sum, or for dot-on-dot dither black
// once and each colour ink with what it adds above black.
inline double TotalCoverage(const std::array<double, 4>& x, bool bDither) {
    return bDither ? std::max(x[0], x[3]) + std::max(x[1], x[3]) + std::max(x[2], x[3]) - 2 * x[3]
                   : x[0] + x[1] + x[2] + x[3];
}

inline Xyz PrintCoverage(const InkModel& m, const std::array<double, 4>& x, bool bDither) {
    return bDither ? m.Nested(x[0], x[1], x[2], x[3]) : m.Demichel(x[0], x[1], x[2], x[3]);
}

// Most chromatic printable colour per hue degree within the total
// coverage, sampled over the inks.
inline std::vector<double> MaxChromaByHue(const InkModel& m, bool bDither, double nLimitCov) {
    std::vector<double> a(360, 0.0);
    constexpr int kSteps = 12;
    for (int c = 0; c <= kSteps; ++c)
        for (int mg = 0; mg <= kSteps; ++mg)
            for (int y = 0; y <= kSteps; ++y)
                for (int k = 0; k <= 4; ++k) {
                    const std::array<double, 4> x = {c / double(kSteps), mg / double(kSteps), y / double(kSteps), k / 8.0};
                    if (TotalCoverage(x, bDither) > nLimitCov) continue;
                    const Lab l = XyzToLab(PrintCoverage(m, x, bDither));
                    const size_t h = static_cast<size_t>(HueDeg(l)) % 360;
                    a[h] = std::max(a[h], Chroma(l));
                }
    return a;
}

// A corner's chroma over the most chromatic printable colour within ±8° of
// its printed hue.
inline double CornerRatio(const Lab& printed, const std::vector<double>& aMaxChroma) {
    const int h = static_cast<int>(HueDeg(printed));
    double best = 0;
    for (int d = -8; d <= 8; ++d) best = std::max(best, aMaxChroma[static_cast<size_t>((h + d + 360) % 360)]);
    return best > 0 ? Chroma(printed) / best : 0.0;
}

// Relative luminance of the darkest colour printable within the total
// coverage: black first, then what the colour inks add, searched on a grid
// and refined.
inline double DarkestY(const InkModel& m, bool bDither, double nLimitCov) {
    double bestY = 1e9;
    std::array<double, 4> best{};
    auto Try = [&](std::array<double, 4> x) {
        for (double& v : x) v = std::clamp(v, 0.0, 1.0);
        if (TotalCoverage(x, bDither) > nLimitCov + 1e-12) return;
        const double y = PrintCoverage(m, x, bDither).Y;
        if (y < bestY) {
            bestY = y;
            best = x;
        }
    };
    constexpr int kSteps = 10;
    for (int k = 0; k <= kSteps; ++k)
        for (int c = 0; c <= kSteps; ++c)
            for (int mg = 0; mg <= kSteps; ++mg)
                for (int y = 0; y <= kSteps; ++y) Try({c / double(kSteps), mg / double(kSteps), y / double(kSteps), k / double(kSteps)});
    for (double step = 0.05; step > 1e-4; step *= 0.5) {
        bool bMoved = true;
        while (bMoved) {
            bMoved = false;
            const double before = bestY;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    if (i == j) continue;  // move coverage from ink j to ink i
                    std::array<double, 4> x = best;
                    x[static_cast<size_t>(i)] += step;
                    x[static_cast<size_t>(j)] -= step;
                    Try(x);
                }
                std::array<double, 4> x = best;
                x[static_cast<size_t>(i)] += step;
                Try(x);
            }
            bMoved = bestY < before - 1e-12;
        }
    }
    return bestY;
}

}  // namespace ztk::model
