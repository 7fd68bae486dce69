// The printer's print model: the colour of ink coverages on each ink set
// (Neugebauer primaries mixed by Demichel weights for independent dots, or
// nested for dot-on-dot dither, with the Yule-Nielsen factor), media-relative
// CIELAB, the colour an sRGB pixel should print, and CIEDE2000. Shared by the
// table generator and the quality test, so both judge by the same model.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace ztk::model {

struct Lab {
    double L, a, b;
};
struct Xyz {
    double X, Y, Z;
};

inline constexpr Xyz kD50{0.96422, 1.0, 0.82521};

enum InkSet { kPlain = 0, kCoated = 1, kGlossy = 2 };
inline constexpr int kInkSetCount = 3;
inline constexpr const char* kInkSetNames[kInkSetCount] = {"plain", "coated", "glossy"};

// Primaries by ink bits: cyan 1, magenta 2, yellow 4, black 8.
inline constexpr double kPrimaryLab[kInkSetCount][16][3] = {
    {{95, 0, -2}, {58, -25, -43}, {54, 58, -2}, {36, 8, -31}, {86, -4, 75}, {52, -34, 17}, {52, 55, 26}, {33, 1, 2},
     {31, 1, 1}, {27, -5, -7}, {27, 6, -2}, {25, 2, -6}, {29, 0, 5}, {26, -5, 1}, {26, 5, 3}, {24, 1, 0}},
    {{95, 0, -3}, {56, -32, -47}, {50, 68, -3}, {28, 16, -40}, {88, -5, 86}, {51, -52, 22}, {49, 63, 38}, {26, 1, 1},
     {22, 0, 0}, {19, -4, -6}, {19, 5, -2}, {17, 2, -5}, {20, 0, 3}, {18, -4, 1}, {18, 4, 2}, {16, 0, 0}},
    {{95, 0, -2}, {55, -37, -50}, {48, 74, -3}, {24, 22, -46}, {89, -5, 93}, {50, -65, 27}, {47, 68, 48}, {23, 0, 0},
     {16, 0, 0}, {13, -4, -6}, {13, 5, -2}, {11, 2, -5}, {14, 0, 3}, {12, -4, 1}, {12, 4, 2}, {10, 0, 0}},
};
inline constexpr double kYuleNielsen[kInkSetCount] = {2.0, 1.7, 1.5};

inline double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
inline double LabFInv(double t) { return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) * 27.0 / 24389.0; }

inline Xyz LabToXyz(const Lab& c) {
    const double fy = (c.L + 16.0) / 116.0;
    return {kD50.X * LabFInv(fy + c.a / 500.0), kD50.Y * LabFInv(fy), kD50.Z * LabFInv(fy - c.b / 200.0)};
}

