// The halftone band kernels on an A4 page at 600 dpi of photo-like content:
// colour error diffusion (two bits per dot), mono error diffusion (black
// only) and dither, each over the whole page in the band loop's groups of
// 16 lines, and colour diffusion of the 1,200-dpi rows (two dots a pixel,
// each line twice, groups of 4 lines). The ones on ink take it already
// converted, so they time the kernels alone; the "Rgb" ones take the RGB
// page through the colour conversion (built-in tables), as the filter runs
// them. The lane chain step times, alone, the four-plane lane loop's steps
// from one error sum to the next: the floor under that loop on the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/halftone_state.h"
#include "base/processor.h"
#include "base/records.h"
#include "color/color.h"
#include "color/color_tables.h"
#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "output/output.h"
#include "photo_page.h"

namespace {

using namespace ztk;

constexpr int32_t kWidth = 4760;  // A4 at 600 dpi
constexpr int32_t kHeight = 6812;
// Keep this a multiple of kGroup: a group starts at s % 512, at most 496, so its 16 lines end
// within the ink and never run past it.
constexpr int32_t kInkLines = 512;  // distinct lines, repeated down the page
constexpr int32_t kGroup = 16;

// Smooth gradients with a fine texture, different per ink, a white margin.
const std::vector<InkPixel>& PhotoInk() {
    // Built on the first call and then shared by every benchmark that takes converted ink.
    static const std::vector<InkPixel> ink = [] {
        std::vector<InkPixel> v(static_cast<size_t>(kWidth) * kInkLines);
        uint32_t nSeed = 12345;
        for (int32_t l = 0; l < kInkLines; ++l) {
            for (int32_t x = 0; x < kWidth; ++x) {
                nSeed = nSeed * 1103515245u + 12345u;
                const int32_t nNoise = static_cast<int32_t>((nSeed >> 16) & 31) - 16;
                // Ink levels are held to 0 to 1023, so the noise cannot push a value below zero
                // and wrap it in the unsigned field.
                auto clamp = [](int32_t a) { return static_cast<uint16_t>(a < 0 ? 0 : (a > 1023 ? 1023 : a)); };
                const int32_t nWave = (x / 3 + l / 5) % 256;
                InkPixel& p = v[static_cast<size_t>(l) * kWidth + static_cast<size_t>(x)];
                p.nCyan = clamp(x * 1023 / kWidth + nNoise);
                p.nMagenta = clamp(l * 1023 / kInkLines + nNoise);
                // The folded wave peaks at 127 * 6 = 762, or 777 with the noise, so yellow stays
                // below the upper clamp.
                p.nYellow = clamp((nWave < 128 ? nWave : 255 - nWave) * 6 + nNoise);
                // Black comes in diagonal stripes: for the first 300 of every 700 steps the base
                // is negative and mostly clamps to 0, then it climbs to 399. At x + l = 650 it is
                // 350 before noise.
                p.nBlack = clamp((x + l) % 700 - 300 + nNoise);
            }
        }
        return v;
    }();
    return ink;
}

// Smooth gradients with a fine texture and a white margin, as RGB.
const std::vector<uint8_t>& PhotoRgb() {
    static const std::vector<uint8_t> rgb = [] {
        // Every byte starts as 0xFF, which is white. The loops below leave out 100 pixels on each
        // side, and that makes the margin.
        std::vector<uint8_t> v(static_cast<size_t>(kWidth) * kHeight * 3, 0xFF);
        uint32_t nSeed = 12345;
        for (int32_t y = 100; y < kHeight - 100; ++y) {
            // The pointer is worked out afresh for each line, since the inner loop stops short of
            // the right margin.
            uint8_t* p = v.data() + (static_cast<size_t>(y) * kWidth + 100) * 3;
            for (int32_t x = 100; x < kWidth - 100; ++x, p += 3) {
                ztkbench::PhotoPixel(x, y, kWidth, kHeight, nSeed, p);
            }
        }
        return v;
    }();
    return rgb;
}

struct Page {
    PrintContext context{};
    HalftoneState state{};
    std::vector<int16_t> aErrorLine[4];
    std::vector<uint8_t> planes = std::vector<uint8_t>(98816);
    std::vector<uint8_t> aAdjust = std::vector<uint8_t>(1792, 0);
    std::vector<uint8_t> aInkTables = std::vector<uint8_t>(18432, 0);
    std::vector<uint8_t> aLutBuffer = std::vector<uint8_t>(kLutBufferBytes, 0);

