// A whole job in process: arbitrary settings (resolution, medium, halftone,
// colour or mono, mirror and reverse printing, JPEG choice, colour
// adjustments) and a small page of arbitrary pixels, through the band
// pipeline or the JPEG path. The job runs once on one thread and once on
// several; both must end the same way with the same bytes.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/records.h"
#include "driver/job.h"
#include "output/output.h"
#include "settings/registry.h"

namespace {

constexpr std::array<const char*, 6> kResolutions{"150x150dpi",   "300x300dpi",   "600x600dpi",
                                                  "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
constexpr std::array<const char*, 6> kMedia{"Plain", "Inkjet", "QuorvexGlossyR", "QuorvexGlossy", "Glossy",
                                            "Transparencies"};
constexpr std::array<const char*, 3> kJpeg{"Recommended", "QualityPrior", "SpeedPrior"};
constexpr std::array<const char*, 3> kColorMatch{"Natural", "Vivid", "None"};

struct Input {
    const uint8_t* pData;
    size_t nSize;
    size_t nAt = 0;
    uint8_t Next() { return nAt < nSize ? pData[nAt++] : 0; }
};

std::string Scratch(const char* pszName) {
    return "/tmp/ztk-job-fuzz-" + std::to_string(::getpid()) + "-" + pszName;
}

void WriteText(const std::string& path, const std::string& text) {
    if (std::FILE* pFile = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), pFile);
        std::fclose(pFile);
    }
}

struct Outcome {
    int16_t nStatus = 0;
    std::string stream;
};

// One run of the job with the given thread count; the page is pPage.
Outcome RunJobWith(const std::string& rcPath, const std::string& paperPath, const std::string& page,
                   const char* pszThreads) {
    setenv("ZTK_THREADS", pszThreads, 1);
    ztk::ResetRcInfo(ztk::GetRcInfo());
    ztk::JobInfo job{};
    job.pszRcFile = rcPath.c_str();
    job.pszPaperInf = paperPath.c_str();
    Outcome outcome;
    if (ztk::ReadSettings(&job) != 0) {
        return outcome;
    }
    std::FILE* pInput = fmemopen(const_cast<char*>(page.data()), page.size(), "rb");
    char* pStream = nullptr;
    size_t nStream = 0;
    std::FILE* pOutput = open_memstream(&pStream, &nStream);
    if (pInput == nullptr || pOutput == nullptr) {
        std::abort();
    }
    job.pInput = pInput;
    ztk::SetOutputStream(pOutput);
    outcome.nStatus = ztk::RunJob(&job);
    std::fflush(pOutput);
    ztk::SetOutputStream(stdout);
    std::fclose(pOutput);
    std::fclose(pInput);
    outcome.stream.assign(pStream, nStream);
    std::free(pStream);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    Input in{pData, nSize};
    const uint8_t nChoice = in.Next();
    const uint8_t nMore = in.Next();
    std::string settings = "[ZTK5910R]\nPaperType=A6\n";
    settings += std::string("RResolution=") + kResolutions[in.Next() % kResolutions.size()] + "\n";
    settings += std::string("Media=") + kMedia[in.Next() % kMedia.size()] + "\n";
    settings += std::string("JpegPrinting=") + kJpeg[in.Next() % kJpeg.size()] + "\n";
    settings += std::string("ColorMatch=") + kColorMatch[in.Next() % kColorMatch.size()] + "\n";
    settings += std::string("HalfTone=") + ((nChoice & 1) != 0 ? "Dither" : "Diffusion") + "\n";
    settings += std::string("ColorOrMono=") + ((nChoice & 2) != 0 ? "Mono" : "Color") + "\n";
    settings += std::string("MirrorPrint=") + ((nChoice & 4) != 0 ? "True" : "False") + "\n";
    settings += std::string("ReversePrinting=") + ((nChoice & 8) != 0 ? "ON" : "OFF") + "\n";
    settings += std::string("SlowDrying=") + ((nChoice & 16) != 0 ? "ON" : "OFF") + "\n";
    if ((nChoice & 32) != 0) {
        settings += "ColorEnhance=ON\nBrightness=" + std::to_string(static_cast<int8_t>(in.Next())) +
                    "\nContrast=" + std::to_string(static_cast<int8_t>(in.Next())) + "\n";
    }
    // A small paper, in 600-dpi dots: a few groups of lines, a narrow run.
    const int32_t nPaperWidth = 8 + in.Next() % 120;
    const int32_t nPaperHeight = 4 + in.Next() % 60;
    const std::string rcPath = Scratch("job.rc");
    const std::string paperPath = Scratch("paper.inf");
    WriteText(rcPath, settings);
    WriteText(paperPath, "A6:fuzz\t" + std::to_string(nPaperWidth) + "\t" + std::to_string(nPaperHeight) + "\n");

    // The page of exactly the size the job expects, its pixels the rest of
    // the input repeated; white where the input has none, so ink runs start
    // and end inside the line.
    ztk::ResetRcInfo(ztk::GetRcInfo());
    ztk::JobInfo geometry{};
    geometry.pszRcFile = rcPath.c_str();
    geometry.pszPaperInf = paperPath.c_str();
    if (ztk::ReadSettings(&geometry) != 0 || geometry.nPageWidth <= 0 || geometry.nPageHeight <= 0) {
        return 0;
    }
    const size_t nPixels = static_cast<size_t>(geometry.nPageWidth) * static_cast<size_t>(geometry.nPageHeight);
    std::string page = "P6\n" + std::to_string(geometry.nPageWidth) + " " + std::to_string(geometry.nPageHeight) +
                       "\n255\n";
    const size_t nLeft = nSize - in.nAt;
    for (size_t i = 0; i < 3 * nPixels; ++i) {
        const size_t x = (i / 3) % static_cast<size_t>(geometry.nPageWidth);
        const bool bMargin = x < (nMore & 7) || nLeft == 0;
        page.push_back(static_cast<char>(bMargin ? 0xFF : pData[in.nAt + i % nLeft]));
    }
    if ((nMore & 8) != 0) {
        page += page;  // a second page: the state that runs on over the job
    }

    const char* pszThreads = (nMore & 16) != 0 ? "4" : "2";
    const Outcome one = RunJobWith(rcPath, paperPath, page, "1");
    const Outcome several = RunJobWith(rcPath, paperPath, page, pszThreads);
    unlink(rcPath.c_str());
    unlink(paperPath.c_str());
    if (one.nStatus != several.nStatus || one.stream != several.stream) {
        std::fprintf(stderr, "job_fuzz: %s threads differ from one (status %d, %d; %zu, %zu bytes)\n", pszThreads,
                     one.nStatus, several.nStatus, one.stream.size(), several.stream.size());
        std::abort();
    }
    return 0;
}
