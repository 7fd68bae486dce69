// Whether the print model can reach a colour on one ink set: the smallest
// CIEDE2000 difference any ink coverages within the limit achieve, found by
// a projected gradient search from several starts. Used to tell in-gamut
// colours from those that gamut mapping has to move.
#pragma once

#include <algorithm>
#include <array>

#include "print_model.h"

namespace ztk::model {

inline double ClosestReachable(const InkModel& m, const Lab& target, bool bDither, double nMaxCoverage) {
    auto Cost = [&](const std::array<double, 4>& x) {
        const double total = bDither ? std::max(x[0], x[3]) + std::max(x[1], x[3]) + std::max(x[2], x[3]) - 2 * x[3]
                                     : x[0] + x[1] + x[2] + x[3];
        const Lab p = XyzToLab(bDither ? m.Nested(x[0], x[1], x[2], x[3]) : m.Demichel(x[0], x[1], x[2], x[3]));
        const double over = std::max(0.0, total - nMaxCoverage);
        return DeltaE00(target, p) + 200.0 * over;
    };
    double best = 1e300;
    const std::array<std::array<double, 4>, 5> aStarts = {{
        {0.1, 0.1, 0.1, 0.0}, {0.5, 0.5, 0.5, 0.0}, {0.3, 0.3, 0.3, 0.5}, {0.8, 0.1, 0.1, 0.0}, {0.1, 0.1, 0.8, 0.1}}};
    for (std::array<double, 4> x : aStarts) {
        double c = Cost(x);
        double step = 0.2;
        while (step > 1e-4) {  // coordinate pattern search
            bool bMoved = false;
            for (int j = 0; j < 4; ++j) {
                for (double s : {step, -step}) {
                    std::array<double, 4> y = x;
                    y[static_cast<size_t>(j)] = std::clamp(y[static_cast<size_t>(j)] + s, 0.0, 1.0);
                    const double cy = Cost(y);
                    if (cy < c) {
                        x = y;
                        c = cy;
                        bMoved = true;
                    }
                }
            }
            if (!bMoved) {
                step *= 0.5;
            }
        }
        best = std::min(best, c);
    }
    return best;
}

}  // namespace ztk::model
