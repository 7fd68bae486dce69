// Whole-process timing of the filter on an A4 photo-like page, one row per
// bar of the speed goals: colour error diffusion, dither and mono diffusion
// at 600 dpi, colour at 1200 x 1200 dpi (against the 600-dpi figure) and the
// JPEG path of a photo job, beside a stock baseline JPEG encoder (cjpeg,
// quality 75, 2 x 2 chroma sampling) on the same page in the same run as the
// yardstick for the machine. Every job runs with the filter's default thread
// count and with ZTK_THREADS=1, each time right after a run of the
// yardstick. A ratio is taken run by run, between runs next to each other
// in time (the job and the yardstick before it, the threaded run and the
// one-thread run after it, the 1,200-dpi and the 600-dpi job of the same
// round), and the median of those is given: the machine's speed drifts, and
// pairing keeps it out of the ratios. A row gives the wall clock (median)
// and its ratio, the one-thread wall clock, the total processor time (user
// + system) against the one-thread figure, and the peak memory against the
// page raster plus the job memory allowed.
//
//   filter_bench [RUNS]     (default 7)
//
// ZTK_BENCH_KEEP=1 leaves the jobs' files in the temporary folder, for a
// profiler to run the same jobs.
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
#include "base/task_pipeline.h"
#include "photo_page.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPaperWidth = 4760;  // A4 in 600-dpi dots
constexpr int32_t kPaperHeight = 6812;
constexpr double kCpuLimit = 1.15;  // total processor time against one thread
constexpr double kMemoryShare = 1.2;
// The job memory (swath buffers, error lines, tables, capture and band work
// blocks) is well under this at these resolutions; the helper threads'
// buffers count against the same allowance.
constexpr double kJobMemoryMb = 16.0;

struct Scenario {
    const char* pszName;
    const char* pszSettings;  // KEY=VALUE lines after the section line
    double fLimit;            // ratio to the yardstick
    const char* pszLimitOf;   // what the limit is a multiple of
};