inline Lab XyzToLab(const Xyz& c) {
    const double fx = LabF(c.X / kD50.X), fy = LabF(c.Y / kD50.Y), fz = LabF(c.Z / kD50.Z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// One ink set with its primaries prepared for mixing: XYZ^(1/n).
struct InkModel {
    double n;
    std::array<Xyz, 16> aRoot;
    Xyz paper;

    explicit InkModel(int nSet) : n(kYuleNielsen[nSet]) {
        for (int i = 0; i < 16; ++i) {
            const Xyz x = LabToXyz({kPrimaryLab[nSet][i][0], kPrimaryLab[nSet][i][1], kPrimaryLab[nSet][i][2]});
            aRoot[static_cast<size_t>(i)] = {std::pow(x.X, 1.0 / n), std::pow(x.Y, 1.0 / n), std::pow(x.Z, 1.0 / n)};
        }
        paper = LabToXyz({kPrimaryLab[nSet][0][0], kPrimaryLab[nSet][0][1], kPrimaryLab[nSet][0][2]});
    }

    // Media-relative XYZ from the area of each primary.
    Xyz Mix(const double* pArea) const {
        Xyz s{0, 0, 0};
        for (int i = 0; i < 16; ++i) {
            s.X += pArea[i] * aRoot[static_cast<size_t>(i)].X;
            s.Y += pArea[i] * aRoot[static_cast<size_t>(i)].Y;
            s.Z += pArea[i] * aRoot[static_cast<size_t>(i)].Z;
        }
        return {std::pow(s.X, n) * kD50.X / paper.X, std::pow(s.Y, n) * kD50.Y / paper.Y,
                std::pow(s.Z, n) * kD50.Z / paper.Z};
    }

    // Independent dots of coverages c, m, y, k (error diffusion).
    Xyz Demichel(double c, double m, double y, double k) const {
        const double aCov[4] = {c, m, y, k};
        double aArea[16];
        for (int i = 0; i < 16; ++i) {
            double w = 1.0;
            for (int j = 0; j < 4; ++j) {
                w *= (i >> j) & 1 ? aCov[j] : 1.0 - aCov[j];
            }
            aArea[i] = w;
        }
        return Mix(aArea);
    }

    // Dot on dot with one threshold for every plane, where a black dot
    // removes the colour dots under it (ordered dither).
    Xyz Nested(double c, double m, double y, double k) const {
        double aArea[16] = {};
        aArea[8] = k;
        const double aCov[3] = {c, m, y};
        // Boundaries above k, in increasing order.
        double aEdge[4] = {k, std::max(c, k), std::max(m, k), std::max(y, k)};
        std::sort(aEdge + 1, aEdge + 4);
        for (int s = 0; s < 3; ++s) {
            const double t0 = s == 0 ? k : aEdge[s], t1 = aEdge[s + 1];
            if (t1 <= t0) {
                continue;
            }
            const double t = 0.5 * (t0 + t1);
            int nBits = 0;
            for (int j = 0; j < 3; ++j) {
                nBits |= aCov[j] > t ? 1 << j : 0;
            }
            aArea[nBits] += t1 - t0;
        }
        aArea[0] += 1.0 - std::max({c, m, y, k});
        return Mix(aArea);
    }
};

inline double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// sRGB to D50 XYZ (D65 matrix, linear Bradford adaptation), black-point
// compensated to a darkest printable luminance yb.
inline Xyz TargetXyz(double r8, double g8, double b8, double yb) {
    const double r = SrgbDecode(r8 / 255.0), g = SrgbDecode(g8 / 255.0), b = SrgbDecode(b8 / 255.0);
    const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    // Bradford D65 -> D50.
    const double X50 = 1.0478112 * X + 0.0228866 * Y - 0.0501270 * Z;
    const double Y50 = 0.0295424 * X + 0.9904844 * Y - 0.0170491 * Z;
    const double Z50 = -0.0092345 * X + 0.0150436 * Y + 0.7521316 * Z;
    return {X50 * (1.0 - yb) + kD50.X * yb, Y50 * (1.0 - yb) + kD50.Y * yb, Z50 * (1.0 - yb) + kD50.Z * yb};
}

inline Lab TargetLab(double r8, double g8, double b8, double yb) { return XyzToLab(TargetXyz(r8, g8, b8, yb)); }

// CIEDE2000 terms: lightness, chroma and hue differences over their
// weighting functions, and the rotation term; dE = sqrt(l^2 + c^2 + h^2 + rt*c*h).
struct De00Terms {
    double l, c, h, rt;
};

inline De00Terms DeltaE00Terms(const Lab& x, const Lab& y) {
    constexpr double kPi = 3.14159265358979323846;
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
    const double cm = 0.5 * (c1 + c2);
    const double cm7 = std::pow(cm, 7.0);
    const double g = 0.5 * (1.0 - std::sqrt(cm7 / (cm7 + 6103515625.0)));
    const double a1 = (1.0 + g) * x.a, a2 = (1.0 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    double h1 = std::atan2(x.b, a1), h2 = std::atan2(y.b, a2);
    if (h1 < 0) h1 += 2 * kPi;
    if (h2 < 0) h2 += 2 * kPi;
    const double dL = y.L - x.L, dC = cp2 - cp1;
    double dh = 0.0;
    if (cp1 * cp2 != 0.0) {
        dh = h2 - h1;
        if (dh > kPi) dh -= 2 * kPi;
        if (dh < -kPi) dh += 2 * kPi;
    }
    const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(dh / 2.0);
    const double Lm = 0.5 * (x.L + y.L), Cm = 0.5 * (cp1 + cp2);
    double hm = h1 + h2;
    if (cp1 * cp2 != 0.0) {
        if (std::fabs(h1 - h2) > kPi) hm += 2 * kPi;
        hm *= 0.5;
    }
    const double T = 1.0 - 0.17 * std::cos(hm - kPi / 6) + 0.24 * std::cos(2 * hm) + 0.32 * std::cos(3 * hm + kPi / 30) -
                     0.20 * std::cos(4 * hm - 63.0 * kPi / 180);
    const double dTheta = 30.0 * std::exp(-std::pow((hm * 180 / kPi - 275.0) / 25.0, 2.0));
    const double Cm7 = std::pow(Cm, 7.0);
    const double Rc = 2.0 * std::sqrt(Cm7 / (Cm7 + 6103515625.0));
    const double Sl = 1.0 + 0.015 * (Lm - 50) * (Lm - 50) / std::sqrt(20 + (Lm - 50) * (Lm - 50));
    const double Sc = 1.0 + 0.045 * Cm, Sh = 1.0 + 0.015 * Cm * T;
    const double Rt = -std::sin(2.0 * dTheta * kPi / 180) * Rc;
    return {dL / Sl, dC / Sc, dH / Sh, Rt};
}

inline double DeltaE00(const Lab& x, const Lab& y) {
    const De00Terms t = DeltaE00Terms(x, y);
    return std::sqrt(std::max(0.0, t.l * t.l + t.c * t.c + t.h * t.h + t.rt * t.c * t.h));
}

inline double Chroma(const Lab& x) { return std::hypot(x.a, x.b); }
inline double HueDeg(const Lab& x) {
    const double h = std::atan2(x.b, x.a) * 180.0 / 3.14159265358979323846;
    return h < 0 ? h + 360.0 : h;
}

}  // namespace ztk::model
