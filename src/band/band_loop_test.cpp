/*
 * Runs the band loop over a small table of cases and checks how it splits a band into kernel
 * calls. RecordSetup installs RecordingKernel, which logs the start line and line count of a call
 * and returns 0. These stages are plain functions that report through two file-level globals, so
 * both must be cleared before each run.
 */
#include "band/band_loop.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "band/emit.h"
#include "band/ink_scan.h"
#include "base/records.h"
#include "command/commands.h"
#include "output/test_output.h"

namespace ztk {
namespace {

std::vector<std::pair<int32_t, int32_t>> g_calls;  // (start line, lines) of every kernel call
int g_setups = 0;

int32_t RecordingKernel(PrintContext*, int32_t nStart, int32_t, RasterBand*, int32_t nLines, int32_t, int32_t) {
    g_calls.emplace_back(nStart, nLines);
    return 0;
}
void RecordSetup(PrintContext* pContext, RasterBand*) {
    ++g_setups;
    pContext->pBandKernel = RecordingKernel;
}
void Colour(PrintContext*) {}

TEST(BandLoop, GroupsOfTheModeAndReverseOrder) {
    using Calls = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        uint16_t wModeCode;
        int32_t bReverse;
        int32_t nLines;
        uint16_t wBandInk;
        Calls calls;
    };
    const Case cases[] = {
        {0x2300, 0, 17, kBandInk, {{0, 16}, {16, 1}}},
        {0x2600, 0, 9, kBandInk, {{0, 4}, {4, 4}, {8, 1}}},
        {0x0107, 1, 3, kBandInk, {{2, 1}, {1, 1}, {0, 1}}},
        {0x2300, 0, 40, 0, {}},  // a white band never reaches the kernel
    };
    for (const Case& c : cases) {
        PrintContext context{};
        // The planes start as 0xEE, so the zero expected in the last byte has to come from the run
        // itself.
        std::vector<uint8_t> planes(kPlaneBufferBytes, 0xEE), work0(6176), work1(6176), swath(600000);
        context.wModeCode = c.wModeCode;
        context.bReverse = c.bReverse;
        context.dwPrintFlags = c.bReverse != 0 ? 2 : 0;
        context.wBandInk = c.wBandInk;
        context.nBandCount = 1;
        context.nDotModeSent = DotModeByte(c.wModeCode);
        context.pPlaneBuffer = planes.data();
        context.pBandWork0 = work0.data();
        context.pBandWork1 = work1.data();
        // The number of buffers is read from the context, so the mode must be set before this.
        std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(CountSwathBuffers(&context)),
                                                  std::vector<uint8_t>(1200000));
        for (size_t i = 0; i < buffers.size(); ++i) context.aSwathBuf[i].pStart = buffers[i].data();
        RasterBand band{64, c.nLines, nullptr, 192, 5};
        g_calls.clear();
        g_setups = 0;
        testing::RedirectedOutput output;
        RunBandLoop(&context, &band, BandStages{RecordSetup, Colour, nullptr});
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(g_setups, 1);
        EXPECT_EQ(context.wBandInk, 0);
        EXPECT_EQ(context.nEmitPhase, 1);  // the final flush ran and left the next page's first call
        EXPECT_EQ(planes[kPlaneBufferBytes - 1], 0);
    }
}

}  // namespace
}  // namespace ztk
