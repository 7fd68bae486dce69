// Error diffusion: the dot decision of the dot kernels (weights, floor,
// thresholds, quantisation, byte filling), the band kernels' packing of the
// plane rows in both directions, their row and noise bookkeeping across
// calls, and the exact output pinned by hash.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/halftone_test_support.h"
#include "output/test_output.h"

namespace ztk {
namespace {

using testing::Fnv;
using testing::HalftoneFixture;
using testing::PhotoInk;

// Drives the dot kernels one dot at a time on hand-built error rows, then the band kernels on
// whole runs, and checks both the dots and the state left behind. DotBench and PackingBench fill
// in the fields by hand so that thresholds are known, while SetupDiffusion goes through
// SetupHalftone with mode codes. One mode table feeds three checks: against PlainDiffuse, a second
// implementation written for reading, against the same run split into two calls, and against
// stored hashes. Fingerprint hashes bytes, error lines and counters in a fixed order, so changing
// that order alters the pinned values.
constexpr std::array<int16_t, 8> kP1{0, 0, 0, 1023, 1023, 1023, 0, 388};
// Entries 3, 4 and 5 are what a dot of code 3, 2 or 1 takes off the ink, as the residuals expected
// below show: 1023 - 1023 = 0, 1023 - 506 = 517 and 200 - 447 = -247. The one-bit set above holds
// 1023 in all three places.
constexpr std::array<int16_t, 8> kPA{506, 306, 0, 1023, 506, 447, 0, 388};

// One plane's error rows with three interleaved slots, the current column
// at x = 8, and a noise table of our own.
struct DotBench {
    HalftoneState state{};
    std::vector<int16_t> rows = std::vector<int16_t>(3 * 20, 0);
    std::array<int16_t, 1024> noise{};
    static constexpr int32_t kX = 8;

