// Band emission of a busy page: an A4 page at 600 dpi with two bits per dot
// whose plane rows are all inked with random dots, from the plane buffer to
// the compressed swaths on the output stream (here /dev/null).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "band/emit.h"
#include "base/records.h"
#include "command/commands.h"
#include "command/swath_config.h"
#include "output/output.h"

namespace {

// Together with kHeight this gives 4760 * 6812 = 32,425,120 dots for the page.
constexpr int32_t kWidth = 4760;  // A4 at 600 dpi
constexpr int32_t kHeight = 6812;
constexpr int32_t kGroup = 16;

void BM_EmitBusyPage(benchmark::State& state) {
    ztk::PrintContext context{};
    context.wModeCode = 0x2300;
    // Preset from the same mode code, so change the two together.
    context.nDotModeSent = ztk::DotModeByte(context.wModeCode);
    std::vector<uint8_t> work0(6176), work1(6176), planes(ztk::kPlaneBufferBytes);
    context.pBandWork0 = work0.data();
    context.pBandWork1 = work1.data();
    context.pPlaneBuffer = planes.data();
    std::mt19937 random(1);
    // The generator has a fixed seed, so every run emits the same plane bytes.
    for (uint8_t& b : planes) b = static_cast<uint8_t>(random());
    const size_t nSwath = ztk::WorstSwathBytes(&context, kWidth);
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    for (int16_t i = 0; i < ztk::CountSwathBuffers(&context); ++i) {
        storage.emplace_back(new uint8_t[nSwath]);
        // The context keeps raw pointers while storage owns the blocks. Growing the vector moves
        // the owners, not the blocks, so earlier pointers stay valid.
        context.aSwathBuf[i].pStart = storage.back().get();
    }
    ztk::RasterBand band{kWidth, kHeight, nullptr, kWidth * 3, 5};
    std::FILE* pNull = std::fopen("/dev/null", "wb");
    std::FILE* pPrevious = ztk::OutputStream();
    ztk::SetOutputStream(pNull);
    for (auto _ : state) {
        // Each iteration rewinds the feed position, phase and swath buffers. Otherwise it would
        // carry on from where the last page ended.
        context.nFeedPos = 0;
        context.nEmitPhase = 1;
        ztk::ResetSwathBuffers(&context);
        // 6812 lines make 425 groups of 16 and a last one of 12. The phase is 1 for the first
        // call, 0 for the others, and 2 for the closing call with no lines.
        for (int32_t s = 0; s < kHeight; s += kGroup) {
            ztk::EmitLines(&context, std::min(kGroup, kHeight - s), &band, 1);
            context.nEmitPhase = 0;
        }
        context.nEmitPhase = 2;
        ztk::EmitLines(&context, 0, &band, 1);
        benchmark::DoNotOptimize(context.nFeedPos);
    }
    // Put the old stream back before closing pNull, so that the output code is not left with a
    // closed stream.
    ztk::SetOutputStream(pPrevious);
    std::fclose(pNull);
    const int64_t nPlaneBytes = int64_t{kHeight} * 4 * ztk::EmitLineBytes(context.wModeCode, kWidth);
    state.SetBytesProcessed(state.iterations() * nPlaneBytes);
    // The inverted rate is in seconds per byte, which the console prints with an SI prefix.
    state.counters["ns_per_plane_byte"] = benchmark::Counter(
        static_cast<double>(nPlaneBytes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmitBusyPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
