// Generates src/color/builtin_tables.cpp, the built-in curve blocks and
// grids, from the print model: colorgen > src/color/builtin_tables.cpp
//
// Ink curves linearise each ink's printed lightness (averaged over the ink
// sets) against its amount. The matched grids invert the model node by
// node: the ink amounts whose colour on every ink set comes closest to the
// node's target colour, weighted so that out-of-gamut colours keep their
// hue, then their lightness, and give up chroma; black follows a grey
// component rule; each node starts from its neighbour's solution so that the
// grid varies smoothly. The grids keep to the 600-dpi limit unless a colour
// needs more, which the 150- and 300-dpi classes print (the finer classes'
// limit scales it back); the edges from white to the corners keep to it
// always, never fall back toward white, gain colour at a bounded pace per
// grid cell, and end in a corner that reaches its share of the printable
// chroma. Each class's darkness offsets take diffusion's greys and blacks
// to the class's own black point. Matching off keeps simple complementary
// primaries.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "color/adjust_curves.h"
#include "goals.h"
#include "print_model.h"

namespace {

using namespace ztk::model;

constexpr int kNodes = 17;
// The grids serve every resolution class of their matching and method. A
// node stays within the coverage of the 600-dpi limit (1,440 / 1,023, less a
// margin) unless its colour needs more, which the 150- and 300-dpi classes
// can print; up to the 300-dpi limit (2,384 / 1,023) it pays for the excess
// as for a colour error, and the finer classes' ink limit scales such
// colours back.
constexpr double kMaxCoverage = 1.38;
constexpr double kWideCoverage = 2384.0 / 1023.0;
constexpr double kExcessWeight = 4.0;
// Weight of a node's distance from the mean of its neighbours, in ΔE00 per
// unit of coverage: the grid bends only where the colours ask for it.
constexpr double kSmoothWeight = 6.0;
constexpr int kSmoothSweeps = 3;

double NodeValue(int i) { return i == 16 ? 255.0 : i * 16.0; }

std::vector<InkModel> Models() {
    std::vector<InkModel> a;
    for (int s = 0; s < kInkSetCount; ++s) {
        a.emplace_back(s);
    }
    return a;
}
const std::vector<InkModel>& AllModels() {
    static const std::vector<InkModel> a = Models();
    return a;
}

// Lightness of ink i alone at coverage a, from paper (0) to solid (1),
// averaged over the ink sets.
double InkLightnessFraction(int i, double a) {
    double s = 0.0;
    for (const InkModel& m : AllModels()) {
        double c[4] = {0, 0, 0, 0};
        c[i] = a;
        c[i] = std::min(1.0, c[i]);
        const double L = XyzToLab(m.Demichel(c[0], c[1], c[2], c[3])).L;
        double s1[4] = {0, 0, 0, 0};
        s1[i] = 1.0;
        const double Ls = XyzToLab(m.Demichel(s1[0], s1[1], s1[2], s1[3])).L;
        s += (100.0 - L) / (100.0 - Ls);
    }
    return s / kInkSetCount;
}

double Solve1D(double target, double (*f)(int, double), int i) {
    double lo = 0.0, hi = 1.0;
    for (int n = 0; n < 60; ++n) {
        const double mid = 0.5 * (lo + hi);
        (f(i, mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Expansion of a curve as the filter does it.
uint16_t Expand(const std::vector<int>& aCurve, int nBase, int x) {
    uint16_t a[256];
    for (int i = 0; i < 256; ++i) a[i] = static_cast<uint16_t>(aCurve[static_cast<size_t>(nBase + i)]);
    return ztk::ExpandCurve(256, a, x);
}
// The same in double precision, which the built-in curves must not tell
// apart from extended precision.
uint16_t ExpandDouble(const std::vector<int>& aCurve, int nBase, int x) {
    const double pos = (static_cast<double>(x) / 1023.0) * 255.0;
    const int i = static_cast<int>(pos);
    const double f = pos - i;
    double v;
    if (f != 0.0 && i + 1 < 256) {
        const double a = static_cast<double>(aCurve[nBase + i + 1]) * f;
        const double b = static_cast<double>(aCurve[nBase + i]) * (1.0 - f);
        v = a + b;
    } else {
        v = aCurve[nBase + i];
    }
    const double s = v * 1023.0;
    return static_cast<uint16_t>(s / 65535.0);
}

// The black point of the grids' targets: black alone, which black input
// prints with every grid here (dither lays its black over the colour inks,
// which it removes). Each class's darkness offsets darken diffusion's
// greys and blacks further, to what its ink limit allows.
double BlackPointY(const InkModel& m) { return m.Demichel(0, 0, 0, 1).Y; }


// Coverage of black alone printing lightness L (coated ink set).
double BlackForLightness(double L) {
    const InkModel& m = AllModels()[kCoated];
    double lo = 0.0, hi = 1.0;
    for (int n = 0; n < 50; ++n) {
        const double mid = 0.5 * (lo + hi);
        (XyzToLab(m.Demichel(0, 0, 0, mid)).L > L ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

struct CurveSet {
    std::vector<int> aEntries;         // 2,304
    std::array<std::array<double, 1024>, 4> aCoverage;  // expanded curve / F
};

CurveSet MakeCurves(int nTop, bool bOffsets) {
    CurveSet s;
    s.aEntries.assign(2304, 0);
    for (int i = 0; i < 4; ++i) {
        for (int x = 0; x < 256; ++x) {
            const double a = x == 0 ? 0.0 : x == 255 ? 1.0 : Solve1D(x / 255.0, InkLightnessFraction, i);
            s.aEntries[static_cast<size_t>(256 * i + x)] = static_cast<int>(std::lround(a * nTop));
        }
    }
    if (bOffsets) {
        // Deep shadows take slightly less colour ink under the black.
        for (int i = 0; i < 3; ++i) {
            for (int x = 0; x < 256; ++x) {
                const double t = x / 255.0;
                s.aEntries[static_cast<size_t>(256 * (4 + i) + x)] = -static_cast<int>(std::lround(t * t * t * t * 384.0));
            }
        }
    }
    // Black-only printing: black level (255 - grey) to black alone printing
    // the grey's lightness.
    const InkModel& m = AllModels()[kCoated];
    const double yb = BlackPointY(m);
    for (int x = 0; x < 256; ++x) {
        const double L = TargetLab(255 - x, 255 - x, 255 - x, yb).L;
        const double a = x == 0 ? 0.0 : x == 255 ? 1.0 : BlackForLightness(L);
        s.aEntries[static_cast<size_t>(2048 + x)] = static_cast<int>(std::lround(a * nTop));
    }
    // Nudge the rare entries whose expansion depends on the precision, so
    // that double precision expands these curves to the same values.
    for (int i = 0; i < 4; ++i) {
        for (int pass = 0; pass < 8; ++pass) {
            bool bSame = true;
            for (int x = 0; x < 1024; ++x) {
                if (Expand(s.aEntries, 256 * i, x) != ExpandDouble(s.aEntries, 256 * i, x)) {
                    bSame = false;
                    const int e = static_cast<int>(std::lround(x / 1023.0 * 255.0));
                    if (e > 0 && e < 255) {
                        s.aEntries[static_cast<size_t>(256 * i + e)] += (pass % 2 == 0) ? 1 : -1;
                    }
                }
            }
            if (bSame) {
                break;
            }
        }
    }
    const double F = nTop == 65535 ? 1023.0 : 607.0;
    for (int i = 0; i < 4; ++i) {
        for (int x = 0; x < 1024; ++x) {
            s.aCoverage[static_cast<size_t>(i)][static_cast<size_t>(x)] = std::min(1.0, Expand(s.aEntries, 256 * i, x) / F);
        }
    }
    return s;
}

// The smallest LUT value whose coverage after the curve comes nearest a.
int LutValueFor(const CurveSet& s, int i, double a) {
    const auto& cov = s.aCoverage[static_cast<size_t>(i)];
    int best = 0;
    for (int x = 0; x < 1024; ++x) {
        if (std::fabs(cov[static_cast<size_t>(x)] - a) < std::fabs(cov[static_cast<size_t>(best)] - a)) {
            best = x;
        }
    }
    return best;
}

struct NodeTarget {
    std::array<Lab, kInkSetCount> aLab;
    double kRule;
    bool bGrey;
    double kL, kC, kH;  // weights of lightness, chroma and hue errors
    bool bSmooth = false;
    // Most coverage the node may take: nodes with a channel at 255 (the
    // tints of the ramps from white and the corners) keep to what every
    // class prints unscaled, so that the ramps stay smooth in all of them.
    double cap = kWideCoverage;
    std::array<double, 4> aNeighbourMean{};  // of the node's grid neighbours
};

// For dither the unknowns are black and what each colour ink adds above
// it (the colour dots under a black dot are removed), so that every unknown
// moves the colour.
std::array<double, 4> Coverages(const double* x, bool bDither) {
    if (bDither) {
        return {std::min(1.0, x[3] + x[0]), std::min(1.0, x[3] + x[1]), std::min(1.0, x[3] + x[2]), x[3]};
    }
    return {x[0], x[1], x[2], x[3]};
}

Xyz Print(const InkModel& m, const double* x, bool bDither) {
    const auto c = Coverages(x, bDither);
    return bDither ? m.Nested(c[0], c[1], c[2], c[3]) : m.Demichel(c[0], c[1], c[2], c[3]);
}

double NodeCoverage(const double* x, bool bDither) {
    const auto c = Coverages(x, bDither);
    return bDither ? c[0] + c[1] + c[2] - 2 * c[3] : c[0] + c[1] + c[2] + c[3];
}

// Residuals of one node: per ink set the CIEDE2000 terms weighted so that
// hue counts most and chroma least, then the black rule and the limit.
int Residuals(const NodeTarget& t, const double* x, bool bDither, double* r) {
    int n = 0;
    for (int s = 0; s < kInkSetCount; ++s) {
        const Lab p = XyzToLab(Print(AllModels()[static_cast<size_t>(s)], x, bDither));
        const De00Terms d = DeltaE00Terms(t.aLab[static_cast<size_t>(s)], p);
        r[n++] = d.l / t.kL;
        r[n++] = d.c / t.kC;
        r[n++] = d.h / t.kH;
    }
    r[n++] = 2.0 * (x[3] - t.kRule);
    if (t.bSmooth) {
        for (int i = 0; i < 4; ++i) {
            r[n++] = kSmoothWeight * (x[i] - t.aNeighbourMean[static_cast<size_t>(i)]);
        }
    }
    r[n++] = kExcessWeight * std::max(0.0, NodeCoverage(x, bDither) - kMaxCoverage);
    r[n++] = 60.0 * std::max(0.0, NodeCoverage(x, bDither) - t.cap);
    return n;
}

double Cost(const NodeTarget& t, const double* x, bool bDither) {
    double r[26];
    const int n = Residuals(t, x, bDither, r);
    double s = 0;
    for (int i = 0; i < n; ++i) s += r[i] * r[i];
    return s;
}

// Keeps the total coverage within the grids' limit by scaling the colour
// inks (or, for dither, what they add above black).
void ProjectToLimit(double* x, bool bDither, double cap) {
    if (bDither) {
        // What a colour ink adds above black ends at full cover, where
        // scaling it would change nothing.
        for (int i = 0; i < 3; ++i) x[i] = std::min(x[i], 1.0 - x[3]);
    }
    for (int n = 0; n < 4 && NodeCoverage(x, bDither) > cap; ++n) {
        const double k = x[3];
        const double colour = NodeCoverage(x, bDither) - k;
        const double room = std::max(0.0, cap - k);
        const double f = colour > 0 ? room / colour : 0.0;
        for (int i = 0; i < 3; ++i) {
            x[i] *= f;
        }
        if (k > cap) x[3] = cap;
    }
}

// Levenberg-Marquardt over the four coverages, kept in 0..1.
void Solve(const NodeTarget& t, double* x, bool bDither) {
    double lambda = 1e-3;
    double cost = Cost(t, x, bDither);
    for (int it = 0; it < 60; ++it) {
        double r[26], J[26][4];
        const int n = Residuals(t, x, bDither, r);
        for (int j = 0; j < 4; ++j) {
            double xp[4] = {x[0], x[1], x[2], x[3]};
            const double h = xp[j] > 0.5 ? -1e-5 : 1e-5;
            xp[j] += h;
            double rp[26];
            Residuals(t, xp, bDither, rp);
            for (int i = 0; i < n; ++i) J[i][j] = (rp[i] - r[i]) / h;
        }
        double A[4][4] = {}, g[4] = {};
        for (int i = 0; i < n; ++i) {
            for (int a = 0; a < 4; ++a) {
                g[a] += J[i][a] * r[i];
                for (int b = 0; b < 4; ++b) A[a][b] += J[i][a] * J[i][b];
            }
        }
        bool bImproved = false;
        for (int tries = 0; tries < 10 && !bImproved; ++tries) {
            double M[4][5];
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) M[a][b] = A[a][b] + (a == b ? lambda * (A[a][a] + 1e-9) : 0.0);
                M[a][4] = -g[a];
            }
            for (int c = 0; c < 4; ++c) {  // Gaussian elimination
                int p = c;
                for (int rr = c + 1; rr < 4; ++rr) if (std::fabs(M[rr][c]) > std::fabs(M[p][c])) p = rr;
                std::swap(M[c], M[p]);
                if (std::fabs(M[c][c]) < 1e-15) M[c][c] = 1e-15;
                for (int rr = 0; rr < 4; ++rr) {
                    if (rr == c) continue;
                    const double f = M[rr][c] / M[c][c];
                    for (int k = c; k < 5; ++k) M[rr][k] -= f * M[c][k];
                }
            }
            double xn[4];
            for (int a = 0; a < 4; ++a) xn[a] = std::clamp(x[a] + M[a][4] / M[a][a], 0.0, 1.0);
            ProjectToLimit(xn, bDither, t.cap);
            const double cn = Cost(t, xn, bDither);
            if (cn < cost) {
                std::copy(xn, xn + 4, x);
                bImproved = cost - cn > 1e-10;
                cost = cn;
                lambda = std::max(1e-7, lambda * 0.3);
                if (!bImproved) return;
            } else {
                lambda *= 10.0;
            }
        }
        if (!bImproved) return;
    }
}

// Vivid targets: chroma raised by a third before the gamut mapping.
NodeTarget MakeTarget(int r, int g, int b, bool bVivid, bool bDither) {
    NodeTarget t{};
    const double R = NodeValue(r), G = NodeValue(g), B = NodeValue(b);
    for (int s = 0; s < kInkSetCount; ++s) {
        Lab lab = TargetLab(R, G, B, BlackPointY(AllModels()[static_cast<size_t>(s)]));
        if (bVivid) {
            lab.a *= 1.35;
            lab.b *= 1.35;
        }
        t.aLab[static_cast<size_t>(s)] = lab;
    }
    // The ramps from white end in the most chromatic colour the inks print
    // at their corner, the solid primary or secondary, which the mapping
    // would leave pale: the edge's last nodes lean toward it.
    {
        const int lo = std::min({r, g, b});
        const int hiCount = (r == kNodes - 1) + (g == kNodes - 1) + (b == kNodes - 1);
        const bool bEdge = (hiCount == 1 && ((r == g) + (g == b) + (r == b)) >= 1) || (hiCount == 2 && lo < kNodes - 1);
        if (bEdge) {
            const double along = 1.0 - lo / double(kNodes - 1);
            int nInks = 0;  // the solid inks of the corner: cyan for no red, ...
            if (r < kNodes - 1) nInks |= 1;
            if (g < kNodes - 1) nInks |= 2;
            if (b < kNodes - 1) nInks |= 4;
            // Dither's last tints lie far from most solids (its inks print dot
            // on dot): they lean half way, all but Natural's cyan, whose target
            // is palest.
            const bool bFullLean = !bDither || (nInks == 1 && !bVivid);
            const double w = (bFullLean ? 1.0 : 0.5) * std::pow(along, 8.0);
            for (int s = 0; s < kInkSetCount; ++s) {
                const InkModel& m = AllModels()[static_cast<size_t>(s)];
                const Lab solid = XyzToLab(m.Demichel(nInks & 1, (nInks >> 1) & 1, (nInks >> 2) & 1, 0));
                Lab& lab = t.aLab[static_cast<size_t>(s)];
                lab = {lab.L + (solid.L - lab.L) * w, lab.a + (solid.a - lab.a) * w, lab.b + (solid.b - lab.b) * w};
            }
        }
    }
    t.bGrey = r == g && g == b;
    t.cap = std::max({r, g, b}) == kNodes - 1 ? kMaxCoverage : kWideCoverage;
    const Lab& ref = t.aLab[kCoated];
    // Highly chromatic targets give up lightness before chroma, so that
    // the corners of the cube print strong colours; Vivid more so, Natural
    // less, which keeps its ramps toward the corners monotonic.
    const double sat = std::clamp((Chroma(ref) - 30.0) / (bVivid ? 50.0 : 60.0), 0.0, 1.0);
    t.kL = 1.3 + (bVivid ? 6.0 : 3.5) * sat;
    t.kC = 2.0 - 1.5 * sat;
    t.kH = 0.6;
    const double kOnly = BlackForLightness(std::max(ref.L, 22.0));
    const double neutral = std::clamp(1.0 - Chroma(ref) / 25.0, 0.0, 1.0);
    if (bDither) {
        t.kRule = kOnly * neutral * neutral;
    } else {
        const double shadow = std::clamp((62.0 - ref.L) / 40.0, 0.0, 1.0);
        t.kRule = kOnly * shadow * shadow * (0.35 + 0.65 * neutral);
    }
    return t;
}

// The most chromatic printable colour of each hue on each ink set within
// the 600-dpi limit, for dither's dot-on-dot inks or independent dots.
constexpr double kLimit600 = 1440.0 / 1023.0;
const std::vector<double>& MaxChroma(int nSet, bool bDither) {
    static const auto a = [] {
        std::array<std::array<std::vector<double>, 2>, kInkSetCount> r;
        for (int s = 0; s < kInkSetCount; ++s) {
            for (int d = 0; d < 2; ++d) r[static_cast<size_t>(s)][static_cast<size_t>(d)] = MaxChromaByHue(AllModels()[static_cast<size_t>(s)], d == 1, kLimit600);
        }
        return r;
    }();
    return a[static_cast<size_t>(nSet)][bDither ? 1 : 0];
}

// A corner must print at least this share of the most chromatic colour
// near its hue on every ink set; the margin covers the halftone's scatter.
constexpr double kCornerShare = 0.90;
// The foreign inks fall to the corner's amounts over this many nodes.
constexpr int kFallNodes = 4;

// At a corner of the cube the inks that do not make its primary or
// secondary (cyan and black in red, ...) turn its hue toward the sRGB
// corner's at the cost of chroma. The edge carries the most of them any
// tint needed out to the corner; there they give way as far as the corner
// needs to reach its share of the printable chroma, falling smoothly over
// the last nodes, and the corner's own inks take the room back up to the
// limit.
void LetForeignInksFall(std::vector<std::array<double, 4>>& aCov, const std::array<size_t, kNodes>& aNode,
                        const std::array<std::array<double, 4>, kNodes>& aReached, const std::array<int, 3>& corner,
                        bool bDither) {
    const std::array<bool, 4> aOwn = {corner[0] == 0, corner[1] == 0, corner[2] == 0, false};
    const auto At = [&](size_t i, double f) {
        std::array<double, 4> x = aReached[i];
        for (size_t k = 0; k < 4; ++k) {
            if (!aOwn[k]) x[k] *= f;
        }
        ProjectToLimit(x.data(), bDither, kMaxCoverage);
        return x;
    };
    const auto Share = [&](const std::array<double, 4>& x) {
        double worst = 1e9;
        for (int s = 0; s < kInkSetCount; ++s) {
            const Lab l = XyzToLab(Print(AllModels()[static_cast<size_t>(s)], x.data(), bDither));
            worst = std::min(worst, CornerRatio(l, MaxChroma(s, bDither)));
        }
        return worst;
    };
    // The most of the foreign inks that keeps the corner's share; the share
    // is not monotonic in them (the hue window moves), so scan from all.
    double keep = 1.0;
    while (keep > 0.0 && Share(At(kNodes - 1, keep)) < kCornerShare) keep = std::max(0.0, keep - 0.01);
    std::array<double, 4> target = At(kNodes - 1, keep);
    // Without them a secondary may still fall short: within the limit its
    // two inks leave paper bare between their dots, and the balance of the
    // two that keeps the sRGB corner's hue is not its most chromatic one.
    // The smallest shift of the balance that reaches the share.
    const bool bSecondary = aOwn[0] + aOwn[1] + aOwn[2] == 2;
    const int nInk1 = aOwn[0] ? 0 : 1, nInk2 = aOwn[2] ? 2 : 1;
    for (int n = 1; n <= 40 && bSecondary && Share(target) < kCornerShare; ++n) {
        for (const double d : {0.01 * n, -0.01 * n}) {
            std::array<double, 4> x = At(kNodes - 1, keep);
            x[static_cast<size_t>(nInk1)] = std::clamp(x[static_cast<size_t>(nInk1)] + d, 0.0, 1.0);
            x[static_cast<size_t>(nInk2)] = std::clamp(x[static_cast<size_t>(nInk2)] - d, 0.0, 1.0);
            if (Share(x) >= kCornerShare) {
                target = x;
                break;
            }
        }
    }
    if (keep >= 1.0 && target == At(kNodes - 1, 1.0)) return;
    for (int n = 1; n <= kFallNodes; ++n) {
        const size_t i = static_cast<size_t>(kNodes - 1 - kFallNodes + n);
        const double t = double(n) / kFallNodes;
        const double eased = t * t * (3.0 - 2.0 * t);
        const std::array<double, 4> from = At(i, 1.0);
        for (size_t k = 0; k < 4; ++k) aCov[aNode[i]][k] = from[k] + (target[k] - from[k]) * eased;
    }
}

// Ramps along the edges of the cube gain colour unevenly: a tint near
// white may already reach the gamut's edge, after which the rest of the
// ramp barely moves, and one grid cell then holds a visible contour. The
// edge is kept as a path in ink space, and its nodes are moved along it so
// that no cell takes more than kCellBudget ΔE00 on any ink set, the steep
// stretch spread over the nodes after it.
constexpr double kCellBudget = 10.0;
constexpr int kCellSamples = 8;

void SpreadSteepSteps(std::vector<std::array<double, 4>>& aCov, const std::array<size_t, kNodes>& aNode, bool bDither) {
    std::vector<std::array<double, 4>> aPath;  // kCellSamples points per cell, white first
    for (int i = 0; i + 1 < kNodes; ++i) {
        const std::array<double, 4> from = i == 0 ? std::array<double, 4>{} : aCov[aNode[static_cast<size_t>(i)]];
        const std::array<double, 4>& to = aCov[aNode[static_cast<size_t>(i + 1)]];
        for (int j = 0; j < kCellSamples; ++j) {
            std::array<double, 4> x{};
            for (size_t k = 0; k < 4; ++k) x[k] = from[k] + (to[k] - from[k]) * j / kCellSamples;
            aPath.push_back(x);
        }
    }
    aPath.push_back(aCov[aNode[kNodes - 1]]);
    // Length along the path: each piece counts with its largest ΔE00 on
    // any ink set.
    std::vector<double> aLength(aPath.size(), 0.0);
    std::vector<std::array<Lab, kInkSetCount>> aLab(aPath.size());
    for (size_t p = 0; p < aPath.size(); ++p) {
        for (int s = 0; s < kInkSetCount; ++s) aLab[p][static_cast<size_t>(s)] = XyzToLab(Print(AllModels()[static_cast<size_t>(s)], aPath[p].data(), bDither));
        if (p == 0) continue;
        double d = 0;
        for (size_t s = 0; s < kInkSetCount; ++s) d = std::max(d, DeltaE00(aLab[p - 1][s], aLab[p][s]));
        aLength[p] = aLength[p - 1] + d;
    }
    std::array<double, kNodes> aAt{};
    for (int i = 0; i < kNodes; ++i) aAt[static_cast<size_t>(i)] = aLength[static_cast<size_t>(i * kCellSamples)];
    double steepest = 0;
    for (int i = 1; i < kNodes; ++i) steepest = std::max(steepest, aAt[static_cast<size_t>(i)] - aAt[static_cast<size_t>(i - 1)]);
    if (steepest <= kCellBudget) return;
    // Delay the nodes behind a steep cell, then let the far end pull
    // nodes on where the budget would leave the corner unreached.
    std::array<double, kNodes> aNew = aAt;
    for (int i = 1; i < kNodes; ++i) aNew[static_cast<size_t>(i)] = std::min(aAt[static_cast<size_t>(i)], aNew[static_cast<size_t>(i - 1)] + kCellBudget);
    aNew[kNodes - 1] = aAt[kNodes - 1];
    for (int i = kNodes - 2; i >= 1; --i) aNew[static_cast<size_t>(i)] = std::max(aNew[static_cast<size_t>(i)], aNew[static_cast<size_t>(i + 1)] - kCellBudget);
    for (int i = 1; i + 1 < kNodes; ++i) {
        const double want = aNew[static_cast<size_t>(i)];
        size_t p = 1;
        while (p + 1 < aLength.size() && aLength[p] < want) ++p;
        const double span = aLength[p] - aLength[p - 1];
        const double t = span > 0 ? std::clamp((want - aLength[p - 1]) / span, 0.0, 1.0) : 1.0;
        for (size_t k = 0; k < 4; ++k) aCov[aNode[static_cast<size_t>(i)]][k] = aPath[p - 1][k] + (aPath[p][k] - aPath[p - 1][k]) * t;
    }
}

std::vector<int> MakeMatchedLut(const CurveSet& curves, bool bVivid, bool bDither) {
    std::vector<std::array<double, 4>> aCov(static_cast<size_t>(kNodes * kNodes * kNodes));
    std::array<double, 4> prev = {0, 0, 0, 0};
    // From white toward black along the scan, so each node starts from a
    // near neighbour.
    for (int r = kNodes - 1; r >= 0; --r) {
        for (int g = kNodes - 1; g >= 0; --g) {
            for (int b = kNodes - 1; b >= 0; --b) {
                const size_t n = static_cast<size_t>((r * kNodes + g) * kNodes + b);
                std::array<double, 4> x = prev;
                if (b == kNodes - 1) {
                    x = g < kNodes - 1 ? aCov[n + kNodes] : r < kNodes - 1 ? aCov[n + kNodes * kNodes] : prev;
                }
                const NodeTarget t = MakeTarget(r, g, b, bVivid, bDither);
                // Besides the neighbour's solution, start from the plain
                // complements, so that no node stays in a poor local minimum.
                const double cc = 1.0 - NodeValue(r) / 255.0, mc = 1.0 - NodeValue(g) / 255.0, yc = 1.0 - NodeValue(b) / 255.0;
                const double kc = std::min({cc, mc, yc});
                std::array<std::array<double, 4>, 3> aStart = {x, std::array<double, 4>{cc - kc, mc - kc, yc - kc, t.kRule},
                                                               std::array<double, 4>{cc * 0.7, mc * 0.7, yc * 0.7, 0.0}};
                double bestCost = 1e300;
                for (auto& s : aStart) {
                    ProjectToLimit(s.data(), bDither, t.cap);
                    Solve(t, s.data(), bDither);
                    const double c = Cost(t, s.data(), bDither);
                    if (c < bestCost - 1e-6) {
                        bestCost = c;
                        x = s;
                    }
                }
                aCov[n] = x;
                prev = x;
            }
        }
    }
    // Smoothing sweeps: every node again, now also drawn toward the mean
    // of its six grid neighbours.
    for (int sweep = 0; sweep < kSmoothSweeps; ++sweep) {
        for (int r = 0; r < kNodes; ++r) {
            for (int g = 0; g < kNodes; ++g) {
                for (int b = 0; b < kNodes; ++b) {
                    const size_t n = static_cast<size_t>((r * kNodes + g) * kNodes + b);
                    NodeTarget t = MakeTarget(r, g, b, bVivid, bDither);
                    t.bSmooth = true;
                    int nCount = 0;
                    const int aD[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
                    for (const auto& d : aD) {
                        const int rr = r + d[0], gg = g + d[1], bb = b + d[2];
                        if (rr < 0 || gg < 0 || bb < 0 || rr >= kNodes || gg >= kNodes || bb >= kNodes) continue;
                        const auto& y = aCov[static_cast<size_t>((rr * kNodes + gg) * kNodes + bb)];
                        for (int i = 0; i < 4; ++i) t.aNeighbourMean[static_cast<size_t>(i)] += y[static_cast<size_t>(i)];
                        ++nCount;
                    }
                    for (double& m : t.aNeighbourMean) m /= nCount;
                    // From where the node is and from its neighbours' mean,
                    // so that a node caught in a poor minimum is let out.
                    std::array<double, 4> y = t.aNeighbourMean;
                    Solve(t, aCov[n].data(), bDither);
                    ProjectToLimit(y.data(), bDither, t.cap);
                    Solve(t, y.data(), bDither);
                    // A node far from all its neighbours sits in another
                    // minimum than they do: it follows them, so that ramps
                    // through it show no contour.
                    double nApart = 0.0;
                    for (int i = 0; i < 4; ++i) {
                        nApart = std::max(nApart, std::fabs(aCov[n][static_cast<size_t>(i)] - t.aNeighbourMean[static_cast<size_t>(i)]));
                    }
                    if (nApart > 0.25 || Cost(t, y.data(), bDither) < Cost(t, aCov[n].data(), bDither)) {
                        aCov[n] = y;
                    }
                }
            }
        }
    }
    // The ramps from white to the six corners run along edges of the cube:
    // there no ink may fall on the way out, so that the ramps move away from
    // white all the way; the corners' gamut mapping would otherwise make the
    // last steps lighter again. Only the inks foreign to a corner give way
    // over its last nodes.
    for (const auto& corner : {std::array<int, 3>{0, 16, 16}, std::array<int, 3>{16, 0, 16}, std::array<int, 3>{16, 16, 0},
                               std::array<int, 3>{16, 0, 0}, std::array<int, 3>{0, 16, 0}, std::array<int, 3>{0, 0, 16}}) {
        std::array<size_t, kNodes> aNode{};
        std::array<std::array<double, 4>, kNodes> aReached{};
        for (int i = 1; i < kNodes; ++i) {
            const int r = 16 + (corner[0] - 16) * i / 16, g = 16 + (corner[1] - 16) * i / 16, b = 16 + (corner[2] - 16) * i / 16;
            aNode[static_cast<size_t>(i)] = static_cast<size_t>((r * kNodes + g) * kNodes + b);
            auto& x = aCov[aNode[static_cast<size_t>(i)]];
            for (size_t k = 0; k < 4; ++k) x[k] = aReached[static_cast<size_t>(i)][k] = std::max(aReached[static_cast<size_t>(i - 1)][k], x[k]);
            ProjectToLimit(x.data(), bDither, kMaxCoverage);
        }
        LetForeignInksFall(aCov, aNode, aReached, corner, bDither);
        // More ink can still come out nearer white (yellow lightens a red).
        // Keeping the corner, a node stays only when it is no farther from
        // white than every node kept after it; the others are interpolated
        // between their kept neighbours, so the ramp neither stalls nor
        // jumps.
        auto Distance = [&](const std::array<double, 4>& x) {
            double d = 0;
            for (const InkModel& m : AllModels()) d += DeltaE00({100, 0, 0}, XyzToLab(Print(m, x.data(), bDither))) / kInkSetCount;
            return d;
        };
        std::array<bool, kNodes> aKept{};
        aKept[0] = aKept[kNodes - 1] = true;
        double nearest = Distance(aCov[aNode[kNodes - 1]]);
        for (int i = kNodes - 2; i >= 1; --i) {
            const double d = Distance(aCov[aNode[static_cast<size_t>(i)]]);
            aKept[static_cast<size_t>(i)] = d <= nearest;
            if (aKept[static_cast<size_t>(i)]) nearest = d;
        }
        for (int i = 1; i < kNodes - 1; ++i) {
            if (aKept[static_cast<size_t>(i)]) continue;
            int lo = i - 1, hi = i + 1;
            while (!aKept[static_cast<size_t>(hi)]) ++hi;
            while (!aKept[static_cast<size_t>(lo)]) --lo;
            const std::array<double, 4> from = lo == 0 ? std::array<double, 4>{} : aCov[aNode[static_cast<size_t>(lo)]];
            const std::array<double, 4>& to = aCov[aNode[static_cast<size_t>(hi)]];
            const double t = double(i - lo) / double(hi - lo);
            for (size_t k = 0; k < 4; ++k) aCov[aNode[static_cast<size_t>(i)]][k] = from[k] + (to[k] - from[k]) * t;
        }
        SpreadSteepSteps(aCov, aNode, bDither);
    }
    // Black input prints black alone, and the 1200-dpi classes add nothing
    // under it: the darkest grey above black must stay lighter than black
    // alone by a margin, on every ink set, or the greys would not rise there.
    if (!bDither) {
        auto& x = aCov[static_cast<size_t>((kNodes + 1) * kNodes + 1)];
        auto Lightest = [&](double f) {
            double lowest = 1e9;
            for (const InkModel& m : AllModels()) {
                const double L = XyzToLab(m.Demichel(x[0] * f, x[1] * f, x[2] * f, x[3] * f)).L;
                lowest = std::min(lowest, L - XyzToLab(m.Demichel(0, 0, 0, 1)).L);
            }
            return lowest;
        };
        constexpr double kMargin = 1.5;
        double lo = 0.0, hi = 1.0;
        if (Lightest(1.0) < kMargin) {
            for (int n = 0; n < 40; ++n) {
                const double mid = 0.5 * (lo + hi);
                (Lightest(mid) < kMargin ? hi : lo) = mid;
            }
            for (double& c : x) c *= lo;
        }
    }
    std::vector<int> a;
    for (int r = 0; r < kNodes; ++r) {
        for (int g = 0; g < kNodes; ++g) {
            for (int b = 0; b < kNodes; ++b) {
                const size_t n = static_cast<size_t>((r * kNodes + g) * kNodes + b);
                std::array<int, 4> v{};
                if (r == 16 && g == 16 && b == 16) {
                    v = {0, 0, 0, 0};
                } else if (r == 0 && g == 0 && b == 0) {
                    v = bDither ? std::array<int, 4>{1023, 1023, 1023, 1023} : std::array<int, 4>{0, 0, 0, 1023};
                } else if (bDither && r == g && g == b) {
                    // Four equal amounts: the one printing the grey closest
                    // to its target on every ink set.
                    const NodeTarget t = MakeTarget(r, g, b, bVivid, true);
                    int best = 0;
                    double bestCost = 1e300;
                    for (int x = 0; x < 1024; ++x) {
                        const double k = curves.aCoverage[3][static_cast<size_t>(x)];
                        double xs[4];
                        for (int i = 0; i < 3; ++i) xs[i] = std::max(curves.aCoverage[static_cast<size_t>(i)][static_cast<size_t>(x)], k);
                        xs[3] = k;
                        double c = 0;
                        for (int s = 0; s < kInkSetCount; ++s) {
                            const double d = DeltaE00(t.aLab[static_cast<size_t>(s)], XyzToLab(AllModels()[static_cast<size_t>(s)].Nested(xs[0], xs[1], xs[2], xs[3])));
                            c += d * d;
                        }
                        if (c < bestCost) {
                            bestCost = c;
                            best = x;
                        }
                    }
                    v = {best, best, best, best};
                } else {
                    const auto c = Coverages(aCov[n].data(), bDither);
                    for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)] = LutValueFor(curves, i, c[static_cast<size_t>(i)]);
                }
                a.insert(a.end(), v.begin(), v.end());
            }
        }
    }
    return a;
}

// The darkness offsets of one resolution class, for error diffusion: the
// greys of the Natural diffusion grid, through the class's ink curves and
// limit, meet the class's own grey targets, whose black point is the darkest
// colour within the class's limit. Near black the three colour inks are
// added under the black as far as the limit lets them (the grid prints black
// input with black alone); along the greys the black offset then sets the
// lightness. The offsets depend on darkness alone, so the other colours of
// a darkness move with the greys.
void FitOffsets(CurveSet& curves, const std::vector<int>& aLut, int nLimit) {
    constexpr double kMaxOffset = 511.0;  // what a signed 16-bit curve entry carries
    const double limitCov = nLimit / 1023.0;
    std::array<double, kInkSetCount> aYb{};
    for (int s = 0; s < kInkSetCount; ++s) aYb[static_cast<size_t>(s)] = DarkestY(AllModels()[static_cast<size_t>(s)], false, limitCov);
    std::array<std::vector<int>, 4> aOffset;
    for (auto& a : aOffset) a.assign(256, 0);
    for (int e = 0; e < 256; ++e) {
        // Entry e stands for darkness e x 1023 / 255, the darkness of grey
        // level 255 - darkness / 4.
        const double v = 255.0 - e * 1023.0 / 255.0 / 4.0;
        const int g = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
        const int nCell = g == 255 ? 15 : g >> 4;
        const double f = g == 255 ? 1.0 : (g & 15) / 16.0;
        std::array<double, 4> in{};
        for (int i = 0; i < 4; ++i) {
            const size_t n0 = static_cast<size_t>(((nCell * kNodes + nCell) * kNodes + nCell) * 4 + i);
            const size_t n1 = static_cast<size_t>((((nCell + 1) * kNodes + nCell + 1) * kNodes + nCell + 1) * 4 + i);
            in[static_cast<size_t>(i)] = aLut[n0] * (1 - f) + aLut[n1] * f;
        }
        const double colourOffset = kMaxOffset * std::clamp((e - 200) / 55.0, 0.0, 1.0);
        // Printed lightness error summed over the ink sets, for a black
        // offset; it falls as the offset grows.
        auto Error = [&](double blackOffset) {
            double err = 0.0;
            for (int s = 0; s < kInkSetCount; ++s) {
                std::array<double, 4> amount{};
                for (int i = 0; i < 4; ++i) {
                    const double off = i == 3 ? blackOffset : colourOffset;
                    const int a = std::clamp(static_cast<int>(std::lround(in[static_cast<size_t>(i)] + off)), 0, 1023);
                    amount[static_cast<size_t>(i)] = Expand(curves.aEntries, 256 * i, a);
                }
                const double total = amount[0] + amount[1] + amount[2] + amount[3];
                if (total > nLimit) {  // the filter's limit: colour inks scaled, black kept
                    const double k = amount[3];
                    const double scale = k < nLimit ? std::floor((nLimit - k) * 256 / (total - k)) : 0.0;
                    for (int i = 0; i < 3; ++i) amount[static_cast<size_t>(i)] = std::floor(amount[static_cast<size_t>(i)] * scale / 256);
                    amount[3] = std::min<double>(k, nLimit);
                }
                const InkModel& m = AllModels()[static_cast<size_t>(s)];
                const double L = XyzToLab(m.Demichel(std::min(1.0, amount[0] / 1023), std::min(1.0, amount[1] / 1023),
                                                     std::min(1.0, amount[2] / 1023), std::min(1.0, amount[3] / 1023))).L;
                err += L - TargetLab(v, v, v, aYb[static_cast<size_t>(s)]).L;
            }
            return err;
        };
        double lo = -kMaxOffset, hi = kMaxOffset;
        for (int n = 0; n < 40; ++n) {
            const double mid = 0.5 * (lo + hi);
            (Error(mid) > 0 ? lo : hi) = mid;
        }
        // White keeps no ink whatever the offsets: it never reaches them.
        const double blackOffset = e == 0 ? 0.0 : 0.5 * (lo + hi);
        for (int i = 0; i < 4; ++i) {
            aOffset[static_cast<size_t>(i)][static_cast<size_t>(e)] = static_cast<int>(std::lround((i == 3 ? blackOffset : colourOffset) * 65535.0 / 1023.0));
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int e = 0; e < 256; ++e) {
            curves.aEntries[static_cast<size_t>(256 * (4 + i) + e)] = std::clamp(aOffset[static_cast<size_t>(i)][static_cast<size_t>(e)], -32767, 32767);
        }
    }
}

// Matching off: complements with grey removed into black for diffusion,
// and kept in all four inks for dither.
std::vector<int> MakeOffLut(bool bDither) {
    std::vector<int> a;
    for (int r = 0; r < kNodes; ++r) {
        for (int g = 0; g < kNodes; ++g) {
            for (int b = 0; b < kNodes; ++b) {
                const double c = 1.0 - NodeValue(r) / 255.0, m = 1.0 - NodeValue(g) / 255.0, y = 1.0 - NodeValue(b) / 255.0;
                const double k = std::min({c, m, y});
                const double ink[4] = {bDither ? c : c - k, bDither ? m : m - k, bDither ? y : y - k, k};
                for (double v : ink) a.push_back(std::clamp(static_cast<int>(std::lround(v * 1023.0)), 0, 1023));
            }
        }
    }
    return a;
}

void PrintArray(const std::vector<int>& a) {
    for (size_t i = 0; i < a.size(); ++i) {
        std::printf("%s%d,%s", i % 16 == 0 ? "        " : "", a[i] & 0xFFFF, (i % 16 == 15 || i + 1 == a.size()) ? "\n" : " ");
    }
}

}  // namespace

int main() {
    const int aInkLimit[4] = {3072, 2384, 864, 1440};
    const int aTop[4] = {65535, 65535, 38911, 65535};
    std::vector<CurveSet> aCurves;
    for (int s = 0; s < 4; ++s) {
        aCurves.push_back(MakeCurves(aTop[s], s != 2));
    }
    std::vector<std::vector<int>> aLuts(6);
    aLuts[0] = MakeOffLut(false);
    aLuts[3] = MakeOffLut(true);
    // The four matched grids are independent: two at a time.
    {
        std::thread other([&] {
            aLuts[1] = MakeMatchedLut(aCurves[3], false, false);
            aLuts[4] = MakeMatchedLut(aCurves[3], false, true);
        });
        aLuts[2] = MakeMatchedLut(aCurves[3], true, false);
        aLuts[5] = MakeMatchedLut(aCurves[3], true, true);
        other.join();
    }

    // Classes 1, 2 and the 600-dpi class darken their greys and blacks to
    // their own black points; the 1200-dpi classes have no offsets.
    FitOffsets(aCurves[0], aLuts[1], aInkLimit[0]);
    FitOffsets(aCurves[1], aLuts[1], aInkLimit[1]);
    FitOffsets(aCurves[3], aLuts[1], aInkLimit[3]);

    std::printf("// Generated by tools/colorgen from the print model; do not edit by hand.\n");
    std::printf("#include \"color/builtin_tables.h\"\n\nnamespace ztk {\n\n");
    std::printf("const uint16_t kBuiltinInkLimits[4] = {%d, %d, %d, %d};\n\n", aInkLimit[0], aInkLimit[1], aInkLimit[2], aInkLimit[3]);
    std::printf("const uint16_t kBuiltinCurves[4][kBuiltinCurveSlotEntries] = {\n");
    for (const CurveSet& s : aCurves) {
        std::printf("    {\n");
        PrintArray(s.aEntries);
        std::printf("    },\n");
    }
    std::printf("};\n\nconst uint16_t kBuiltinLuts[6][17 * 17 * 17 * 4] = {\n");
    for (const auto& a : aLuts) {
        std::printf("    {\n");
        PrintArray(a);
        std::printf("    },\n");
    }
    std::printf("};\n\n}  // namespace ztk\n");
    return 0;
}
