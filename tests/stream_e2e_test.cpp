// Whole job streams of the built filter, pinned by hash: every resolution
// class, both halftone methods, colour and mono, mirrored and reversed, and
// photo pages sent as JPEG. Each job has two pages, so the state that runs on
// over the job (noise position, capture, page commands) is pinned too. The
// stream must not depend on how many threads the filter runs (ZTK_THREADS):
// every job is run with one thread, which is the pinned stream, and with
// several, which must give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

using ztktest::ProcessResult;
using ztktest::ScratchDir;

// The paper in 600-dpi dots: pages of 600 x 203 pixels at 600 dpi and in the
// 1200-dpi classes, 300 x 101 at 300 dpi, 150 x 50 at 150 dpi. 203 lines
// leave a last group shorter than the others; 600 pixels are more than one
// run of converted pixels.
constexpr int kPaperWidth = 600;
constexpr int kPaperHeight = 203;

// Photo-like content inside a white margin (so the ink run starts past
// column 0 and the first lines are white), with a white hole, a black block,
// a neutral grey ramp and saturated bars, varied by page.
std::string PageContent(int nWidth, int nHeight, int nPage) {
    uint32_t nSeed = 2024u + static_cast<uint32_t>(nPage);
    return ztktest::MakePpm(nWidth, nHeight, [&](int x, int y) {
        nSeed = nSeed * 1103515245u + 12345u;
        const int nNoise = static_cast<int>((nSeed >> 16) & 15) - 8;
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        struct Rgb {
            uint8_t r, g, b;
        };
        const int xl = nWidth / 16, yt = nHeight / 12;
        if (x < xl || y < yt || x >= nWidth - 3 - nPage) {
            return Rgb{255, 255, 255};
        }
        if (x > nWidth / 2 && x < nWidth / 2 + 20 && y > nHeight / 2 && y < nHeight / 2 + 9) {
            return Rgb{255, 255, 255};
        }
        if (x < xl + 12 && y < yt + 12) {
            return Rgb{0, 0, 0};
        }
        if (y > nHeight - nHeight / 6) {
            const uint8_t v = clamp(x * 255 / nWidth);
            return Rgb{v, v, v};
        }
        if (x > nWidth - nWidth / 8) {
            static constexpr Rgb kBars[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                             {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
            return kBars[(y / 8 + nPage) % 6];
        }
        const int nWave = (x / 3 + y / 5 + 17 * nPage) % 128;
        return Rgb{clamp(x * 255 / nWidth + nNoise), clamp(255 - y * 255 / nHeight + nNoise),
                   clamp(64 + (nWave < 64 ? nWave : 127 - nWave) * 2 + nNoise)};
    });
}

struct StreamCase {
    const char* pszName;
    const char* pszSettings;  // KEY=VALUE lines
    int nDivisor;             // page pixels = paper dots / divisor
    uint64_t nHash;           // FNV-1a of the whole stream
};

constexpr const char* kRaster = "Media=Plain\nJpegPrinting=QualityPrior\nColorOrMono=Color\n";

const StreamCase kCases[] = {
    {"diffusion 600 colour", "RResolution=600x600dpi\n", 1, 0x7a452f3ea30f2d25},
    {"diffusion 600 colour vivid", "RResolution=600x600dpi\nColorMatch=Vivid\n", 1, 0xf0807fc3af87b925},
    {"diffusion 600 colour adjusted", "RResolution=600x600dpi\nColorEnhance=ON\nBrightness=20\nRedKey=-10\n", 1,
     0xae0596c98e917e},
    {"diffusion 600 mono", "RResolution=600x600dpi\nColorOrMono=Mono\n", 1, 0x23e899ff00555b41},
    {"diffusion 600 mono glossy", "RResolution=600x600dpi\nColorOrMono=Mono\nMedia=Glossy\n", 1, 0xea80ad2d49784e82},
    {"diffusion 300 colour", "RResolution=300x300dpi\n", 2, 0xdda30a3aa436f6ac},
    {"diffusion 150 colour", "RResolution=150x150dpi\n", 4, 0x33798c44155add14},
    {"dither 600 colour", "RResolution=600x600dpi\nHalfTone=Dither\n", 1, 0x382aca4009ff7219},
    {"dither 600 mono", "RResolution=600x600dpi\nHalfTone=Dither\nColorOrMono=Mono\n", 1, 0xb924827d83e54a52},
    {"dither 300 colour", "RResolution=300x300dpi\nHalfTone=Dither\n", 2, 0x64544b54459b62c1},
    {"dither 150 colour", "RResolution=150x150dpi\nHalfTone=Dither\n", 4, 0xc8eb90168edffdf7},
    {"1200x1200 colour", "RResolution=1200x1200dpi\n", 1, 0xb18511bbd30d4621},
    {"1200x1200 mono", "RResolution=1200x1200dpi\nColorOrMono=Mono\n", 1, 0xd4845ff7b67a2aec},
    {"1200x2400 colour", "RResolution=1200x2400dpi\n", 1, 0x3df439fc0df79741},
    {"1200x6000 colour", "RResolution=1200x6000dpi\n", 1, 0x9eb786758abcf902},
    {"diffusion 600 mirrored", "RResolution=600x600dpi\nMirrorPrint=True\n", 1, 0x993184dc47502526},
    {"diffusion 600 reversed", "RResolution=600x600dpi\nReversePrinting=ON\n", 1, 0xbd99d5377b08adbb},
    {"dither 600 mirrored reversed", "RResolution=600x600dpi\nHalfTone=Dither\nMirrorPrint=True\nReversePrinting=ON\n",
     1, 0xc0ecc83c4e54d191},
    {"1200x1200 reversed", "RResolution=1200x1200dpi\nReversePrinting=ON\n", 1, 0x9e540eade715798f},
    {"diffusion 600 copies", "RResolution=600x600dpi\nCopies=2\nCollate=OFF\n", 1, 0x135bbe1061bb1f0e},
    {"photo 600 colour", "RResolution=600x600dpi\nJpegPrinting=SpeedPrior\n", 1, 0x9584d6f8774a5495},
    {"photo 1200 mono glossy", "RResolution=1200x1200dpi\nJpegPrinting=SpeedPrior\nMedia=Glossy\nColorOrMono=Mono\n",
     1, 0xef5bab8f08f47067},
    {"photo 600 reversed", "RResolution=600x600dpi\nJpegPrinting=SpeedPrior\nReversePrinting=ON\n", 1,
     0x56fbe6809e3001fe},
    {"photo 600 mirrored", "RResolution=600x600dpi\nJpegPrinting=SpeedPrior\nMirrorPrint=True\n", 1,
     0xf9f1becc2e35aec0},
};

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) {
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return h;
}

ProcessResult RunCase(const ScratchDir& dir, const StreamCase& c, const std::string& threads) {
    ztktest::WriteFile(dir.File("paper.inf"), "A6:test\t" + std::to_string(kPaperWidth) + "\t" +
                                                  std::to_string(kPaperHeight) + "\n");
    // Later lines of a key override earlier ones.
    ztktest::WriteFile(dir.File("job.rc"), std::string("[ZTK5910R]\nPaperType=A6\n") + kRaster + c.pszSettings);
    const int nWidth = kPaperWidth / c.nDivisor, nHeight = kPaperHeight / c.nDivisor;
    ztktest::WriteFile(dir.File("pages.ppm"), PageContent(nWidth, nHeight, 0) + PageContent(nWidth, nHeight, 1));
    return ztktest::RunProcess(
        {ZTK_FILTER_PATH, "-pi", dir.File("paper.inf"), "-rc", dir.File("job.rc"), dir.File("pages.ppm")}, "", dir,
        {"ZTK_THREADS=" + threads});
}

TEST(StreamE2e, EveryJobIsItsPinnedStreamWhateverTheThreadCount) {
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ScratchDir dir;
        const ProcessResult one = RunCase(dir, c, "1");
        ASSERT_EQ(one.nExitStatus, 0) << one.err;
        EXPECT_EQ(Fnv1a(one.out), c.nHash) << std::hex << "0x" << Fnv1a(one.out);
        for (const char* pszThreads : {"2", "4"}) {
            const ProcessResult several = RunCase(dir, c, pszThreads);
            EXPECT_EQ(several.nExitStatus, 0) << several.err;
            EXPECT_TRUE(several.out == one.out) << pszThreads << " threads";
        }
    }
}

}  // namespace
