// Pixel colour conversion: ConvertRgbToInk followed by CorrectInkDiffusion
// or CorrectInkDither on an A4 page at 600 dpi of photo-like pixels that
// differ from their neighbours, so no run of equal colours is skipped.
// Per pixel, a row at a time, and as the one-thread band kernels fetch it:
// 256-pixel chunks from a pixel source made for each band. Reports ns per
// pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/halftone_state.h"
#include "base/records.h"
#include "color/color.h"
#include "color/color_tables.h"
#include "halftone/ink_source.h"

namespace {

constexpr int64_t kWidth = 4760;  // A4 at 600 dpi
constexpr int64_t kHeight = 6812;

// The seed is fixed and its arithmetic wraps modulo 2^32, so each call returns the same page.
std::vector<uint8_t> MakePage() {
    std::vector<uint8_t> page(static_cast<size_t>(kWidth * kHeight * 3));
    uint32_t nSeed = 12345;
    uint8_t* p = page.data();
    for (int64_t y = 0; y < kHeight; ++y) {
        for (int64_t x = 0; x < kWidth; ++x, p += 3) {
            nSeed = nSeed * 1103515245u + 12345u;
            // Five bits of the seed give 0 to 31, shifted to a range of -16 to 15.
            const int32_t nNoise = static_cast<int32_t>((nSeed >> 16) & 31) - 16;
            // A sawtooth of 0 to 255 that the blue channel folds into a triangle: 100 gives 200,
            // and 200 gives (255 - 200) * 2 = 110, before the noise.
            const int32_t nWave = static_cast<int32_t>((x / 3 + y / 5) % 256);
            // At x = 2380 the ramp is 127, so red lies between 111 and 142. The clamp stops at
            // 254, so no pixel of this page is pure white.
            p[0] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(x * 255 / kWidth) + nNoise, 0, 254));
            p[1] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(y * 255 / kHeight) - nNoise, 0, 254));
            p[2] = static_cast<uint8_t>(std::clamp((nWave < 128 ? nWave : 255 - nWave) * 2 + nNoise, 0, 254));
        }
    }
    return page;
}

using Correction = void (*)(const ztk::InkPixel*, ztk::InkPixel*, ztk::PrintContext*);

// The job buffers of a colour job with the built-in tables for nMethod
// (1 dither, 2 error diffusion).
struct BenchJob {
    std::vector<uint8_t> aAdjust = std::vector<uint8_t>(1792);
    std::vector<uint8_t> aInkTables = std::vector<uint8_t>(18432);
    std::vector<uint8_t> aLutBuffer = std::vector<uint8_t>(ztk::kLutBufferBytes);
    ztk::HalftoneState halftone{};
    ztk::PrintContext context{};
    explicit BenchJob(uint8_t nMethod) {
        context.nColorMode = 2;
        context.wModeCode = 0x0300;
        context.bColorMatching = 1;
        context.nColorMatchClass = 2;
        context.nHalftoneMethod = nMethod;
        // The context points into this object's own members. A copied BenchJob would still refer
        // to the buffers of the one it came from, so keep each job where it was built.
        context.pHalftoneState = &halftone;
        context.pAdjustTables = aAdjust.data();
        context.pInkTables = aInkTables.data();
        context.pLutBuffer = aLutBuffer.data();
        ztk::SetColorTableRoot("/nonexistent-colour-root");
        // This comes last because it takes the context, which must already hold the modes and
        // buffer pointers, and because the table root has to be set before the tables are
        // prepared.
        ztk::PrepareBandColor(&context);
    }
};

// The count is multiplied by the iterations here because kIsRate only divides by the elapsed time.
// Inverted, it is time per pixel: 0.324 s for a page of 32,425,120 pixels shows as about 10 ns.
void SetPixelRate(benchmark::State& state, int64_t nPixels) {
    state.SetItemsProcessed(state.iterations() * nPixels);
    state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(state.iterations() * nPixels),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The correction is a template argument, so its call target is fixed at compile time. kMethod has
// to be paired with it by hand (2 with diffusion, 1 with dither), as nothing here checks that they
// agree.
template <Correction kCorrect, uint8_t kMethod>
void BM_ConvertAndCorrect(benchmark::State& state) {
    // Static because the library may call this function several times to settle the iteration
    // count. The page is then built once per instantiation, ahead of the timed loop.
    static const std::vector<uint8_t> page = MakePage();
    BenchJob job(kMethod);
    const int64_t nPixels = kWidth * kHeight;
    for (auto _ : state) {
        uint32_t nSum = 0;
        const uint8_t* p = page.data();
        for (int64_t i = 0; i < nPixels; ++i, p += 3) {
            ztk::InkPixel raw, out;
            ztk::ConvertRgbToInk(p, &raw, &job.context);
            kCorrect(&raw, &out, &job.context);
            // All four inks go into the sum, so the compiler cannot drop the work for one of them.
            // Wrapping does no harm, as the value is only kept alive.
            nSum += out.nCyan + out.nMagenta + out.nYellow + out.nBlack;
        }
        benchmark::DoNotOptimize(nSum);
    }
    SetPixelRate(state, nPixels);
}
BENCHMARK(BM_ConvertAndCorrect<ztk::CorrectInkDiffusion, 2>)
    ->Name("BM_ConvertAndCorrectDiffusion")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_ConvertAndCorrect<ztk::CorrectInkDither, 1>)
    ->Name("BM_ConvertAndCorrectDither")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