constexpr const char* kCjpeg = "cjpeg";
constexpr Scenario kScenarios[] = {
    {"colour diffusion 600 dpi", "Media=Plain\nRResolution=600x600dpi\nHalfTone=Diffusion\n", 6.0, kCjpeg},
    {"dither 600 dpi", "Media=Plain\nRResolution=600x600dpi\nHalfTone=Dither\n", 2.5, kCjpeg},
    {"mono diffusion 600 dpi", "Media=Plain\nRResolution=600x600dpi\nColorOrMono=Mono\n", 2.0, kCjpeg},
    {"colour 1200x1200 dpi", "Media=Plain\nRResolution=1200x1200dpi\nHalfTone=Diffusion\n", 2.5,
     "colour diffusion 600 dpi"},
    {"JPEG path (photo page)", "Media=Glossy\nRResolution=1200x1200dpi\nJpegPrinting=Recommended\n", 1.0, kCjpeg},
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
    double fCpuSeconds = 0;  // user + system
    long nMaxRssKb = 0;
    bool bOk = false;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv with standard output to /dev/null and ZTK_THREADS set to
// pszThreads (left as it is when null).
RunResult Run(const std::vector<std::string>& args, const char* pszThreads) {
    std::fflush(stdout);  // the child must not write our buffered lines again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* pOut = std::freopen("/dev/null", "w", stdout);
        std::FILE* pErr = std::freopen("/dev/null", "w", stderr);
        if (pOut == nullptr || pErr == nullptr) {
            _exit(127);
        }
        if (pszThreads != nullptr) {
            setenv("ZTK_THREADS", pszThreads, 1);
        } else {
            unsetenv("ZTK_THREADS");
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
        result.fCpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        result.nMaxRssKb = usage.ru_maxrss;
        result.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    return result;
}

// The runs of one job: medians of time, the largest peak memory.
struct Runs {
    std::vector<double> aSeconds;
    std::vector<double> aCpu;
    long nMaxRssKb = 0;

    bool Add(const RunResult& run) {
        aSeconds.push_back(run.fSeconds);
        aCpu.push_back(run.fCpuSeconds);
        nMaxRssKb = std::max(nMaxRssKb, run.nMaxRssKb);
        return run.bOk;
    }
    static double Median(std::vector<double> a) {
        std::sort(a.begin(), a.end());
        return a.empty() ? 0.0 : a[a.size() / 2];
    }
    double Seconds() const { return Median(aSeconds); }
    double Cpu() const { return Median(aCpu); }
};

// The page size the filter expects for these settings, as the filter itself
// computes it.
bool PageSize(const fs::path& rcPath, const fs::path& paperPath, ztk::JobInfo& job) {
    ztk::RcInfo* pRcInfo = ztk::GetRcInfo();
    ztk::ResetRcInfo(pRcInfo);
    job = ztk::JobInfo{};
    job.pszPaperInf = paperPath.c_str();
    return ztk::ReadRcFile(rcPath.c_str(), pRcInfo) == 0 && ztk::FillJobInfo(pRcInfo, &job) == 0;
}

struct Job {
    const Scenario* pScenario = nullptr;
    std::vector<std::string> args;
    double fRasterMb = 0;
    Runs yardstick;  // the run before each threaded run
    Runs threaded;
    Runs single;
};

// The median of a[k] / b[k].
double PairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        ratios.push_back(b[k] > 0 ? a[k] / b[k] : 0.0);
    }
    return Runs::Median(ratios);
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
    const std::vector<std::string> yardstickArgs{"cjpeg", "-quality", "75", "-sample", "2x2", "-outfile", "/dev/null",
                                                 yardstickPage.string()};

    // Every job's files first; the pages of these settings are all the size
    // of the yardstick's, but each is made as the filter computes it.
    std::vector<Job> jobs;
    for (const Scenario& scenario : kScenarios) {
        const std::string stem = "job" + std::to_string(jobs.size());
        const fs::path rcPath = folder / (stem + ".rc");
        std::ofstream(rcPath) << "[ZTK5910R]\nPaperType=A4\nColorOrMono=Color\nJpegPrinting=QualityPrior\n"
                              << scenario.pszSettings;
        ztk::JobInfo info;
        if (!PageSize(rcPath, paperPath, info)) {
            std::fprintf(stderr, "filter_bench: settings of '%s' refused\n", scenario.pszName);
            return 1;
        }
        const fs::path pagePath = folder / (stem + ".ppm");
        WritePage(pagePath, info.nPageWidth, info.nPageHeight);
        Job job;
        job.pScenario = &scenario;
        job.args = {ZTK_FILTER_PATH, "-pi", paperPath.string(), "-rc", rcPath.string(), pagePath.string()};
        job.fRasterMb = static_cast<double>(info.nPageWidth) * info.nPageHeight * 3 / 1e6;
        jobs.push_back(std::move(job));
    }

    // Rounds: each job after the yardstick, with its threads and with one.
    Runs yardstick;
    for (int nRound = 0; nRound < nRuns; ++nRound) {
        for (Job& job : jobs) {
            const RunResult base = Run(yardstickArgs, nullptr);
            if (!yardstick.Add(base) || !job.yardstick.Add(base)) {
                std::fprintf(stderr, "filter_bench: cjpeg did not run (install libjpeg-turbo-progs)\n");
                return 1;
            }
            if (!job.threaded.Add(Run(job.args, nullptr)) || !job.single.Add(Run(job.args, "1"))) {
                std::fprintf(stderr, "filter_bench: the filter failed on '%s'\n", job.pScenario->pszName);
                return 1;
            }
        }
    }

    std::printf("yardstick: cjpeg -quality 75 -sample 2x2 on a %dx%d page: %.3f s (median of %zu)\n", kPaperWidth,
                kPaperHeight, yardstick.Seconds(), yardstick.aSeconds.size());
    std::printf("threads: %d (ZTK_THREADS unset: the usable processors, at most %d); %d rounds, ratios run by run\n\n",
                ztk::JobThreadCount(), ztk::kDefaultThreadLimit, nRuns);
    std::printf("%-24s %8s %7s %6s %9s %8s %9s %8s %8s\n", "scenario", "seconds", "ratio", "limit", "1 thread",
                "cpu/1th", "(limit)", "peak MB", "allowed");
    int nOver = 0;
    for (const Job& job : jobs) {
        const Scenario& scenario = *job.pScenario;
        const std::vector<double>* pBase = &job.yardstick.aSeconds;
        for (const Job& other : jobs) {
            if (scenario.pszLimitOf == std::string(other.pScenario->pszName)) {
                pBase = &other.threaded.aSeconds;
            }
        }
        const double fRatio = PairedRatio(job.threaded.aSeconds, *pBase);
        const double fCpuRatio = PairedRatio(job.threaded.aCpu, job.single.aCpu);
        const double fAllowedMb = kMemoryShare * (job.fRasterMb + kJobMemoryMb);
        const double fPeakMb =
            static_cast<double>(std::max(job.threaded.nMaxRssKb, job.single.nMaxRssKb)) * 1024 / 1e6;
        const bool bOver = fRatio > scenario.fLimit || fPeakMb > fAllowedMb || fCpuRatio > kCpuLimit;
        nOver += bOver ? 1 : 0;
        std::printf("%-24s %8.3f %6.2fx %5.1fx %9.3f %7.2fx %8.2fx %8.1f %8.1f%s  (ratio to %s)\n", scenario.pszName,
                    job.threaded.Seconds(), fRatio, scenario.fLimit, job.single.Seconds(), fCpuRatio, kCpuLimit,
                    fPeakMb, fAllowedMb, bOver ? "  OVER" : "", scenario.pszLimitOf);
    }
    const char* pszKeep = std::getenv("ZTK_BENCH_KEEP");
    if (pszKeep != nullptr && std::string(pszKeep) == "1") {
        std::printf("\njobs' files kept in %s\n", folder.c_str());
    } else {
        fs::remove_all(folder);
    }
    return nOver == 0 ? 0 : 2;
}