    // The state holds raw pointers into this object's own rows and noise, so a copy would still
    // work on the first bench. Column 8 of 20 leaves room for neighbours two columns behind and
    // for several steps in either direction.
    DotBench() {
        state.pNoise = noise.data();
        state.nPlaneMode = kPlaneModeBlackOnly;
        state.aPlane[0].pRowA = &At(0, kX);
        state.aPlane[0].pRowB = &At(1, kX);
        state.aPlane[0].pRowC = &At(2, kX);
    }
    // The three rows lie side by side in each column: row B of column 8 is entry 3 * 8 + 1 = 25.
    // Moving one column therefore moves a pointer by 3. Neither index is checked.
    int16_t& At(int nRow, int32_t x) { return rows[static_cast<size_t>(3 * x + nRow)]; }
};

TEST(DotKernel, DecidesOneDot) {
    struct Case {
        const char* pszName;
        DotKernel pKernel;
        std::array<int16_t, 8> params;
        int16_t v;
        int16_t nPrevious;   // A[x - 1]: weight 2 of 8
        int16_t nDrawn;      // 0: threshold 2; else the noise entry giving h = nDrawn + 514
        int16_t nNoise;      // noise entry when no threshold is drawn
        int32_t nCode;
        int16_t nResidual;
    };
    // Blank floor case: -4000 * 2 / 8 = -1000 is raised to -320 plus a quarter of the noise, -63,
    // and a blank dot then gains 1, giving -382. Ink 3: -2012 * 2 / 8 + 3 = -500 is raised to -416
    // + 40 / 4 = -406, with no such 1. Decay: an error of 4 counts 1, the gain makes it 2, and
    // taking off 388 leaves -386; without the error the sum stops at 1 and nothing is taken off.
    const Case kCases[] = {
        {"full ink, two bits", DiffuseDot2Fwd, kPA, 1023, 0, 0, 0, 3, 0},
        {"full ink, drawn threshold 600", DiffuseDot2Fwd, kPA, 1023, 0, 86, 0, 2, 517},
        {"drawn threshold, wide ceiling", DiffuseDot2WideRev, kPA, 1023, 0, 86, 0, 2, 517},
        {"half ink, one bit", DiffuseDot1Fwd, kP1, 512, 0, 0, 0, 1, -511},
        {"blank reaches the decay", DiffuseDot1Fwd, kP1, 0, 4, 0, 0, 0, -386},
        {"blank below the decay", DiffuseDot1Fwd, kP1, 0, 0, 0, 0, 0, 1},
        {"blank raised to the floor", DiffuseDot1Fwd, kP1, 0, -4000, 0, -255, 0, -320 - 63 + 1},
        {"ink 3 raised to the floor", DiffuseDot2Fwd, kPA, 3, -2012, 0, 40, 0, -416 + 10},
        {"below level 1", DiffuseDot2Fwd, kPA, 1, 0, 0, 0, 0, 1},
        {"level 1", DiffuseDot2Fwd, kPA, 200, 0, 0, 0, 1, 200 - 447},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        DotBench b;
        SetPlaneParams(&b.state, c.params);
        // Any kernel other than these two counts as reverse, so a new forward kernel in the table
        // must be added to this comparison. The previous dot lies at column 7 going forward and at
        // column 9 going back.
        const bool bForward = c.pKernel == DiffuseDot1Fwd || c.pKernel == DiffuseDot2Fwd;
        b.At(0, bForward ? DotBench::kX - 1 : DotBench::kX + 1) = c.nPrevious;
        // A first noise entry of 100 makes the kernel read a second one through nNoisePos2. With
        // nDrawn = 86 the threshold becomes 600, and full ink gets code 2 instead of 3. The
        // entries used in the other branch, 0, -255 and 40, draw nothing, so nNoisePos2 stays 0.
        if (c.nDrawn != 0) {
            b.noise[0] = 100;
            b.noise[1] = c.nDrawn;
            b.state.nNoisePos2 = 1;
        } else {
            b.noise[0] = c.nNoise;
        }
        b.state.aPlane[0].nValue = c.v;
        b.state.aPlane[0].bBits = 0;
        c.pKernel(&b.state);
        const PlaneState& plane = b.state.aPlane[0];
        const int nBits = c.pKernel == DiffuseDot1Fwd || c.pKernel == DiffuseDot1Rev ? 1 : 2;
        // Forward kernels shift codes in at the low end, reverse kernels at the top. A single code
        // 2 is 0x02 forward and 2 << 6 = 0x80 in reverse, provided bBits began at 0.
        EXPECT_EQ(plane.bBits, bForward ? c.nCode : c.nCode << (8 - nBits));
        EXPECT_EQ(plane.nAcc, c.nResidual);
        // The residual is also stored in row A at the dot just done, where the following dots pick
        // it up as the error behind them.
        EXPECT_EQ(b.At(0, DotBench::kX), c.nResidual);
        const int32_t nStep = bForward ? 3 : -3;
        EXPECT_EQ(plane.pRowA, &b.At(0, DotBench::kX) + nStep);
        EXPECT_EQ(plane.pRowB, &b.At(1, DotBench::kX) + nStep);
        EXPECT_EQ(plane.pRowC, &b.At(2, DotBench::kX) + nStep);
        EXPECT_EQ(b.state.nNoisePos, 1);
        EXPECT_EQ(b.state.nNoisePos2, c.nDrawn != 0 ? 2 : 0);
    }
}

// Ink 100 is above the threshold of 2, so the dot prints and leaves 100 + weight - 1023; the error
// one dot back in row A counts 2 and gives -921. The nonzero weights add up to 8 eighths. The
// three zero entries check that an error in those slots has no effect.
TEST(DotKernel, WeighsTheSixNeighbours) {
    // An error of 8 at one neighbour adds its weight in eighths to ink 100.
    struct Neighbour {
        int nRow;
        int32_t dx;  // from the current column, in processing direction
        int32_t nWeight;
    };
    const Neighbour kNeighbours[] = {{0, -1, 2}, {0, -2, 1}, {0, 1, 0}, {1, -1, 1}, {1, 0, 2},
                                     {1, 1, 1},  {2, 0, 1},  {2, -1, 0}, {2, 1, 0}};
    for (bool bForward : {true, false}) {
        for (const Neighbour& n : kNeighbours) {
            SCOPED_TRACE(::testing::Message() << "forward " << bForward << " row " << n.nRow << " dx " << n.dx);
            DotBench b;
            SetPlaneParams(&b.state, kP1);
            // Rows B and C weigh true left and right in both directions.
            const int32_t dx = n.nRow == 0 && !bForward ? -n.dx : n.dx;
            // Row A holds the dots already done in this line, so its offsets turn round with the
            // direction: dx = -2 is column 6 going forward and column 10 in reverse.
            b.At(n.nRow, DotBench::kX + dx) = 8;
            b.state.aPlane[0].nValue = 100;
            (bForward ? DiffuseDot1Fwd : DiffuseDot1Rev)(&b.state);
            EXPECT_EQ(b.state.aPlane[0].nAcc, 100 + n.nWeight - 1023);
        }
    }
}

// The four calls share one bench without a reset, so pointers, errors and bBits carry on from dot
// to dot. Each new code enters at the top and pushes the earlier ones down: 01 10 00 11 is 0x63.
// The -106 left by the third dot lowers the last ink from 200 to about 174, which still gives code
// 1.
TEST(DotKernel, ReverseFillsTheByteFromTheTop) {
    DotBench b;
    SetPlaneParams(&b.state, kPA);
    // Codes 3, 0, 2, 1 in processing order.
    for (int16_t v : {1023, 1, 400, 200}) {
        b.state.aPlane[0].nValue = v;
        DiffuseDot2Rev(&b.state);
    }
    EXPECT_EQ(b.state.aPlane[0].bBits, 0x63);
}

// Both positions end one past the last entry read, and it is the index that wraps, not the
// position left behind. With one plane, entry 1022 leaves 1023, and -1 reads entry 1023 and leaves
// 1024. With four planes, entries 1022, 1023, 0 and 1 leave 2, and the second sequence leaves 3.
TEST(DotKernel, PlanesReadConsecutiveNoiseEntriesBlackFirst) {
    for (uint32_t nPlaneMode : {kPlaneModeBlackOnly, kPlaneModeColor, kPlaneModeMonoAllInks}) {
        DotBench b;
        // Each plane gets 60 entries of its own, with its pointers at column 8 (24 = 3 * 8),
        // because the planes write residuals and must not share rows.
        std::vector<int16_t> rows(3 * 20 * 4, 0);
        for (int p = 0; p < 4; ++p) {
            PlaneState& plane = b.state.aPlane[p];
            plane.pRowA = &rows[static_cast<size_t>(60 * p + 24)];
            plane.pRowB = plane.pRowA + 1;
            plane.pRowC = plane.pRowA + 2;
            plane.nValue = 500;
        }
        SetPlaneParams(&b.state, kP1);
        b.state.nPlaneMode = nPlaneMode;
        b.noise.fill(100);  // every dot draws a threshold of 614
        b.state.nNoisePos = 1022;
        b.state.nNoisePos2 = -1;
        DiffuseDot1Fwd(&b.state);
        const int32_t nPlanes = nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
        EXPECT_EQ(b.state.nNoisePos, (1022 + nPlanes - 1) % 1024 + 1);
        EXPECT_EQ(b.state.nNoisePos2, (1023 + nPlanes - 1) % 1024 + 1);
        for (int p = 0; p < 4; ++p) {
            // 500 is below a threshold of 614: no dot, residual 500.
            EXPECT_EQ(b.state.aPlane[p].nAcc, p < nPlanes ? 500 : 0);
        }
    }
}

// A band kernel fixture with cleared error lines and a silent noise table
// (threshold 2 everywhere), so full ink prints every dot.
struct PackingBench : HalftoneFixture {
    std::array<int16_t, 1024> noise{};
    // Fills in by hand the fields the band kernels read. Kernel pair, parameter set and dots per
    // byte must all agree with nBits: two bits give 8 / 2 = 4 dots per byte. The 0xAA filling
    // marks bytes a kernel did not write, as no printed byte in these tests is expected to hold
    // it.
    PackingBench(int32_t t, int nBits) {
        state.pNoise = noise.data();
        context.nDotRepeat = static_cast<uint32_t>(t);
        context.nBitsPerDot = static_cast<uint32_t>(nBits);
        context.nDotsPerByte = static_cast<uint32_t>(8 / nBits);
        context.nPlanePitch = 1544;
        context.pPlaneKernelFwd = nBits == 1 ? DiffuseDot1Fwd : DiffuseDot2Fwd;
        context.pPlaneKernelRev = nBits == 1 ? DiffuseDot1Rev : DiffuseDot2Rev;
        SetPlaneParams(&state, nBits == 1 ? kP1 : kPA);
        std::fill(planes.begin(), planes.end(), uint8_t{0xAA});
    }
};

// Full ink at threshold 2 leaves no error, so the bytes depend on position alone. At t = 4, pixels
// 1 and 2 are dots 4 to 11: the low half of byte 0 and the high half of byte 1. At two bits,
// pixels 1 to 5 take the last three dots of byte 0 (0x3F) and the first two of byte 1 (0xF0).
TEST(DiffuseBand, PacksTheRunIntoPlaneBytesInBothDirections) {
    struct Case {
        const char* pszName;
        int32_t t;
        int nBits;
        bool bReverse;
        int32_t nFirstPixel;
        int32_t nPixelCount;
        std::vector<uint8_t> bytes;  // from byte 0 of the row
        int32_t nResult;             // the first byte stored, in pass order
    };
    const Case kCases[] = {
        {"t 4 from pixel 1", 4, 1, false, 1, 2, {0x0F, 0xF0, 0xAA}, 0x0F},
        {"t 4 from pixel 1, reverse", 4, 1, true, 1, 2, {0x0F, 0xF0, 0xAA}, 0xF0},
        {"ends at dot 9, reverse", 1, 1, true, 6, 4, {0x03, 0xC0, 0xAA}, 0xC0},
        {"ends at dot 9", 1, 1, false, 6, 4, {0x03, 0xC0, 0xAA}, 0x03},
        {"two bits mid byte", 1, 2, false, 1, 5, {0x3F, 0xF0, 0xAA}, 0x3F},
        {"two bits mid byte, reverse", 1, 2, true, 1, 5, {0x3F, 0xF0, 0xAA}, 0xF0},
        {"two bits, t 2", 2, 2, true, 3, 1, {0xAA, 0x0F, 0xAA}, 0x0F},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        PackingBench b(c.t, c.nBits);
        // An odd line number runs right to left, which makes the right-hand byte the first one
        // stored.
        b.context.nDiffusionLine = c.bReverse ? 1 : 0;
        const std::vector<InkPixel> ink(static_cast<size_t>(c.nPixelCount), InkPixel{1023, 1023, 1023, 1023});
        EXPECT_EQ(DiffuseInkSingle(&b.context, 0, ink.data(), 1, c.nFirstPixel, c.nPixelCount), c.nResult);
        for (int nRow = 0; nRow < 4; ++nRow) {
            for (size_t i = 0; i < c.bytes.size(); ++i) {
                EXPECT_EQ(b.Byte(0, nRow, static_cast<int32_t>(i)), c.bytes[i]) << "row " << nRow << " byte " << i;
            }
        }
        EXPECT_EQ(b.context.nDiffusionLine, c.bReverse ? 2 : 1);
    }
}

// White is written, not skipped: 16 dots at two bits clear bytes 0 to 3, and byte 4 keeps its
// 0xAA. Black-only runs clear the colour rows too, so old buffer contents cannot show through.
TEST(DiffuseBand, WhiteAndBlackOnlyRuns) {
    PackingBench white(1, 2);
    const std::vector<InkPixel> none(16, InkPixel{0, 0, 0, 0});
    EXPECT_EQ(DiffuseInkSingle(&white.context, 0, none.data(), 1, 0, 16), 0);
    for (int nRow = 0; nRow < 4; ++nRow) {
        EXPECT_EQ(white.Byte(0, nRow, 0), 0);
        EXPECT_EQ(white.Byte(0, nRow, 3), 0);
        EXPECT_EQ(white.Byte(0, nRow, 4), 0xAA);
    }

    PackingBench mono(1, 2);
    mono.state.nPlaneMode = kPlaneModeBlackOnly;
    const std::vector<InkPixel> black(8, InkPixel{0, 0, 0, 1023});
    EXPECT_EQ(DiffuseInkSingle(&mono.context, 0, black.data(), 1, 0, 8), 0xFF);
    for (int nRow = 0; nRow < 3; ++nRow) {
        EXPECT_EQ(mono.Byte(0, nRow, 0), 0);
    }
    EXPECT_EQ(mono.Byte(0, 3, 0), 0xFF);
    EXPECT_EQ(mono.Byte(0, 3, 1), 0xFF);
}

// Dot 20 would add 0x08 from byte 2 if the result gathered the whole pass. The expected 0x20 shows
// that the first nonzero byte settles it and that the blank byte 0 before it does not.
TEST(DiffuseBand, ResultIsTheFirstStoredByteWithADot) {
    PackingBench b(1, 1);
    std::vector<InkPixel> ink(24, InkPixel{0, 0, 0, 0});
    ink[10].nMagenta = 1023;  // dot 10: bit 5 of byte 1
    ink[20].nCyan = 1023;
    EXPECT_EQ(DiffuseInkSingle(&b.context, 0, ink.data(), 1, 0, 24), 0x20);
}

// The state a call leaves behind, and everything it wrote.
uint64_t Fingerprint(HalftoneFixture& f, int32_t nFromLine, int32_t nLines) {
    uint64_t h = 0xCBF29CE484222325ull;
    const size_t nLineBytes = 4 * static_cast<size_t>(f.context.nPlanePitch);
    // With nLines = 0 the plane bytes stay out of the hash; RunMode uses this because it collects
    // the output of its calls itself.
    h = Fnv(h, f.planes.data() + static_cast<size_t>(nFromLine) * nLineBytes, static_cast<size_t>(nLines) * nLineBytes);
    for (const auto& line : f.aErrorLine) {
        // Error lines and counters are hashed as raw memory, so the pinned values hold for one
        // machine byte order.
        h = Fnv(h, line.data(), line.size() * sizeof(int16_t));
    }
    const int32_t aState[] = {f.state.nNoisePos, f.state.nNoisePos2, static_cast<int32_t>(f.state.nRowPhase),
                              f.context.nDiffusionLine};
    return Fnv(h, aState, sizeof(aState));
}

// The mode bits give two fields: 0x1000 makes nColorMode 1, and 0x1000 together with 0x4000 sets
// bSlowDrying. 0x5300 has both bits, 0x1300 just the first. The band has no pixels because the
// callers hand ink straight to the kernels.
void SetupDiffusion(HalftoneFixture& f, uint16_t wModeCode, int16_t nMediaCode, int32_t nWidth) {
    f.context.wModeCode = wModeCode;
    f.context.nHalftoneKind = 2;
    f.context.nMediaCode = nMediaCode;
    f.context.nColorMode = (wModeCode & 0x1000) != 0 ? 1 : 2;
    f.context.bSlowDrying = (wModeCode & 0x5000) == 0x5000 ? 1 : 0;
    f.state.nNoisePos = 12345;
    RasterBand band{nWidth, 16, nullptr, nWidth * 3, 5};
    SetupHalftone(&f.context, &band);
}

struct ModeCase {
    const char* pszName;
    uint16_t wModeCode;
    int16_t nMediaCode;
    int32_t nLinesPerCall;  // output lines per input line: 1 single, 2 double
    uint64_t nHash;         // 16 lines of a 600-pixel run from pixel 37
};
// 0x0300 and 0x5300 share one hash: mono printing with all inks leaves the same bytes, error lines
// and counters as colour printing.
const ModeCase kModeCases[] = {
    {"one bit, t 4", 0x0107, 0, 1, 0x4cbba7ae10d20bde},
    {"two bits, t 1", 0x0300, 0, 1, 0xd45385ad51cd20c7},
    {"two bits, t 2", 0x0205, 0, 1, 0x3842762f696cab5e},
    {"wide, double", 0x0500, 0, 2, 0x4f7032ea3ed23dce},
    {"two bits, double", 0x0508, 3, 2, 0xadd9e015d9d7472c},
    {"black only", 0x1106, 0, 1, 0xdd7d07b0ba20bac1},
    {"black only, two bits", 0x1300, 0, 1, 0xc54f7156aff92b07},
    {"black only, double", 0x1500, 0, 2, 0x7cb4e03a081ed3a2},
    {"mono all inks", 0x5300, 0, 1, 0xd45385ad51cd20c7},
};

// Runs 16 lines of the photo ink through the mode's kernel, in one call or in
// calls of the given sizes; the output lines of the calls are gathered into
// one buffer.
struct SplitRun {
    std::vector<uint8_t> output;
    uint64_t nHash;
    int32_t nResult = 0;
};

// The start line goes up from call to call, but each call writes from the top of the plane buffer,
// so its output is copied out before the next one. The call sizes may add up to 16 at most, the
// lines of ink available.
SplitRun RunMode(const ModeCase& c, std::initializer_list<int32_t> calls) {
    static const std::vector<InkPixel> ink = PhotoInk(16, 600, 7);
    HalftoneFixture f;
    {
        testing::RedirectedOutput output;
        SetupDiffusion(f, c.wModeCode, c.nMediaCode, 700);
    }
    auto kernel = c.nLinesPerCall == 1 ? DiffuseInkSingle : DiffuseInkDouble;
    const size_t nLineBytes = 4 * static_cast<size_t>(f.context.nPlanePitch);
    SplitRun run;
    int32_t nStart = 0;
    for (int32_t nLines : calls) {
        // The ink pointer moves to the call's own first line and must agree with nStart. Results
        // are ORed, so nonzero means that some call printed.
        run.nResult |= kernel(&f.context, nStart, ink.data() + nStart * 600, nLines, 37, 600);
        run.output.insert(run.output.end(), f.planes.begin(),
                          f.planes.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(nLines * c.nLinesPerCall) * nLineBytes));
        nStart += nLines;
    }
    run.nHash = Fingerprint(f, 0, 0);
    run.nHash = Fnv(run.nHash, run.output.data(), run.output.size());
    return run;
}

// The band kernels written out plainly: row pointers in the planes, the
// dot kernels called through the context for every dot. The kernels under
// test must leave exactly the same bytes, error lines and state.
int32_t PlainDiffuse(PrintContext* c, bool bDouble, int32_t nStartLine, const InkPixel* pInk,
                     int32_t nLines, int32_t nFirst, int32_t nCount) {
    HalftoneState* s = c->pHalftoneState;
    const auto t = static_cast<int32_t>(c->nDotRepeat);
    const auto n = static_cast<int32_t>(c->nDotsPerByte);
    const auto e = static_cast<int32_t>(c->nBitsPerDot);
    const int32_t P = c->nPlanePitch;
    // First and last dot, both included: pixels 37 to 636 at t = 4 are dots 148 to 2547.
    const int32_t x0 = nFirst * t;
    const int32_t x1 = (nFirst + nCount) * t - 1;
    const auto p = static_cast<int32_t>(s->nRowPhase);
    int16_t* aLine[4] = {reinterpret_cast<int16_t*>(c->pErrorLineK), reinterpret_cast<int16_t*>(c->pErrorLineC),
                         reinterpret_cast<int16_t*>(c->pErrorLineM), reinterpret_cast<int16_t*>(c->pErrorLineY)};
    for (int q = 0; q < 4; ++q) {
        // The phase says which of a column's three slots serves as row A. Slots for A, B, C are 0,
        // 1, 2 in phase 0, then 2, 0, 1 in phase 1 and 1, 2, 0 in phase 2. The two extra columns
        // in front let the leftmost dot read its neighbour at x - 2.
        s->aPlane[q].pRowA = aLine[q] + 3 * (x0 + 2) + (3 - p) % 3;
        s->aPlane[q].pRowB = aLine[q] + 3 * (x0 + 2) + (4 - p) % 3;
        s->aPlane[q].pRowC = aLine[q] + 3 * (x0 + 2) + (5 - p) % 3;
        if (!bDouble && (c->nDiffusionLine & 1) != 0) {
            s->aPlane[q].pRowA += 3 * (x1 - x0);
            s->aPlane[q].pRowB += 3 * (x1 - x0);
            s->aPlane[q].pRowC += 3 * (x1 - x0);
        }
    }
    int32_t D = s->nNoisePos;
    int32_t nResult = 0;
    auto setInk = [&](int32_t l, int32_t i) {
        const InkPixel& v = pInk[(l - nStartLine) * nCount + i];
        s->aPlane[0].nValue = static_cast<int16_t>(v.nBlack);
        s->aPlane[1].nValue = static_cast<int16_t>(v.nCyan);
        s->aPlane[2].nValue = static_cast<int16_t>(v.nMagenta);
        s->aPlane[3].nValue = static_cast<int16_t>(v.nYellow);
    };
    // Planes are numbered black, cyan, magenta, yellow, but the buffer rows run cyan, magenta,
    // yellow, black, so plane 0 goes to the last row.
    auto store = [&](uint8_t* pAt) {
        pAt[0] = s->aPlane[1].bBits;
        pAt[P] = s->aPlane[2].bBits;
        pAt[2 * P] = s->aPlane[3].bBits;
        pAt[3 * P] = s->aPlane[0].bBits;
        if (nResult == 0) {
            nResult = s->aPlane[0].bBits | s->aPlane[1].bBits | s->aPlane[2].bBits | s->aPlane[3].bBits;
        }
    };
    // The line just written becomes row B, the one above it row C, and the oldest slot becomes row
    // A, to be overwritten. From slots 0, 1, 2 this gives 2, 0, 1, the layout of the next phase.
    // nStep takes back the one column the pass ran over, so the next pass the other way starts on
    // the last dot.
    auto rotate = [&](int32_t nStep) {
        for (PlaneState& q : s->aPlane) {
            int16_t* pOldA = q.pRowA;
            q.pRowA = q.pRowC + nStep;
            q.pRowC = q.pRowB + nStep;
            q.pRowB = pOldA + nStep;
        }
    };
    auto pass = [&](int32_t l, int32_t k, bool bForward) {
        // A forward pass starts from D, however far the earlier dots have read. A reverse pass
        // reads on from where the noise position stands.
        if (bForward) {
            D += s->pNoise[l % 1024];
            s->nNoisePos = D;
        }
        for (PlaneState& q : s->aPlane) {
            q.bBits = 0;
        }
        uint8_t* pCursor = c->pPlaneBuffer + k * 4 * P + (bForward ? x0 : x1) / n;
        // Positions of the first byte outside the run count as done. Forward from dot 6 at n = 8,
        // j = 6 and two dots complete the byte; in reverse from dot 9, j = 7 - 1 = 6 and dots 9
        // and 8 complete it.
        int32_t j = bForward ? x0 % n : (n - 1) - x1 % n;
        for (int32_t d = 0; d <= x1 - x0; ++d) {
            const int32_t x = bForward ? x0 + d : x1 - d;
            // A pixel is loaded at its first dot in pass order; its t - 1 repeats rely on nValue
            // staying unchanged.
            if (d % t == 0) {
                setInk(l, (x - x0) / t);
            }
            (bForward ? c->pPlaneKernelFwd : c->pPlaneKernelRev)(s);
            // bBits needs no clearing after a store, because the next n dots shift the old ones
            // out.
            if (++j == n) {
                store(bForward ? pCursor++ : pCursor--);
                j = 0;
            }
        }
        if (j != 0) {
            for (PlaneState& q : s->aPlane) {
                // Dots of an unfinished byte sit at the wrong end. Forward, two one-bit dots move
                // up by 6, from 0x03 to 0xC0; in reverse they move down by 6. The shift also drops
                // bits left from the byte before.
                q.bBits = static_cast<uint8_t>(bForward ? q.bBits << ((n - j) * e) : q.bBits >> ((n - j) * e));
            }
            store(pCursor);
        }
        rotate(bForward ? -3 : 3);
    };
    for (int32_t i = 0; i < nLines; ++i) {
        if (bDouble) {
            // Both passes print the same ink into two output lines, always left to right first,
            // and the line counter plays no part.
            pass(nStartLine + i, 2 * i, true);
            pass(nStartLine + i, 2 * i + 1, false);
        } else {
            pass(nStartLine + i, i, (c->nDiffusionLine & 1) == 0);
            ++c->nDiffusionLine;
        }
    }
    // Leaves D, not the position the dots reached. A call that begins with a reverse line
    // therefore reads different noise than the same line inside a longer call.
    s->nNoisePos = D;
    // The phase counts passes, not input lines: three double lines make six passes and end in the
    // phase they began with.
    s->nRowPhase = (s->nRowPhase + static_cast<uint32_t>(nLines * (bDouble ? 2 : 1))) % 3;
    return nResult;
}

// Runs 15 lines of the photo ink through the kernels under test and the
// plain ones in calls of 3 lines (odd: later calls begin right to left) from
// pixel 37, and expects the same bytes, error lines and state. pParams, when
// given, replaces the mode's parameter set in every plane.
void ExpectSameAsPlain(const ModeCase& c, bool bBaseline, const std::array<int16_t, 8>* pParams = nullptr) {
    static const std::vector<InkPixel> ink = PhotoInk(16, 600, 11);
    HalftoneFixture fast;
    HalftoneFixture plain;
    {
        testing::RedirectedOutput output;
        SetupDiffusion(fast, c.wModeCode, c.nMediaCode, 700);
        SetupDiffusion(plain, c.wModeCode, c.nMediaCode, 700);
    }
    if (pParams != nullptr) {
        SetPlaneParams(&fast.state, *pParams);
        SetPlaneParams(&plain.state, *pParams);
    }
    const bool bDouble = c.nLinesPerCall == 2;
    for (int32_t nStart = 0; nStart < 15; nStart += 3) {
        const InkPixel* pInk = ink.data() + nStart * 600;
        const int32_t nFast = bBaseline ? DiffuseInkBaseline(&fast.context, bDouble, nStart, pInk, 3, 37, 600)
                                        : (bDouble ? DiffuseInkDouble : DiffuseInkSingle)(&fast.context, nStart,
                                                                                          pInk, 3, 37, 600);
        const int32_t nPlain = PlainDiffuse(&plain.context, bDouble, nStart, pInk, 3, 37, 600);
        EXPECT_EQ(nFast, nPlain);
        ASSERT_EQ(Fingerprint(fast, 0, 3 * c.nLinesPerCall), Fingerprint(plain, 0, 3 * c.nLinesPerCall))
            << "call from line " << nStart;
        // Row pointers of the planes printed (the others are rebuilt by
        // the next call and never read).
        const int nPlanes = fast.state.nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
        for (int q = 0; q < nPlanes; ++q) {
            // Row pointers at the same entries of each fixture's own lines.
            const size_t nLine = q == 0 ? 3 : static_cast<size_t>(q - 1);
            EXPECT_EQ(fast.state.aPlane[q].pRowA - fast.aErrorLine[nLine].data(),
                      plain.state.aPlane[q].pRowA - plain.aErrorLine[nLine].data());
            EXPECT_EQ(fast.state.aPlane[q].pRowC - fast.aErrorLine[nLine].data(),
                      plain.state.aPlane[q].pRowC - plain.aErrorLine[nLine].data());
            EXPECT_EQ(fast.state.aPlane[q].bBits, plain.state.aPlane[q].bBits);
        }
    }
}

TEST(DiffuseBand, MatchesThePlainKernels) {
    // The baseline form of the lane loop too, which runs only on processors
    // without AVX2 otherwise.
    for (const bool bBaseline : {false, true}) {
        for (const ModeCase& c : kModeCases) {
            SCOPED_TRACE(c.pszName);
            SCOPED_TRACE(bBaseline ? "baseline" : "fastest");
            ExpectSameAsPlain(c, bBaseline);
        }
    }
}

// Parameters no mode row has, which the fast kernels must either decide
// exactly or leave to the plane-by-plane path: levels out of order, level
// and blank minimums at and far past the ends of the lanes' range, amounts
// past the 15-bit range of a halved sum.
TEST(DiffuseBand, UnusualParametersMatchThePlainKernels) {
    const std::array<int16_t, 8> kSets[] = {
        {306, 506, 0, 1023, 506, 447, 0, 388},         // levels 2 and 3 swapped
        {2500, 600, -3000, 1023, 506, 447, 2500, 388},  // at the lanes' ends
        {6000, 306, 0, 1023, 506, 447, 0, 388},         // far past the high end
        {506, 306, -6000, 1023, 506, 447, 0, 388},      // far past the low end
        {506, 306, 0, 1023, 506, 447, -6000, 388},      // blank minimum far past it
        {506, 306, 0, 20000, 506, 447, 0, 388},         // amount past 16,383
        {506, 306, 0, 1023, 506, 447, 0, 40000 - 65536},  // blank amount 40,000
    };
    const ModeCase& single = kModeCases[1];  // two bits, t 1
    const ModeCase& twice = kModeCases[4];   // two bits, double
    const ModeCase& black = kModeCases[6];   // black only, two bits: the dot chain
    for (const auto& params : kSets) {
        SCOPED_TRACE(::testing::PrintToString(params));
        for (const bool bBaseline : {false, true}) {
            ExpectSameAsPlain(single, bBaseline, &params);
            ExpectSameAsPlain(twice, bBaseline, &params);
        }
        ExpectSameAsPlain(black, false, &params);
    }
}

// Even sizes matter: each call then begins left to right and takes its noise position from D.
// After an odd number of single lines the next call would begin right to left at D, where the
// unsplit run reads on from its forward pass, and the dots could differ.
TEST(DiffuseBand, SplitIntoEvenCallsGivesTheSameDots) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.pszName);
        const SplitRun whole = RunMode(c, {16});
        const SplitRun split = RunMode(c, {6, 10});
        EXPECT_NE(whole.nResult, 0);
        EXPECT_TRUE(whole.output == split.output);
        EXPECT_EQ(whole.nHash, split.nHash);
    }
}

