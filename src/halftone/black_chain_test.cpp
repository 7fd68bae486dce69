// The black-only dot chain's work ahead: lines prepared on another thread
// from the band's first state give exactly the dots the kernel gives when it
// prepares them itself, the kernel really takes them, and the noise
// bookkeeping that lets a helper know where each line starts.
#include "halftone/black_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "halftone/halftone_internal.h"
#include "halftone/halftone_test_support.h"
#include "output/test_output.h"

namespace ztk {
namespace {

using testing::Fnv;
using testing::HalftoneFixture;
using testing::PhotoInk;

constexpr int32_t kPixels = 300;
constexpr int32_t kFirstPixel = 21;
constexpr int32_t kGroupLines = 4;
constexpr int32_t kBandLines = 16;

void SetupBlack(HalftoneFixture& f, uint16_t wModeCode) {
    f.context.wModeCode = wModeCode;
    f.context.nHalftoneKind = 2;
    f.context.nColorMode = 1;
    RasterBand band{kPixels + kFirstPixel, kBandLines, nullptr, (kPixels + kFirstPixel) * 3, 5};
    {
        testing::RedirectedOutput output;
        SetupHalftone(&f.context, &band);
    }
    f.context.nDiffusionLine = 3;  // the band starts right to left
    f.state.nNoisePos = 777;
    f.state.nNoisePos2 = 1021;
}

// The band's groups through the kernel, each with its lines prepared ahead
// (from the band's first state, as a helper would) or not; the output lines
// and the final state hashed. bTamper spoils drawn thresholds in each line.
// bReverse: printing in reverse, single-line groups from the bottom up.
uint64_t RunBand(uint16_t wModeCode, bool bAhead, bool bTamper, bool bReverse = false) {
    const std::vector<InkPixel> ink = PhotoInk(kBandLines, kPixels, 5);
    HalftoneFixture f;
    SetupBlack(f, wModeCode);
    const HalftoneState bandStart = f.state;
    PrintContext own = f.context;
    HalftoneState ownState = bandStart;
    own.pHalftoneState = &ownState;
    const size_t nLineBytes = chain::BlackAheadBytes(&f.context, 1, kPixels);
    EXPECT_GT(nLineBytes, 0u);
    std::vector<uint8_t> ahead(nLineBytes * kGroupLines + 16);
    uint64_t h = 0xCBF29CE484222325ull;
    const int32_t nGroupLines = bReverse ? 1 : kGroupLines;
    for (int32_t nFirst = 0; nFirst < kBandLines; nFirst += nGroupLines) {
        const int32_t nStartLine = bReverse ? kBandLines - nFirst - 1 : nFirst;
        const InkPixel* pInk = ink.data() + nStartLine * kPixels;
        const void* pAhead = nullptr;
        if (bAhead) {
            const GroupPlace place{nFirst, nGroupLines, kBandLines, bReverse, 3};
            chain::PrepareBlackAhead(&own, place, pInk, nStartLine, nGroupLines, kFirstPixel, kPixels, ahead.data());
            if (bTamper) {
                for (int32_t k = 0; k < nGroupLines; ++k) {
                    chain::AheadBlock* pBlock = chain::AheadBlocks(ahead.data() + static_cast<size_t>(k) * nLineBytes);
                    for (int32_t e = 0; e < chain::kStretchDots; e += 7) {
                        pBlock->aDrawn[e] = 1535;  // the highest threshold a dot may draw
                    }
                }
            }
            pAhead = ahead.data();
        }
        const int32_t r =
            DiffuseInkSingleAhead(&f.context, nStartLine, pInk, nGroupLines, kFirstPixel, kPixels, pAhead);
        h = Fnv(h, &r, sizeof r);
        h = Fnv(h, f.planes.data(), static_cast<size_t>(nGroupLines) * 4 * static_cast<size_t>(f.context.nPlanePitch));
    }
    for (const auto& line : f.aErrorLine) {
        h = Fnv(h, line.data(), line.size() * sizeof(int16_t));
    }
    const int32_t aState[] = {f.state.nNoisePos, f.state.nNoisePos2, f.context.nDiffusionLine};
    return Fnv(h, aState, sizeof aState);
}

TEST(BlackChain, LinesPreparedAheadGiveTheSameDots) {
    for (uint16_t wMode : {uint16_t{0x1300}, uint16_t{0x1106}}) {  // two bits, t 1; one bit, t 3
        SCOPED_TRACE(wMode);
        const uint64_t nOwn = RunBand(wMode, false, false);
        EXPECT_EQ(RunBand(wMode, true, false), nOwn);
        // The kernel takes what was prepared: spoiled bounds change the dots.
        EXPECT_NE(RunBand(wMode, true, true), nOwn);
        const uint64_t nReverse = RunBand(wMode, false, false, true);
        EXPECT_EQ(RunBand(wMode, true, false, true), nReverse);
        EXPECT_NE(RunBand(wMode, true, true, true), nReverse);
    }
}

TEST(BlackChain, CountsDrawsOverWholeAndPartCycles) {
    std::vector<int16_t> noise(1024);
    for (int32_t i = 0; i < 1024; ++i) {
        noise[static_cast<size_t>(i)] = static_cast<int16_t>((i * 37) % 200 - 20);
    }
    PlaneState plane{};
    chain::Tables tables;
    tables.Build(plane, noise.data(), 1023);
    for (int32_t nPos : {0, 5, 1000, 1023}) {
        for (int32_t nCount : {0, 1, 24, 1024, 3000}) {
            int32_t nDraws = 0;
            for (int32_t i = 0; i < nCount; ++i) {
                nDraws += noise[static_cast<size_t>((nPos + i) & 1023)] >= 80 ? 1 : 0;
            }
            EXPECT_EQ(tables.DrawsOver(nPos, nCount), nDraws) << nPos << " " << nCount;
        }
    }
}

}  // namespace
}  // namespace ztk
