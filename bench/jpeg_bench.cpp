// JPEG photo pages: the encoder alone on an A4 page at 600 dpi, and the whole
// filter on an A4 JPEG job timed beside a stock baseline encoder (cjpeg,
// quality 75, 2 x 2 chroma sampling) compressing the same page.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jpeg/jpeg_encoder.h"
#include "photo_page.h"

namespace {

constexpr int32_t kWidth = 4760;  // A4 at 600 dpi
constexpr int32_t kHeight = 6812;

// Photo-like content: smooth gradients with a fine texture, so the encoder
// codes a realistic mix of flat and busy blocks.
std::vector<uint8_t> MakePage() {
    std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t nSeed = 12345;
    uint8_t* p = page.data();
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x, p += 3) {
            ztkbench::PhotoPixel(x, y, kWidth, kHeight, nSeed, p);
        }
    }
    return page;
}

// Built on first use and shared by the encoder benchmark and the page file of the job folder.
const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = MakePage();
    return page;
}

// Busy content: strong noise everywhere, so most coefficients survive
// quantisation and the entropy coder and bit output carry the load.
constexpr int32_t kBusyHeight = 1600;

std::vector<uint8_t> MakeBusyPage() {
    std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kBusyHeight * 3);
    uint32_t nSeed = 54321;
    for (uint8_t& byte : page) {
        nSeed = nSeed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<uint8_t>(nSeed >> 16);
    }
    return page;
}

// Codes the page with the photo job's parameters, MCU row by MCU row.
void EncodePage(benchmark::State& state, const std::vector<uint8_t>& page, int32_t nHeight) {
    // The first component is sampled twice in each direction and the others once, so an MCU covers
    // 16 x 16 pixels. That is why the page is fed 16 lines at a time. Static, so the pointers in
    // params stay valid.
    static constexpr uint8_t kSampling[4] = {2, 1, 1, 1};
    ztk::JpegParams params;
    params.nWidth = kWidth;
    // The field is 16 bits wide, so a page height must not exceed 32,767.
    params.nHeight = static_cast<int16_t>(nHeight);
    params.nComponents = 3;
    params.pHSamp = kSampling;
    params.pVSamp = kSampling;
    params.fQuality = 0.5f;
    params.bColorTransform = 1;
    params.bNoAdobe = 1;
    params.nRestartInterval = -1;
    params.nColorMode = 2;
    const int32_t nLineBytes = kWidth * 3;
    int64_t nCoded = 0;
    for (auto _ : state) {
        // Made and freed in each iteration, so the timing includes the encoder's setup.
        ztk::JpegEncoder* pEncoder = ztk::CreateJpegEncoder(&params);
        // The encoder states the size, and it must hold 16 lines of 14,280 bytes, 228,480 in all,
        // for the copy below to fit.
        std::vector<uint8_t> chunk(static_cast<size_t>(ztk::GetJpegInputSize(pEncoder)));
        for (int32_t nStart = 0; nStart < nHeight; nStart += 16) {
            // The A4 page ends with a row of 12 lines, while the busy page divides into exactly
            // 100 rows of 16.
            const int32_t nLines = std::min(16, nHeight - nStart);
            std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(nStart) * nLineBytes, nLines * nLineBytes,
                        chunk.begin());
            // The same chunk is passed again until the encoder returns a status other than block
            // ready or continue, so its contents must not change within this loop. One chunk may
            // yield several blocks or none.
            for (;;) {
                ztk::JpegResult result = ztk::EncodeJpeg(pEncoder, chunk.data(), nLines * nLineBytes);
                if (result.nStatus == ztk::kJpegBlockReady) {
                    nCoded += result.nByteCount;
                    // Touch the block before it is freed. Each block handed out has to go back
                    // through FreeJpegBlock, or memory would grow with every page.
                    benchmark::DoNotOptimize(result.pBlock[0]);
                    ztk::FreeJpegBlock(result.pBlock);
                } else if (result.nStatus != ztk::kJpegContinue) {
                    break;
                }
            }
        }
        ztk::FreeJpegEncoder(pEncoder);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    // nCoded adds up over all iterations, so the division gives the coded size of one page.
    state.counters["coded_bytes"] = benchmark::Counter(static_cast<double>(nCoded) / static_cast<double>(state.iterations()));
}

void BM_EncodeA4Page(benchmark::State& state) {
    EncodePage(state, Page(), kHeight);
}
BENCHMARK(BM_EncodeA4Page)->Unit(benchmark::kMillisecond);

void BM_EncodeBusyPage(benchmark::State& state) {
    static const std::vector<uint8_t> page = MakeBusyPage();
    EncodePage(state, page, kBusyHeight);
}
BENCHMARK(BM_EncodeBusyPage)->Unit(benchmark::kMillisecond);

// The job files in a scratch folder, made once.
const std::filesystem::path& JobFolder() {
    // The two small files are closed at the end of their statements, and ppm when the lambda
    // returns, so everything is on disk before a process is started on it.
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / "ztk-jpeg-bench";
        std::filesystem::create_directories(path);
        std::ofstream(path / "job.rc") << "[ZTK5910R]\nMedia=Plain\nRResolution=600x600dpi\nColorOrMono=Color\n"
                                          "JpegPrinting=SpeedPrior\nPaperType=A4\n";
        std::ofstream(path / "paper.inf") << "A4:A4 210x297mm\t" << kWidth << "\t" << kHeight << "\n";
        std::ofstream ppm(path / "page.ppm", std::ios::binary);
        ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(Page().data()), static_cast<std::streamsize>(Page().size()));
        return path;
    }();
    return folder;
}

void RunProcess(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        // The command runs through the shell, so the shell's start-up is part of the time in both
        // process benchmarks.
        const int nStatus = std::system(command.c_str());
        // A command that was ended by a signal or returned a non-zero code stops the benchmark
        // with an error, so a failed run is not reported as a fast one.
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void BM_FilterA4JpegJob(benchmark::State& state) {
    const std::filesystem::path& folder = JobFolder();
    RunProcess(state, std::string(ZTK_FILTER_PATH) + " -pi '" + (folder / "paper.inf").string() + "' -rc '" +
                          (folder / "job.rc").string() + "' '" + (folder / "page.ppm").string() +
                          "' > /dev/null 2>&1");
}
// The work happens in a child process, whose processor time is not in this process's own figure,
// so wall-clock time is used. Five iterations are fixed because each one is a whole job.
BENCHMARK(BM_FilterA4JpegJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CjpegA4Page(benchmark::State& state) {
    const std::filesystem::path& folder = JobFolder();
    // Reads the same page.ppm as the filter job, so the two times can be compared directly.
    RunProcess(state, "cjpeg -baseline -quality 75 -sample 2x2 '" + (folder / "page.ppm").string() + "' > /dev/null");
}
BENCHMARK(BM_CjpegA4Page)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