    Page(uint16_t wModeCode, uint8_t nHalftoneKind, int16_t nColorMode) {
        for (auto& line : aErrorLine) {
            // 3 * (4760 * 2 + 24) = 28,632 zeroed 16-bit entries for each of the four inks.
            line.assign(3 * (kWidth * 2 + 24), 0);
        }
        context.pHalftoneState = &state;
        context.pErrorLineC = reinterpret_cast<uint8_t*>(aErrorLine[0].data());
        context.pErrorLineM = reinterpret_cast<uint8_t*>(aErrorLine[1].data());
        context.pErrorLineY = reinterpret_cast<uint8_t*>(aErrorLine[2].data());
        context.pErrorLineK = reinterpret_cast<uint8_t*>(aErrorLine[3].data());
        context.pPlaneBuffer = planes.data();
        context.wModeCode = wModeCode;
        context.nHalftoneKind = nHalftoneKind;
        context.nColorMode = nColorMode;
        context.nBandHeight = kHeight;
        context.bColorMatching = 1;
        context.nColorMatchClass = 2;
        context.bNaturalMatch = 1;
        context.pAdjustTables = aAdjust.data();
        context.pInkTables = aInkTables.data();
        context.pLutBuffer = aLutBuffer.data();
        std::FILE* pNull = std::fopen("/dev/null", "wb");
        // Anything written during setup goes to /dev/null and not among the benchmark results on
        // standard output. The stream is set back to stdout before pNull is closed.
        SetOutputStream(pNull);
        RasterBand band{kWidth, kHeight, nullptr, kWidth * 3, 5};
        // Needs the mode, kind and buffers set above. The constructor does not assign pBandKernel
        // itself, so RunRgb depends on these setup calls having chosen it.
        SetupHalftone(&context, &band);
        PrepareBandColor(&context);
        SetOutputStream(stdout);
        std::fclose(pNull);
    }

    using InkKernel = int32_t (*)(PrintContext*, int32_t, const InkPixel*, int32_t, int32_t, int32_t);

    int32_t Run(InkKernel kernel, int32_t nGroup) {
        const std::vector<InkPixel>& ink = PhotoInk();
        int32_t nResult = 0;
        for (int32_t s = 0; s < kHeight; s += nGroup) {
            const int32_t nLines = std::min(nGroup, kHeight - s);
            const InkPixel* pInk = ink.data() + static_cast<size_t>(s % kInkLines) * kWidth;
            nResult |= kernel(&context, s, pInk, nLines, 0, kWidth);
        }
        return nResult;
    }