template <ztk::RowCorrection kCorrection, uint8_t kMethod>
void BM_ConvertRow(benchmark::State& state) {
    static const std::vector<uint8_t> page = MakePage();
    BenchJob job(kMethod);
    std::vector<ztk::InkPixel> aRow(static_cast<size_t>(kWidth));
    for (auto _ : state) {
        uint32_t nSum = 0;
        for (int64_t y = 0; y < kHeight; ++y) {
            ztk::ConvertRowToInk(page.data() + y * kWidth * 3, static_cast<int32_t>(kWidth), aRow.data(), kCorrection,
                                 &job.context);
            // One pixel per row is enough to use the result. The page has more rows than a row has
            // pixels, hence the modulo: row 5000 reads pixel 240.
            nSum += aRow[static_cast<size_t>(y % kWidth)].nCyan;
        }
        benchmark::DoNotOptimize(nSum);
    }
    SetPixelRate(state, kWidth * kHeight);
}
BENCHMARK(BM_ConvertRow<ztk::RowCorrection::kDiffusion, 2>)
    ->Name("BM_ConvertRowDiffusion")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_ConvertRow<ztk::RowCorrection::kDither, 1>)
    ->Name("BM_ConvertRowDither")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// A band's pixel source, as DiffuseBandSingle and DitherBand make it, and
// its lines in the kernels' chunks.
template <ztk::InkCorrection kCorrection, uint8_t kMethod>
void BM_FetchChunks(benchmark::State& state) {
    static std::vector<uint8_t> page = MakePage();
    BenchJob job(kMethod);
    constexpr int32_t kBandLines = 64;
    ztk::RasterBand band{};
    band.nWidth = static_cast<int32_t>(kWidth);
    band.nBytesPerLine = static_cast<int32_t>(kWidth * 3);
    band.nPixelFormat = 5;
    ztk::InkPixel aBuf[ztk::kInkChunk];
    for (auto _ : state) {
        uint32_t nSum = 0;
        // 6812 lines make 106 bands of 64 and a last one of 28.
        for (int64_t y0 = 0; y0 < kHeight; y0 += kBandLines) {
            // The data pointer moves to the band's first line, so Fetch is given lines counted
            // from 0 within the band, not from the top of the page.
            band.pData = page.data() + y0 * kWidth * 3;
            band.nLines = static_cast<int32_t>(std::min<int64_t>(kBandLines, kHeight - y0));
            // Made inside the loop, after the band's pointer and line count are set, so that the
            // cost of setting up a source is timed once per band.
            ztk::RgbInkSource<kCorrection> source(&job.context, &band, 0);
            for (int32_t y = 0; y < band.nLines; ++y) {
                for (int32_t i = 0; i < kWidth; i += ztk::kInkChunk) {
                    // With chunks of 256, a line of 4760 pixels takes 18 full fetches and a last
                    // one of 152.
                    const int32_t nCount = std::min(ztk::kInkChunk, static_cast<int32_t>(kWidth) - i);
                    // Read through the pointer that Fetch returns, not through aBuf directly.
                    // nCount is at least 1 here, so the index of the last pixel is valid.
                    nSum += source.Fetch(y, i, nCount, false, aBuf)[nCount - 1].nCyan;
                }
            }
        }
        benchmark::DoNotOptimize(nSum);
    }
    SetPixelRate(state, kWidth * kHeight);
}
BENCHMARK(BM_FetchChunks<ztk::InkCorrection::kDiffusion, 2>)
    ->Name("BM_FetchChunksDiffusion")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_FetchChunks<ztk::InkCorrection::kDither, 1>)
    ->Name("BM_FetchChunksDither")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
