/*
 * Measures how closely printed colours follow their targets, by sending a synthetic chart through
 * the real filter for each mode. MeasureMode writes the page and job files to a scratch folder,
 * runs the filter, decodes its stream and renders it with the print model; Figure then compares
 * the result with the model's targets and gathers the numbers in a Report. The chart, its pixels
 * and the gamut data are built once and shared by the worker threads of MeasureModes. Layout is
 * kept in 600-dpi dots throughout and converted to page pixels, preview pixels or printed rows
 * where needed.
 */
#include "chart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "color/builtin_tables.h"
#include "gamut.h"
#include "goals.h"
#include "plane_image.h"
#include "preview.h"
#include "print_model.h"
#include "stream_decoder.h"

// Handed to posix_spawn, so the filter inherits this program's environment variables.
extern char** environ;

namespace ztk::chart {
namespace {

namespace fs = std::filesystem;
using model::Lab;
using model::Xyz;

struct Rgb {
    uint8_t r, g, b;
};

// The chart in 600-dpi dots: patches of 96 dots measured inside a border of
// 16 (the diffusion settles there), ramps of 65 steps 32 dots wide and 160
// high, then the photo, on a page of 2176 x 2688 dots (inside A6 paper). Every edge lies on
// a multiple of 16 dots, so the page keeps its layout at 150 and 300 dpi.
constexpr int32_t kWidth = 2176;
// The height leaves room for at most 11 rows of patches: 32 + 11 * 96 + 7 * 160 + 448 + 32 = 2688.
// With 22 patches to a row that is 242 patches. A twelfth row would push the photo past the last
// row of pixels, so adding colours may call for a taller page.
constexpr int32_t kHeight = 2688;
constexpr int32_t kMargin = 32;
constexpr int32_t kCell = 96;
// Taken off both sides of a cell, this leaves 96 - 32 = 64 measured dots across.
constexpr int32_t kBorder = 16;
constexpr int32_t kRampStep = 32;
// An odd count gives 64 equal intervals, so the first step is exactly white and the last exactly
// the end colour. FormatRamps prints positions as "of 64" and has to change along with this.
constexpr int32_t kRampSteps = 65;
constexpr int32_t kRampHeight = 160;
constexpr int32_t kPhotoHeight = 448;
constexpr int32_t kPhotoBlock = 64;
constexpr uint32_t kRenderDpi = 150;  // the preview's own resolution

struct Rect {
    int32_t x0, y0, x1, y1;  // dots, x1 and y1 excluded
};

struct Patch {
    Rgb rgb;
    Rect area;   // painted
    Rect inner;  // measured
};

// The order of the entries is relied on elsewhere. Figure takes patch 0 as black and patch nGreys
// - 1 as white, stores the first six ramps as corners, and FormatRamps names the ramps by index.
struct Chart {
    std::vector<Patch> aPatches;  // greys first, black to white
    size_t nGreys = 0;
    std::array<std::vector<Patch>, 7> aRamps;  // from white to red, green, blue, cyan, magenta, yellow, black
    Rect photo{};
    std::vector<Rect> aPhotoBlocks;
};

// The subtraction is done in double after promotion to int, so falling ramps work too. Halves
// round away from zero: Mix(255, 0, 0.5) is 127.5 and becomes 128.
uint8_t Mix(uint8_t from, uint8_t to, double t) { return static_cast<uint8_t>(std::lround(from + (to - from) * t)); }

std::vector<Rgb> PatchColours() {
    std::vector<Rgb> a;
    // The loop runs to 256 so that the last grey is white, clamped to 255. That makes 17 greys: 0,
    // 16, ..., 240, 255. Their number has to agree with nGreys in MakeChart.
    for (int v = 0; v <= 256; v += 16) {
        const uint8_t g = static_cast<uint8_t>(std::min(v, 255));
        a.push_back({g, g, g});
    }
    for (const model::Rgb8& c : model::ReferenceColours()) a.push_back({c.r, c.g, c.b});
    // A cube of the RGB space, five levels a side.
    constexpr std::array<uint8_t, 5> kLevels = {0, 64, 128, 191, 255};
    // The cube adds 125 colours. Its neutral levels 0, 64, 128 and 255 repeat greys from above, so
    // those colours count more than once in the patch averages.
    for (uint8_t r : kLevels)
        for (uint8_t g : kLevels)
            for (uint8_t b : kLevels) a.push_back({r, g, b});
    return a;
}

Chart MakeChart() {
    Chart c;
    const std::vector<Rgb> aColours = PatchColours();
    c.nGreys = 17;
    // (2176 - 64) / 96 = 22 patches fill a row exactly. Patch 25 then lands in column 3 of row 1,
    // at x = 32 + 3 * 96 = 320 and y = 32 + 96 = 128.
    constexpr int32_t kPerRow = (kWidth - 2 * kMargin) / kCell;
    for (size_t i = 0; i < aColours.size(); ++i) {
        const int32_t x = kMargin + static_cast<int32_t>(i % kPerRow) * kCell;
        const int32_t y = kMargin + static_cast<int32_t>(i / kPerRow) * kCell;
        c.aPatches.push_back({aColours[i], {x, y, x + kCell, y + kCell},
                              {x + kBorder, y + kBorder, x + kCell - kBorder, y + kCell - kBorder}});
    }
    // Rounding up keeps a partly filled last row clear of the ramps: 45 patches take (45 + 21) /
    // 22 = 3 rows. From here y runs on through the seven ramps and ends as the top of the photo.
    int32_t y = kMargin + static_cast<int32_t>((aColours.size() + kPerRow - 1) / kPerRow) * kCell;
    const Rgb aEnds[7] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
    for (size_t r = 0; r < 7; ++r, y += kRampHeight) {
        for (int32_t i = 0; i < kRampSteps; ++i) {
            const double t = i / double(kRampSteps - 1);
            const Rgb rgb = {Mix(255, aEnds[r].r, t), Mix(255, aEnds[r].g, t), Mix(255, aEnds[r].b, t)};
            const int32_t x = kMargin + i * kRampStep;
            // The measured part is inset only at top and bottom. A step is 32 dots wide, so taking
            // 16 off each side would leave nothing to measure.
            c.aRamps[r].push_back(
                {rgb, {x, y, x + kRampStep, y + kRampHeight}, {x, y + kBorder, x + kRampStep, y + kRampHeight - kBorder}});
        }
    }
    c.photo = {kMargin, y, kWidth - kMargin, y + kPhotoHeight};
    // Only whole blocks are listed. The photo of 2112 x 448 dots divides evenly into 7 rows of 33
    // blocks, but another size would leave a strip at the right or bottom unmeasured.
    for (int32_t by = c.photo.y0; by + kPhotoBlock <= c.photo.y1; by += kPhotoBlock) {
        for (int32_t bx = c.photo.x0; bx + kPhotoBlock <= c.photo.x1; bx += kPhotoBlock) {
            c.aPhotoBlocks.push_back({bx, by, bx + kPhotoBlock, by + kPhotoBlock});
        }
    }
    return c;
}

const Chart& TheChart() {
    // Initialisation of a local static is thread-safe, and the chart is constant afterwards, so
    // the workers read it without a lock.
    static const Chart c = MakeChart();
    return c;
}

// A made-up photograph: sky, foliage, a face in skin tones, a red ball and a
// purple flower, with smooth shading and fine texture.
Rgb PhotoPixel(double u, double v) {
    // Takes u and v as fractions of the photo's width and height. Clamping t keeps each channel
    // between its two end values, which is why the final casts to uint8_t cannot overflow. The
    // shapes are tested in turn and a later one paints over an earlier one.
    auto Lerp = [](double a, double b, double t) { return a + (b - a) * std::clamp(t, 0.0, 1.0); };
    double r, g, b;
    if (v < 0.45) {  // sky
        r = Lerp(95, 200, v / 0.45);
        g = Lerp(140, 220, v / 0.45);
        b = Lerp(205, 245, v / 0.45);
    } else {  // foliage
        // The two waves add at most 0.25 each way around 0.5, so t stays within 0 to 1 and the
        // texture uses the full range between the dark and light greens without flat clipped
        // areas.
        const double t = 0.5 + 0.25 * std::sin(u * 70.0) * std::sin(v * 53.0) + 0.25 * std::sin(u * 13.0 + v * 9.0);
        r = Lerp(25, 110, t);
        g = Lerp(60, 160, t);
        b = Lerp(15, 60, t);
    }
    // An ellipse test, below 1 inside. The photo is much wider than high, so the unequal radii
    // come out nearly round on the page: 0.09 * 2112 = 190 dots across against 0.38 * 448 = 170
    // down.
    const double face = std::hypot((u - 0.25) / 0.09, (v - 0.5) / 0.38);
    if (face < 1.0) {
        const double shade = std::clamp(0.35 + 0.65 * (1.0 - face) + 0.2 * (0.25 - u) * 4, 0.0, 1.0);
        r = Lerp(150, 245, shade);
        g = Lerp(95, 200, shade);
        b = Lerp(70, 165, shade);
    }
    const double ball = std::hypot((u - 0.62) / 0.07, (v - 0.62) / 0.3);
    if (ball < 1.0) {
        // The shading is centred up and to the left of the ball's own centre, which puts the
        // highlight off-centre. Squaring the shade for green and blue makes them fall faster than
        // red, so the shadow side stays a saturated red.
        const double shade = std::clamp(1.0 - std::hypot((u - 0.6) / 0.07, (v - 0.5) / 0.3), 0.0, 1.0);
        r = Lerp(80, 235, shade);
        g = Lerp(5, 60, shade * shade);
        b = Lerp(10, 50, shade * shade);
    }
    const double flower = std::hypot((u - 0.85) / 0.05, (v - 0.7) / 0.22);
    if (flower < 1.0) {
        r = Lerp(150, 90, flower);
        g = Lerp(60, 30, flower);
        b = Lerp(200, 120, flower);
    }
    return {static_cast<uint8_t>(std::lround(r)), static_cast<uint8_t>(std::lround(g)), static_cast<uint8_t>(std::lround(b))};
}

// Dots per page pixel at a resolution: 4 at 150 dpi, 2 at 300, else 1.
int32_t DotsPerPixel(const std::string& sResolution) {
    // The 1200-dpi settings fall through to 1, because their pages are still sent as 600-dpi
    // pixels.
    return sResolution == "150x150dpi" ? 4 : sResolution == "300x300dpi" ? 2 : 1;
}

// The page's pixels, each taking the colour of the first dot it covers.
std::vector<uint8_t> PagePixels(int32_t nStep) {
    const Chart& c = TheChart();
    const size_t nWidth = static_cast<size_t>(kWidth / nStep);
    // Everything starts white, so the margins and the gap beside the ramps need no painting.
    std::vector<uint8_t> a(nWidth * static_cast<size_t>(kHeight / nStep) * 3, 255);
    // Walks the rectangle in steps of nStep and writes one pixel per step. This relies on edges
    // being multiples of nStep: at 150 dpi an edge at dot 32 is pixel 8, and the next step, dot
    // 36, is pixel 9.
    auto Paint = [&](const Rect& r, auto colour) {
        for (int32_t y = r.y0; y < r.y1; y += nStep) {
            for (int32_t x = r.x0; x < r.x1; x += nStep) {
                const Rgb p = colour(x, y);
                uint8_t* pOut = &a[(static_cast<size_t>(y / nStep) * nWidth + static_cast<size_t>(x / nStep)) * 3];
                pOut[0] = p.r;
                pOut[1] = p.g;
                pOut[2] = p.b;
            }
        }
    };
    for (const Patch& patch : c.aPatches) Paint(patch.area, [&](int32_t, int32_t) { return patch.rgb; });
    for (const auto& ramp : c.aRamps) {
        for (const Patch& step : ramp) Paint(step.area, [&](int32_t, int32_t) { return step.rgb; });
    }
    const Rect& p = c.photo;
    // Coordinates are relative to the photo, and its far edges are excluded, so u and v run from 0
    // to just below 1 at any resolution.
    Paint(p, [&](int32_t x, int32_t y) { return PhotoPixel((x - p.x0) / double(p.x1 - p.x0), (y - p.y0) / double(p.y1 - p.y0)); });
    return a;
}

// Builds the page for a step on first use and keeps it. The lock is held during the build, so
// threads asking for the same page wait instead of repeating the work. The returned reference
// stays valid after unlocking, since map nodes do not move and nothing is erased.
const std::vector<uint8_t>& PagePixelsAt(int32_t nStep) {
    static std::mutex mutex;
    static std::map<int32_t, std::vector<uint8_t>> pages;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = pages.find(nStep);
    if (it == pages.end()) it = pages.emplace(nStep, PagePixels(nStep)).first;
    return it->second;
}

// The resolution class's ink limit as total coverage (the built-in tables'
// limit over the amount that covers a dot position).
int ClassOf(const std::string& sResolution) {
    if (sResolution == "150x150dpi") return 1;
    if (sResolution == "300x300dpi") return 2;
    if (sResolution == "600x600dpi") return 3;
    // All the 1200-dpi settings share class 5, and a string not recognised above would land here
    // too.
    return 5;
}
// Turns a limit in ink amounts into a number of full layers: a limit of 2384 over 1023 gives 2.33,
// or 233 % coverage. Class 5 divides by 607 because a smaller amount covers a position there.
// TotalOf reports in the same unit, so the two can be compared directly.
double LimitCoverage(int nClass) {
    switch (nClass) {
        case 1: return kBuiltinInkLimits[kCurvesLowRes] / 1023.0;
        case 2: return kBuiltinInkLimits[kCurvesMidRes] / 1023.0;
        case 3: return kBuiltinInkLimits[kCurvesOther] / 1023.0;
        default: return kBuiltinInkLimits[kCurvesHighRes] / 607.0;
    }
}

// A medium other than Inkjet or Plain is measured with the glossy inks.
int InkSetOf(const std::string& sMedia) {
    return sMedia == "Inkjet" ? model::kCoated : sMedia == "Plain" ? model::kPlain : model::kGlossy;
}

// Class 5 counts as diffusion even if the mode asks for Dither, which matches AllModes leaving
// that pair out.
bool IsDither(const Mode& mode) { return mode.sHalftone == "Dither" && ClassOf(mode.sResolution) != 5; }

bool WriteFile(const std::string& sPath, const std::string& sText) {
    std::ofstream file(sPath, std::ios::binary);
    file << sText;
    return static_cast<bool>(file);
}

// Runs the filter with standard output and error into files; its status.
int RunFilter(const std::string& sFilter, const std::string& sDir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files as its descriptors 1 and 2. POSIX has addopen copy the path, so
    // the temporary strings may end with the statement.
    posix_spawn_file_actions_addopen(&actions, 1, (sDir + "/job.ztk").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (sDir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Named strings, because the argument array holds bare pointers into them until the spawn has
    // returned.
    const std::string sPaper = sDir + "/paper.inf", sRc = sDir + "/job.rc", sPage = sDir + "/page.ppm";
    std::vector<char*> aArgs = {const_cast<char*>(sFilter.c_str()), const_cast<char*>("-pi"), const_cast<char*>(sPaper.c_str()),
                                const_cast<char*>("-rc"), const_cast<char*>(sRc.c_str()), const_cast<char*>(sPage.c_str()),
                                nullptr};
    pid_t nPid = 0;
    const int nSpawn = posix_spawn(&nPid, sFilter.c_str(), &actions, nullptr, aArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. It becomes -1 here, a value
    // that no exit status can have.
    if (nSpawn != 0) return -1;
    int nStatus = 0;
    // A signal may interrupt the wait before the child has ended, so it is started again.
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // A filter killed by a signal has no exit status and is reported as -1, so the caller treats
    // it as a failure.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// What one mode's printed sheet gives: the model's sums per preview pixel,
// where the page lies on it, and the dots of each plane.
struct Printed {
    AreaImage area;
    // One entry per preview pixel, row after row with area.nWidth entries to a row. ColourOf
    // indexes it on that basis.
    std::vector<std::array<double, 3>> aSums;
    PaperPlacement place;
    PlaneImage planes;
    DotAmounts amounts;
    std::array<double, 3> aPaperXyz{};
    // Borrowed, and null until MeasureMode sets it. ColourOf needs it, along with the paper's XYZ
    // and the placement.
    const PrintModel* pModel = nullptr;

    // Mean colour of a rectangle of page dots, in CIELAB relative to the
    // paper (D50 white of the model's own figures).
    Lab ColourOf(const Rect& r) const {
        // Page dots are shifted to their place on the paper and scaled by 150 / 600 = 0.25.
        // Rounding the near edges up and the far edges down keeps only pixels lying wholly inside.
        // With nLeft 10, dots 48 to 112 become 14.5 and 30.5, so pixels 15 to 29 are read and no
        // neighbouring patch mixes in.
        const double s = kRenderDpi / 600.0;
        const int32_t x0 = static_cast<int32_t>(std::ceil((place.nLeft + r.x0) * s));
        const int32_t x1 = static_cast<int32_t>(std::floor((place.nLeft + r.x1) * s));
        const int32_t y0 = static_cast<int32_t>(std::ceil((place.nTop + r.y0) * s));
        const int32_t y1 = static_cast<int32_t>(std::floor((place.nTop + r.y1) * s));
        std::array<double, 3> aMean{};
        int nCount = 0;
        for (int32_t y = std::max(0, y0); y < y1 && y < static_cast<int32_t>(area.nHeight); ++y) {
            for (int32_t x = std::max(0, x0); x < x1 && x < static_cast<int32_t>(area.nWidth); ++x, ++nCount) {
                const auto& v = aSums[static_cast<size_t>(y) * area.nWidth + static_cast<size_t>(x)];
                for (size_t c = 0; c < 3; ++c) aMean[c] += v[c];
            }
        }
        // A rectangle with no pixel on the sheet divides by 1 and keeps sums of zero instead of
        // producing NaN.
        for (double& v : aMean) v /= std::max(nCount, 1);
        const std::array<double, 3> xyz = AreaToXyz(*pModel, aMean);
        // Scaling by the paper's own XYZ maps bare paper to the D50 white, so the tint of the
        // medium does not count as a colour error.
        return model::XyzToLab({xyz[0] / aPaperXyz[0] * model::kD50.X, xyz[1] / aPaperXyz[1] * model::kD50.Y,
                                xyz[2] / aPaperXyz[2] * model::kD50.Z});
    }

    // Total coverage of the four inks over a rectangle of page dots: each
    // plane's mean dot amount over the amount that covers a position.
    double TotalOf(const Rect& r) const {
        const uint32_t nDotsPerByte = 8u / planes.nBitsPerDot;
        // Columns are counted at the stream's horizontal resolution, which may be finer than the
        // layout: at 1200 dpi, dot 48 is column 96. The placement on the paper is not added here,
        // because the planes are addressed in page coordinates.
        const int64_t nAcross = HorizontalDpi(page->header.aResolution[0]);
        const int64_t x0 = r.x0 * nAcross / 600, x1 = r.x1 * nAcross / 600;
        // nRowUnits is a row's height in units of which 40 make one 600-dpi dot. With 20 units per
        // row, dot 48 starts at row 48 * 40 / 20 = 96.
        const int64_t y0 = r.y0 * 40 / planes.nRowUnits, y1 = r.y1 * 40 / planes.nRowUnits;
        uint64_t nSum = 0;
        for (size_t p = 0; p < 4; ++p) {
            // A plane without data adds no ink, and skipping it avoids indexing an empty vector.
            if (planes.aPlanes[p].empty()) continue;
            for (int64_t y = y0; y < y1 && y < planes.nRows; ++y) {
                const uint8_t* pRow = &planes.aPlanes[p][static_cast<size_t>(y) * planes.nLineBytes];
                for (int64_t x = x0; x < x1 && x < int64_t{planes.nLineBytes} * nDotsPerByte; ++x) {
                    // The leftmost dot sits in the highest bits. With 2 bits per dot, dot 1 of a
                    // byte is shifted down by 8 - 2 * 2 = 4 and then masked with 3.
                    const uint32_t nShift = 8 - planes.nBitsPerDot * static_cast<uint32_t>(x % nDotsPerByte + 1);
                    nSum += amounts.aAmount[(pRow[x / nDotsPerByte] >> nShift) & ((1u << planes.nBitsPerDot) - 1)];
                }
            }
        }
        // Each halftone line may be printed in several masked passes, each
        // dot in one of them.
        const int64_t nPasses = std::max<int64_t>(1, VerticalDpi(page->header.aResolution[1]) / 1200);
        // Positions are counted from the whole rectangle, so rows missing at the end of the planes
        // count as blank. At 2400 dpi down, nPasses is 2 and half of the rows' positions count,
        // since a dot is printed in one of the two passes. All four inks at full cover would give
        // 4.0.
        const double fPositions = static_cast<double>((x1 - x0) * (y1 - y0)) / static_cast<double>(nPasses);
        return static_cast<double>(nSum) / (fPositions * amounts.nFullCell);
    }
    // Points into the decoded job, which has to outlive this object. TotalOf reads the resolutions
    // from its header.
    const DecodedPage* page = nullptr;
};

// Gamut membership and the black point depend only on the ink set, the
// halftone's dot form and the limit: computed once for each.
struct GamutKey {
    int nSet;
    bool bDither;
    int nClass;
    // Orders the key for std::map. A new field has to be compared here too, or modes that differ
    // in it would share one result.
    bool operator<(const GamutKey& o) const {
        return std::tie(nSet, bDither, nClass) < std::tie(o.nSet, o.bDither, o.nClass);
    }
};
// aTargets and aInGamut run parallel to the chart's patches. yb is the luminance of the darkest
// printable colour, used as the black point of the targets.
struct Gamut {
    double yb = 0;
    std::vector<Lab> aTargets;    // of the patches
    std::vector<bool> aInGamut;
    std::vector<double> aMaxChroma;
};

const Gamut& GamutOf(const GamutKey& key) {
    static std::mutex mutex;
    static std::map<GamutKey, Gamut> cache;
    {
        // The lock covers just the lookup, so the slow calculation does not hold up threads that
        // need other keys. Two threads may then compute the same key. The later emplace finds the
        // entry present and drops its own copy, and both get the same lasting reference.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    const model::InkModel m(key.nSet);
    const double limit = LimitCoverage(key.nClass);
    Gamut g;
    // The black point has to be known before the loop, because the targets are scaled to it.
    g.yb = model::DarkestY(m, key.bDither, limit);
    for (const Patch& p : TheChart().aPatches) {
        const Lab t = model::TargetLab(p.rgb.r, p.rgb.g, p.rgb.b, g.yb);
        g.aTargets.push_back(t);
        // A target counts as printable when the closest colour the inks reach is less than 1 away.
        g.aInGamut.push_back(model::ClosestReachable(m, t, key.bDither, limit) < 1.0);
    }
    g.aMaxChroma = model::MaxChromaByHue(m, key.bDither, limit);
    std::lock_guard<std::mutex> lock(mutex);
    return cache.emplace(key, std::move(g)).first->second;
}

// Fills the report from one printed sheet. The patches give the error, grey and ink figures, the
// ramps give smoothness and corners, and the photo blocks give an error over mixed content. The
// highest coverage is tracked over all three.
Report Figure(const Mode& mode, const Printed& printed) {
    Report report;
    report.mode = mode;
    const Chart& chart = TheChart();
    const bool bDither = IsDither(mode);
    const int nClass = ClassOf(mode.sResolution);
    const Gamut& gamut = GamutOf({InkSetOf(mode.sMedia), bDither, nClass});
    report.limit = LimitCoverage(nClass);

    std::vector<double> aDe;
    std::vector<Lab> aGreys;
    for (size_t i = 0; i < chart.aPatches.size(); ++i) {
        const Patch& p = chart.aPatches[i];
        const Lab lab = printed.ColourOf(p.inner);
        if (i < chart.nGreys) aGreys.push_back(lab);
        // Colours out of reach would measure the inks' limits and not the filter, so they stay out
        // of the error figures. Their chroma and coverage still count below.
        if (gamut.aInGamut[i]) aDe.push_back(model::DeltaE00(gamut.aTargets[i], lab));
        report.meanChroma += model::Chroma(lab) / static_cast<double>(chart.aPatches.size());
        report.worstTotal = std::max(report.worstTotal, printed.TotalOf(p.inner));
    }
    const model::DeltaStats stats = model::Stats(aDe);
    report.nInGamut = stats.nCount;
    report.mean = stats.mean;
    report.p90 = stats.p90;
    report.max = stats.max;
    const model::GreyFigures greys = model::Greys(aGreys);
    report.greyMeanChroma = greys.meanChroma;
    report.greyMaxChroma = greys.maxChroma;
    report.bGreyRising = greys.bRising;
    // Starts far above any real difference, so the first step replaces it. The greys run from
    // black to white, so a negative result means that a lighter grey printed darker than the one
    // before it.
    report.greyMinRise = 1e9;
    for (size_t i = 1; i < aGreys.size(); ++i) report.greyMinRise = std::min(report.greyMinRise, aGreys[i].L - aGreys[i - 1].L);
    report.whiteInk = printed.TotalOf(chart.aPatches[chart.nGreys - 1].inner);
    report.blackInk = printed.TotalOf(chart.aPatches[0].inner);

    const Lab white = printed.ColourOf(chart.aPatches[chart.nGreys - 1].inner);
    model::RampFigures ramps;
    for (size_t r = 0; r < chart.aRamps.size(); ++r) {
        std::vector<Lab> aLab;
        for (const Patch& step : chart.aRamps[r]) {
            aLab.push_back(printed.ColourOf(step.inner));
            report.worstTotal = std::max(report.worstTotal, printed.TotalOf(step.inner));
        }
        report.aRamps[r] = model::Ramp(white, aLab);
        // Keeps the worst figures over all the ramps so far, while aRamps keeps them separately
        // for FormatRamps.
        ramps = model::Worst(ramps, report.aRamps[r]);
        // The last step of a ramp is its pure end colour. Black, the seventh ramp, has no hue to
        // compare with the largest chroma and is left out.
        if (r < 6) report.aCorner[r] = model::CornerRatio(aLab.back(), gamut.aMaxChroma);
    }
    report.rampReversal = ramps.reversal;
    report.rampStep = ramps.step;
    report.rampStepRatio = ramps.stepRatio;

    // The photo's blocks: the mean target over the pixels the page sent.
    const int32_t nStep = DotsPerPixel(mode.sResolution);
    // Targets come from the pixels actually sent, so a coarse page is not charged for detail it
    // never contained.
    const std::vector<uint8_t>& aPixels = PagePixelsAt(nStep);
    const int32_t nPageWidth = kWidth / nStep;
    std::vector<double> aPhotoDe;
    for (const Rect& block : chart.aPhotoBlocks) {
        Xyz sum{0, 0, 0};
        int nCount = 0;
        // Block edges are multiples of 64 dots, so the division is exact. At 150 dpi a block is 16
        // x 16 = 256 pixels, and nCount cannot be zero.
        for (int32_t y = block.y0 / nStep; y < block.y1 / nStep; ++y) {
            for (int32_t x = block.x0 / nStep; x < block.x1 / nStep; ++x, ++nCount) {
                const uint8_t* p = &aPixels[(static_cast<size_t>(y) * nPageWidth + static_cast<size_t>(x)) * 3];
                const Xyz t = model::TargetXyz(p[0], p[1], p[2], gamut.yb);
                sum = {sum.X + t.X, sum.Y + t.Y, sum.Z + t.Z};
            }
        }
        // The pixels are averaged in XYZ and converted once, as light mixes in the eye. Averaging
        // Lab values would shift the target of a block with strong contrast, because Lab is not
        // linear in light.
        const Lab target = model::XyzToLab({sum.X / nCount, sum.Y / nCount, sum.Z / nCount});
        aPhotoDe.push_back(model::DeltaE00(target, printed.ColourOf(block)));
        report.worstTotal = std::max(report.worstTotal, printed.TotalOf(block));
    }
    report.photoMean = model::Stats(aPhotoDe).mean;
    return report;
}

}  // namespace

// Three coarse resolutions with two halftones and three fine ones with diffusion alone make 9
// pairs. With two colour matches and three media that is 54 modes, the medium changing fastest.
std::vector<Mode> AllModes() {
    std::vector<Mode> a;
    for (const char* pszResolution : {"150x150dpi", "300x300dpi", "600x600dpi", "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"}) {
        const bool bFine = ClassOf(pszResolution) == 5;
        for (const char* pszHalftone : {"Diffusion", "Dither"}) {
            if (bFine && std::string(pszHalftone) == "Dither") continue;
            for (const char* pszMatch : {"Natural", "Vivid"}) {
                for (const char* pszMedia : {"Plain", "Inkjet", "Glossy"}) a.push_back({pszMedia, pszResolution, pszHalftone, pszMatch});
            }
        }
    }
    return a;
}

// Failures do not throw from here: the mode comes back with sError set, and the caller goes on
// with the others. The time includes the filter's own run.
Report MeasureMode(const Mode& mode, const std::string& sFilter, const std::string& sWorkDir) {
    const auto start = std::chrono::steady_clock::now();
    Report failed;
    failed.mode = mode;
    std::string sPattern = sWorkDir + "/ztkchart-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string, and makes a unique folder, so
    // modes measured at the same time do not share files.
    if (mkdtemp(sPattern.data()) == nullptr) {
        failed.sError = "cannot make a scratch folder in " + sWorkDir;
        return failed;
    }
    const std::string sDir = sPattern;
    // Removes the folder on every way out of the function, the failures included, so the filter's
    // stderr file goes too. The error_code form keeps a failed removal from throwing out of the
    // destructor.
    struct Remove {
        std::string sPath;
        ~Remove() {
            std::error_code error;
            fs::remove_all(sPath, error);
        }
    } remove{sDir};

    const int32_t nStep = DotsPerPixel(mode.sResolution);
    const std::vector<uint8_t>& aPixels = PagePixelsAt(nStep);
    const std::string sPpm = "P6\n" + std::to_string(kWidth / nStep) + " " + std::to_string(kHeight / nStep) + "\n255\n" +
                             std::string(aPixels.begin(), aPixels.end());
    // QualityPrior asks for raster pages, the only form measured below. The paper size is given in
    // 600-dpi dots whatever the page's resolution, so it stays 2176 x 2688 while the page may be
    // 544 x 672 pixels.
    const std::string sRc = "[ZTK5910R]\nMedia=" + mode.sMedia + "\nRResolution=" + mode.sResolution +
                            "\nHalfTone=" + mode.sHalftone + "\nColorMatch=" + mode.sMatch +
                            "\nColorOrMono=Color\nPaperType=A6\nJpegPrinting=QualityPrior\n";
    if (!WriteFile(sDir + "/page.ppm", sPpm) || !WriteFile(sDir + "/job.rc", sRc) ||
        !WriteFile(sDir + "/paper.inf", "A6:chart\t" + std::to_string(kWidth) + "\t" + std::to_string(kHeight) + "\n")) {
        failed.sError = "cannot write the job's files in " + sDir;
        return failed;
    }
    const int nStatus = RunFilter(sFilter, sDir);
    if (nStatus != 0) {
        failed.sError = sFilter + " ended with status " + std::to_string(nStatus);
        return failed;
    }
    std::ifstream file(sDir + "/job.ztk", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> aStream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const DecodeResult decoded = DecodeStream(aStream);
    // The error is tested first, so the page list is looked at only after a successful decode, and
    // its first entry only when there is exactly one.
    if (decoded.error || decoded.job.aPages.size() != 1 || decoded.job.aPages[0].form != StreamForm::kRaster) {
        failed.sError = decoded.error ? FormatError(*decoded.error) : "not one raster page";
        return failed;
    }
    const DecodedPage& page = decoded.job.aPages[0];
    Printed printed;
    printed.page = &page;
    // Rows are appended as they arrive, so the sums are in the right order only if the renderer
    // delivers them from top to bottom.
    printed.area = RenderRasterAreas(page, kRenderDpi, [&](uint32_t, std::span<const std::array<double, 3>> aRow) {
        printed.aSums.insert(printed.aSums.end(), aRow.begin(), aRow.end());
    });
    // The steps from here depend on one another: the ink set comes from the rendered area, the
    // paper's colour needs the model, and the dot amounts need the bits per dot of the placed
    // planes.
    printed.pModel = &PrintModelOf(printed.area.nInkSet);
    // A cell with none of the four inks is bare paper, the white that ColourOf measures against.
    printed.aPaperXyz = AreaToXyz(*printed.pModel, MixCell(*printed.pModel, {0, 0, 0, 0}));
    printed.place = PlaceOnPaper(page.header, kWidth, kHeight);
    PagePlacement placement;
    printed.planes = PlacePageRows(page, placement);
    printed.amounts = DotAmountsOf(page.header, printed.planes.nBitsPerDot);
    Report report = Figure(mode, printed);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

// Workers take the next mode from a shared counter, so a slow mode does not hold up the rest. A
// worker writes only to the slot of its own index, which needs no lock and keeps the reports in
// the order of aModes.
std::vector<Report> MeasureModes(const std::vector<Mode>& aModes, const std::string& sFilter,
                                 const std::string& sWorkDir, unsigned nThreads) {
    std::vector<Report> aReports(aModes.size());
    std::atomic<size_t> nNext{0};
    auto Work = [&] {
        for (size_t i = nNext++; i < aModes.size(); i = nNext++) aReports[i] = MeasureMode(aModes[i], sFilter, sWorkDir);
    };
    std::vector<std::thread> aThreads;
    // Starts at 1 because the calling thread works as well. With nThreads 0 or 1 no thread is
    // created.
    for (unsigned t = 1; t < std::max(1u, nThreads); ++t) aThreads.emplace_back(Work);
    Work();
    // The workers use local variables by reference, so they have to finish before the function
    // returns.
    for (std::thread& t : aThreads) t.join();
    return aReports;
}

// The columns follow the order of the values in FormatRow, and the corners follow the order of the
// ramps. Change them together.
std::string FormatHeader() {
    return "medium resolution   halftone  match   | in-gamut ΔE00 n mean p90 max | grey C* mean max, least L* rise | ink on white, black "
           "| total/limit | corners R G B C M Y %  | ramps rev step ratio | chroma | photo\n";
}

std::string FormatRow(const Report& r) {
    char sz[512];
    // A failed mode prints its names and the message instead of figures that were never measured.
    // snprintf cuts a message too long for the buffer.
    if (!r.sError.empty()) {
        std::snprintf(sz, sizeof sz, "%-6s %-12s %-9s %-7s | %s\n", r.mode.sMedia.c_str(), r.mode.sResolution.c_str(),
                      r.mode.sHalftone.c_str(), r.mode.sMatch.c_str(), r.sError.c_str());
        return sz;
    }
    // Corner ratios are printed as percentages: 0.87 appears as 87.
    std::snprintf(sz, sizeof sz,
                  "%-6s %-12s %-9s %-7s | %3d %5.2f %5.2f %5.2f | %4.2f %4.2f %5.2f | %4.2f %4.2f | %4.2f/%4.2f | "
                  "%3.0f %3.0f %3.0f %3.0f %3.0f %3.0f | %4.2f %4.2f %4.2f | %5.1f | %5.2f\n",
                  r.mode.sMedia.c_str(), r.mode.sResolution.c_str(), r.mode.sHalftone.c_str(), r.mode.sMatch.c_str(),
                  r.nInGamut, r.mean, r.p90, r.max, r.greyMeanChroma, r.greyMaxChroma, r.greyMinRise,
                  r.whiteInk, r.blackInk, r.worstTotal, r.limit, 100 * r.aCorner[0], 100 * r.aCorner[1], 100 * r.aCorner[2],
                  100 * r.aCorner[3], 100 * r.aCorner[4], 100 * r.aCorner[5], r.rampReversal, r.rampStep,
                  r.rampStepRatio, r.meanChroma, r.photoMean);
    return sz;
}

std::string FormatRamps(const Report& r) {
    // Names go by index and have to keep the order in which MakeChart fills the ramps.
    static constexpr const char* kNames[7] = {"red", "green", "blue", "cyan", "magenta", "yellow", "black"};
    std::string s;
    for (size_t i = 0; i < r.aRamps.size(); ++i) {
        const model::RampFigures& f = r.aRamps[i];
        char sz[160];
        std::snprintf(sz, sizeof sz, "    ramp to %-7s | reversal %4.2f | step %4.2f at %2d of 64 | ratio %4.2f\n", kNames[i],
                      f.reversal, f.step, f.nStepAt, f.stepRatio);
        s += sz;
    }
    return s;
}

}  // namespace ztk::chart