TEST(DiffuseBand, OutputIsPinned) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.pszName);
        const uint64_t nHash = RunMode(c, {16}).nHash;
        // On a mismatch the message shows the new hash, for the table if the change in output is
        // intended.
        EXPECT_EQ(nHash, c.nHash) << std::hex << "0x" << nHash;
    }
}

TEST(DiffuseBand, DoubleWritesTwoLinesPerInputLine) {
    HalftoneFixture f;
    {
        testing::RedirectedOutput output;
        SetupDiffusion(f, 0x0500, 0, 700);
    }
    f.context.nDiffusionLine = 5;
    const std::vector<InkPixel> ink = PhotoInk(4, 600, 3);
    std::fill(f.planes.begin(), f.planes.end(), uint8_t{0xAA});
    DiffuseInkDouble(&f.context, 0, ink.data(), 4, 0, 600);
    EXPECT_EQ(f.state.nRowPhase, 2u);
    EXPECT_EQ(f.context.nDiffusionLine, 5);
    EXPECT_NE(f.Byte(7, 0, 0), 0xAA);
    EXPECT_EQ(f.Byte(8, 0, 0), 0xAA);
}

// The band kernels on RGB pixels leave the same output as on the ink the
// conversion gives. Black-only printing with an identity grey table and a
// mono table of our own fixes that ink whatever the colour tables hold.
TEST(BandKernels, RgbBandsPrintTheirConvertedInk) {
    struct Case {
        const char* pszName;
        uint16_t wModeCode;
        uint8_t nHalftoneKind;
    };
    const Case kCases[] = {{"single", 0x1205, 2}, {"double", 0x1500, 2}, {"dither", 0x1300, 1}};
    constexpr int32_t kW = 700;
    constexpr int32_t kLines = 4;
    // Pixels 0 to 39 and 670 to 699 stay white, so the run from 20 to 689 begins and ends in
    // white.
    std::vector<uint8_t> rgb(3 * kW * kLines, 0xFF);
    for (int32_t l = 0; l < kLines; ++l) {
        for (int32_t x = 40; x < kW - 30; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>(3 * (l * kW + x))];
            p[0] = static_cast<uint8_t>((x / 3 + 40 * l) % 256);  // runs of three equal pixels
            p[1] = static_cast<uint8_t>(255 - x % 200);
            p[2] = static_cast<uint8_t>(x % 97);
        }
    }
    std::vector<uint8_t> aAdjust(1792, 0);
    for (int32_t v = 0; v < 256; ++v) {
        aAdjust[static_cast<size_t>(5 * 256 + v)] = static_cast<uint8_t>(v);
    }
    std::vector<uint16_t> aMono(256);
    for (size_t v = 0; v < 256; ++v) {
        // Spreads 0 to 255 over the 10-bit range: 64 gives 256 + 1 = 257 and 255 gives 1020 + 3 =
        // 1023.
        aMono[v] = static_cast<uint16_t>(v * 4 + v / 64);
    }
    std::vector<InkPixel> ink(rgb.size() / 3);
    for (size_t i = 0; i < ink.size(); ++i) {
        const uint8_t* p = &rgb[3 * i];
        // The weights add up to 100, so white gives exactly 255 and no ink. Luminance 0 reads
        // entry 255, the full 1023.
        const int32_t nLum = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
        ink[i] = InkPixel{0, 0, 0, nLum == 255 ? uint16_t{0} : aMono[static_cast<size_t>(255 - nLum)]};
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        HalftoneFixture fromRgb;
        HalftoneFixture fromInk;
        for (HalftoneFixture* f : {&fromRgb, &fromInk}) {
            f->context.wModeCode = c.wModeCode;
            f->context.nHalftoneKind = c.nHalftoneKind;
            f->context.nColorMode = 1;
            f->context.pAdjustTables = aAdjust.data();
            f->context.pMonoInk = reinterpret_cast<uint8_t*>(aMono.data());
            RasterBand band{kW, kLines, rgb.data(), 3 * kW, 5};
            testing::RedirectedOutput output;
            SetupHalftone(&f->context, &band);
        }
        ASSERT_EQ(fromRgb.state.nPlaneMode, kPlaneModeBlackOnly);
        RasterBand band{kW, kLines, rgb.data(), 3 * kW, 5};
        const int32_t nRgb = fromRgb.context.pBandKernel(&fromRgb.context, 0, kW, &band, kLines, 20, kW - 30);
        std::vector<InkPixel> run;
        for (int32_t l = 0; l < kLines; ++l) {
            // Packs 670 pixels per line end to end, since the ink kernels step from line to line
            // by the pixel count, not the band width.
            run.insert(run.end(), ink.begin() + l * kW + 20, ink.begin() + l * kW + kW - 10);
        }
        const int32_t nInk = c.nHalftoneKind == 1 ? DitherInk(&fromInk.context, 0, run.data(), kLines, 20, kW - 30)
                             : c.wModeCode == 0x1500 ? DiffuseInkDouble(&fromInk.context, 0, run.data(), kLines, 20, kW - 30)
                                                     : DiffuseInkSingle(&fromInk.context, 0, run.data(), kLines, 20, kW - 30);
        EXPECT_NE(nRgb, 0);
        EXPECT_EQ(nRgb, nInk);
        // Eight lines cover the double case; where only four are written, the rest must still be
        // equal.
        EXPECT_EQ(Fingerprint(fromRgb, 0, 2 * kLines), Fingerprint(fromInk, 0, 2 * kLines));
    }
}

}  // namespace
}  // namespace ztk