    int32_t RunRgb() {
        // The band's data pointer is not const, hence the cast. The page is shared by all the RGB
        // benchmarks, so a kernel run here must not write to it.
        RasterBand band{kWidth, kHeight, const_cast<uint8_t*>(PhotoRgb().data()), kWidth * 3, 5};
        int32_t nResult = 0;
        for (int32_t s = 0; s < kHeight; s += kGroup) {
            const int32_t nLines = std::min(kGroup, kHeight - s);
            // The band spans the whole page and s tells the kernel where to start, whereas Run
            // moves the ink pointer itself.
            nResult |= context.pBandKernel(&context, s, kWidth, &band, nLines, 0, kWidth);
        }
        return nResult;
    }
};

void RunPage(benchmark::State& st, uint16_t wModeCode, uint8_t nKind, int16_t nColorMode, Page::InkKernel kernel,
             int32_t nGroup = kGroup) {
    PhotoInk();
    Page page(wModeCode, nKind, nColorMode);
    for (auto _ : st) {
        benchmark::DoNotOptimize(page.Run(kernel, nGroup));
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void RunRgbPage(benchmark::State& st, uint16_t wModeCode, uint8_t nKind, int16_t nColorMode) {
    PhotoRgb();
    Page page(wModeCode, nKind, nColorMode);
    for (auto _ : st) {
        benchmark::DoNotOptimize(page.RunRgb());
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void BM_ColourDiffusion(benchmark::State& st) { RunPage(st, 0x0300, 2, 2, DiffuseInkSingle); }
void BM_ColourDiffusion1200(benchmark::State& st) { RunPage(st, 0x0500, 2, 2, DiffuseInkDouble, 4); }
void BM_MonoDiffusion(benchmark::State& st) { RunPage(st, 0x1300, 2, 1, DiffuseInkSingle); }
void BM_Dither(benchmark::State& st) { RunPage(st, 0x0300, 1, 2, DitherInk); }

void BM_ColourDiffusionRgb(benchmark::State& st) { RunRgbPage(st, 0x0300, 2, 2); }
void BM_MonoDiffusionRgb(benchmark::State& st) { RunRgbPage(st, 0x1300, 2, 1); }
void BM_DitherRgb(benchmark::State& st) { RunRgbPage(st, 0x0300, 1, 2); }

#if defined(__x86_64__) && defined(__GNUC__)
// The lane loop's chain in AVX2, as the loop runs it: the sum against three
// bounds, the doubled amount chosen by two blends, the working value from
// the sum, and the next sum from the working value and the amount. The part
// of the next sum known beforehand comes from a table, as the loop's
// neighbours come from memory. Each step depends on the one before it and
// nothing else happens, so the time per step is the chain's latency.
[[gnu::target("avx2")]] int32_t LaneChain(int64_t nSteps) {
    alignas(16) static int16_t aRest[256][8];
    uint32_t nSeed = 1;
    for (auto& row : aRest) {
        for (int16_t& n : row) {
            nSeed = nSeed * 1103515245u + 12345u;
            n = static_cast<int16_t>(static_cast<int32_t>((nSeed >> 16) & 255) - 128);
        }
    }
    const __m128i bound1 = _mm_set1_epi16(-800), bound2 = _mm_set1_epi16(1200), bound3 = _mm_set1_epi16(3200);
    const __m128i amount1 = _mm_set1_epi16(1364), amount2 = _mm_set1_epi16(2728), amount3 = _mm_set1_epi16(4092);
    const __m128i valueUp = _mm_setr_epi16(200, 512, 700, 900, 0, 0, 0, 0);
    __m128i sum = _mm_setzero_si128();
    for (int64_t i = 0; i < nSteps; ++i) {
        const __m128i rest = _mm_load_si128(reinterpret_cast<const __m128i*>(aRest[i & 255]));
        const __m128i b1 = _mm_cmpgt_epi16(sum, bound1);
        const __m128i b2 = _mm_cmpgt_epi16(sum, bound2);
        const __m128i b3 = _mm_cmpgt_epi16(sum, bound3);
        const __m128i amount = _mm_blendv_epi8(_mm_and_si128(amount1, b1), _mm_blendv_epi8(amount2, amount3, b3), b2);
        const __m128i work = _mm_add_epi16(valueUp, _mm_srai_epi16(sum, 3));
        sum = _mm_sub_epi16(_mm_add_epi16(rest, _mm_add_epi16(work, work)), amount);
    }
    return _mm_extract_epi16(sum, 0);
}

void BM_LaneChainStep(benchmark::State& st) {
    if (!ProcessorHasAvx2()) {
        st.SkipWithError("no AVX2");
        return;
    }
    constexpr int64_t kSteps = 1 << 22;
    for (auto _ : st) {
        benchmark::DoNotOptimize(LaneChain(kSteps));
    }
    st.SetItemsProcessed(st.iterations() * kSteps);
}
BENCHMARK(BM_LaneChainStep)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_ColourDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourDiffusion1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourDiffusionRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonoDiffusionRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonoDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dither)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
