// Whole-process timing of raster jobs (JpegPrinting=QualityPrior keeps every
// page raster): the filter on an A4 photo-like page,
// file input and output discarded, in each halftone scenario, beside a stock
// baseline JPEG encoder (cjpeg, quality 75, 2 x 2 chroma sampling) on the same
// page as a yardstick for the machine. Each figure is the minimum of several
// runs, reported as a ratio to the yardstick, with the filter's peak memory
// against the page raster plus the job memory it is allowed.
//
//   filter_bench [RUNS]     (default 7)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/records.h"
#include "photo_page.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPaperWidth = 4760;  // A4 in 600-dpi dots
constexpr int32_t kPaperHeight = 6812;

struct Scenario {
    const char* pszName;
    const char* pszSettings;  // KEY=VALUE lines after the section line
    double fLimit;            // ratio to the yardstick (0: reported only)
    const char* pszLimitOf;   // what the limit is a multiple of
};

constexpr Scenario kScenarios[] = {
    {"colour diffusion 600 dpi", "Media=Plain\nRResolution=600x600dpi\nHalfTone=Diffusion\n", 10.0, "cjpeg"},
    {"dither 600 dpi", "Media=Plain\nRResolution=600x600dpi\nHalfTone=Dither\n", 3.0, "cjpeg"},
    {"mono diffusion 600 dpi", "Media=Plain\nRResolution=600x600dpi\nColorOrMono=Mono\n", 2.5, "cjpeg"},
    {"colour 1200x1200 dpi", "Media=Plain\nRResolution=1200x1200dpi\nHalfTone=Diffusion\n", 2.5,
     "colour diffusion 600 dpi"},
};

// The photo-like page as a P6 file.
void WritePage(const fs::path& path, int32_t nWidth, int32_t nHeight) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << nWidth << " " << nHeight << "\n255\n";
    std::vector<uint8_t> line(static_cast<size_t>(nWidth) * 3);
    uint32_t nSeed = 12345;
    for (int32_t y = 0; y < nHeight; ++y) {
        uint8_t* p = line.data();
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            ztkbench::PhotoPixel(x, y, nWidth, nHeight, nSeed, p);
        }
        out.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size()));
    }
}

struct RunResult {
    double fSeconds = 0;
    long nMaxRssKb = 0;
    bool bOk = false;
};

// Runs argv with standard output to /dev/null (or the named file).
RunResult Run(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null") {
    std::fflush(stdout);  // the child must not write our buffered lines again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* pOut = std::freopen(stdoutPath.c_str(), "w", stdout);
        std::FILE* pErr = std::freopen("/dev/null", "w", stderr);
        if (pOut == nullptr || pErr == nullptr) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    RunResult result;
    int nStatus = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &nStatus, 0, &usage) == pid) {
        result.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.nMaxRssKb = usage.ru_maxrss;
        result.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    return result;
}

RunResult MinOf(int nRuns, const std::vector<std::string>& args) {
    RunResult best;
    for (int i = 0; i < nRuns; ++i) {
        const RunResult run = Run(args);
        if (!run.bOk) {
            return run;
        }
        if (i == 0 || run.fSeconds < best.fSeconds) {
            best.fSeconds = run.fSeconds;
        }
        best.nMaxRssKb = std::max(best.nMaxRssKb, run.nMaxRssKb);
        best.bOk = true;
    }
    return best;
}

// The page size the filter expects for these settings, as the filter itself
// computes it.
bool PageSize(const fs::path& rcPath, const fs::path& paperPath, ztk::JobInfo& job) {
    ztk::RcInfo* pRcInfo = ztk::GetRcInfo();
    ztk::ResetRcInfo(pRcInfo);
    job = ztk::JobInfo{};
    job.pszPaperInf = paperPath.c_str();
    return ztk::ReadRcFile(rcPath.c_str(), pRcInfo) == 0 && ztk::FillJobInfo(pRcInfo, &job) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int nRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path folder = fs::temp_directory_path() / "ztk-filter-bench";
    fs::create_directories(folder);
    const fs::path paperPath = folder / "paper.inf";
    std::ofstream(paperPath) << "A4:A4 210x297mm\t" << kPaperWidth << "\t" << kPaperHeight << "\n";

    const fs::path yardstickPage = folder / "yardstick.ppm";
    WritePage(yardstickPage, kPaperWidth, kPaperHeight);
    const RunResult yardstick =
        MinOf(nRuns, {"cjpeg", "-quality", "75", "-sample", "2x2", "-outfile", "/dev/null", yardstickPage.string()});
    if (!yardstick.bOk) {
        std::fprintf(stderr, "filter_bench: cjpeg did not run (install libjpeg-turbo-progs)\n");
        return 1;
    }
    std::printf("yardstick: cjpeg -quality 75 -sample 2x2 on a %dx%d page: %.3f s (min of %d)\n\n", kPaperWidth,
                kPaperHeight, yardstick.fSeconds, nRuns);
    std::printf("%-26s %9s %8s %8s %10s %10s\n", "scenario", "seconds", "ratio", "limit", "peak MB", "allowed MB");

    std::vector<std::pair<std::string, double>> seconds;
    int nOver = 0;
    for (const Scenario& scenario : kScenarios) {
        const fs::path rcPath = folder / "job.rc";
        std::ofstream(rcPath) << "[ZTK5910R]\nPaperType=A4\nColorOrMono=Color\nJpegPrinting=QualityPrior\n"
                              << scenario.pszSettings;
        ztk::JobInfo job;
        if (!PageSize(rcPath, paperPath, job)) {
            std::fprintf(stderr, "filter_bench: settings of '%s' refused\n", scenario.pszName);
            return 1;
        }
        const fs::path pagePath = folder / "page.ppm";
        WritePage(pagePath, job.nPageWidth, job.nPageHeight);
        const RunResult run =
            MinOf(nRuns, {ZTK_FILTER_PATH, "-pi", paperPath.string(), "-rc", rcPath.string(), pagePath.string()});
        if (!run.bOk) {
            std::fprintf(stderr, "filter_bench: the filter failed on '%s'\n", scenario.pszName);
            return 1;
        }
        double fBase = yardstick.fSeconds;
        for (const auto& [name, fValue] : seconds) {
            if (name == scenario.pszLimitOf) {
                fBase = fValue;
            }
        }
        seconds.emplace_back(scenario.pszName, run.fSeconds);
        const double fRatio = run.fSeconds / fBase;
        // The page raster is held whole; the job memory is a few swath
        // buffers and tables, well under 16 MB at these resolutions.
        const double fRasterMb = static_cast<double>(job.nPageWidth) * job.nPageHeight * 3 / 1e6;
        const double fAllowedMb = 1.2 * (fRasterMb + 16.0);
        const double fPeakMb = static_cast<double>(run.nMaxRssKb) * 1024 / 1e6;
        const bool bOver = fRatio > scenario.fLimit || fPeakMb > fAllowedMb;
        nOver += bOver ? 1 : 0;
        std::printf("%-26s %9.3f %7.2fx %7.1fx %10.1f %10.1f%s  (ratio to %s)\n", scenario.pszName, run.fSeconds,
                    fRatio, scenario.fLimit, fPeakMb, fAllowedMb, bOver ? "  OVER" : "", scenario.pszLimitOf);
    }
    fs::remove_all(folder);
    return nOver == 0 ? 0 : 2;
}
