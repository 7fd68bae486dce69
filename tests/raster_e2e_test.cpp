// Raster jobs through the built filter, read back by the independent stream
// decoder and put back into page order: in every resolution class, with both
// halftone methods, in colour and black only, mirrored and reversed, a white
// page sends no swath, a black rectangle prints where it is and nowhere else,
// a grey ramp gets darker step by step, and colour bars print their inks.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plane_image.h"
#include "preview.h"
#include "process_util.h"
#include "stream_decoder.h"

namespace {

using ztktest::ProcessResult;
using ztktest::ScratchDir;

// The paper of these jobs in 600-dpi dots; the page shrinks with the
// resolution at 150 and 300 dpi.
constexpr int kPaperWidth = 240;
constexpr int kPaperHeight = 160;

struct Resolution {
    const char* pszName;
    int nDivisor;      // page pixels = paper dots / divisor
    int nLineRepeat;   // plane lines per raster line
};

constexpr std::array<Resolution, 6> kResolutions{{
    {"150x150dpi", 4, 1},
    {"300x300dpi", 2, 1},
    {"600x600dpi", 1, 1},
    {"1200x1200dpi", 1, 2},
    {"1200x2400dpi", 1, 4},
    {"1200x6000dpi", 1, 10},
}};

struct Rgb {
    uint8_t r, g, b;
};

class Page {
public:
    Page(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight), m_pixels(size_t(nWidth) * nHeight * 3, 0xFF) {}
    void Fill(int x0, int y0, int x1, int y1, Rgb colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &m_pixels[(size_t(y) * m_nWidth + x) * 3];
                p[0] = colour.r;
                p[1] = colour.g;
                p[2] = colour.b;
            }
        }
    }
    std::string Ppm() const {
        return "P6\n" + std::to_string(m_nWidth) + " " + std::to_string(m_nHeight) + "\n255\n" +
               std::string(m_pixels.begin(), m_pixels.end());
    }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }

private:
    int m_nWidth;
    int m_nHeight;
    std::vector<uint8_t> m_pixels;
};

// Ink of one plane over a rectangle of page pixels, as the share of the dot
// levels it could hold (0 no ink, 1 every dot at full size).
class Planes {
public:
    Planes(const ztk::PlaneImage& image, int nPageWidth, int nPageHeight)
        : m_image(image),
          m_nDotsPerRow(image.nLineBytes * 8 / image.nBitsPerDot),
          m_nDotsPerPixel(nPageWidth > 0 ? m_nDotsPerRow / nPageWidth : 1),
          m_nRowsPerLine(nPageHeight > 0 ? int(image.nRows) / nPageHeight : 1) {}

    int Level(int nPlane, int nDot, int nRow) const {
        const std::vector<uint8_t>& plane = m_image.aPlanes[size_t(nPlane)];
        if (plane.empty() || nRow < 0 || nRow >= int(m_image.nRows) || nDot < 0 || nDot >= m_nDotsPerRow) {
            return 0;
        }
        const int nBit = nDot * m_image.nBitsPerDot;
        const uint8_t byte = plane[size_t(nRow) * m_image.nLineBytes + size_t(nBit / 8)];
        const int nShift = 8 - m_image.nBitsPerDot - nBit % 8;
        return (byte >> nShift) & ((1 << m_image.nBitsPerDot) - 1);
    }

    double Coverage(int nPlane, int x0, int y0, int x1, int y1) const {
        long nSum = 0;
        long nCount = 0;
        for (int row = y0 * m_nRowsPerLine; row < y1 * m_nRowsPerLine; ++row) {
            for (int dot = x0 * m_nDotsPerPixel; dot < x1 * m_nDotsPerPixel; ++dot) {
                nSum += Level(nPlane, dot, row);
                ++nCount;
            }
        }
        const int nFull = (1 << m_image.nBitsPerDot) - 1;
        return nCount == 0 ? 0.0 : double(nSum) / double(nCount * nFull);
    }

    // A rough darkness: black darkens most, and black replaces colour ink in
    // the shadows, so the plain sum of the inks need not rise with it.
    double Darkness(int x0, int y0, int x1, int y1) const {
        return Coverage(ztk::kPlaneBlack, x0, y0, x1, y1) +
               0.3 * (Coverage(ztk::kPlaneCyan, x0, y0, x1, y1) + Coverage(ztk::kPlaneMagenta, x0, y0, x1, y1) +
                      Coverage(ztk::kPlaneYellow, x0, y0, x1, y1));
    }

    // Share of the page pixels that received at least one dot of the plane
    // (the finer classes spread a pixel's ink over several rows and dots).
    double Inked(int nPlane, int x0, int y0, int x1, int y1) const {
        long nInked = 0;
        long nCount = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x, ++nCount) {
                bool bInk = false;
                for (int row = y * m_nRowsPerLine; row < (y + 1) * m_nRowsPerLine && !bInk; ++row) {
                    for (int dot = x * m_nDotsPerPixel; dot < (x + 1) * m_nDotsPerPixel && !bInk; ++dot) {
                        bInk = Level(nPlane, dot, row) != 0;
                    }
                }
                nInked += bInk ? 1 : 0;
            }
        }
        return nCount == 0 ? 0.0 : double(nInked) / double(nCount);
    }

    // Dots of any plane outside the rectangle of page pixels.
    long InkOutside(int x0, int y0, int x1, int y1) const {
        long nDots = 0;
        for (int row = 0; row < int(m_image.nRows); ++row) {
            const int y = row / m_nRowsPerLine;
            for (int dot = 0; dot < m_nDotsPerRow; ++dot) {
                const int x = dot / m_nDotsPerPixel;
                if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                    continue;
                }
                for (int p = 0; p < 4; ++p) {
                    nDots += Level(p, dot, row) != 0 ? 1 : 0;
                }
            }
        }
        return nDots;
    }

private:
    const ztk::PlaneImage& m_image;
    int m_nDotsPerRow;
    int m_nDotsPerPixel;
    int m_nRowsPerLine;
};

struct Job {
    const Resolution* pResolution;
    const char* pszHalftone;
    bool bColor;
    bool bMirror;
    bool bReverse;

    std::string Name() const {
        return std::string(pResolution->pszName) + " " + pszHalftone + (bColor ? " colour" : " mono") +
               (bMirror ? " mirrored" : "") + (bReverse ? " reversed" : "");
    }
};

std::vector<Job> AllJobs() {
    std::vector<Job> jobs;
    for (const Resolution& resolution : kResolutions) {
        // Dither is error diffusion at 1200 dpi and above.
        const bool bDither = resolution.nLineRepeat == 1;
        for (const char* pszHalftone : {"Diffusion", "Dither"}) {
            if (!bDither && std::string(pszHalftone) == "Dither") {
                continue;
            }
            for (bool bColor : {true, false}) {
                for (int nFlip = 0; nFlip < 3; ++nFlip) {
                    jobs.push_back(Job{&resolution, pszHalftone, bColor, nFlip == 1, nFlip == 2});
                }
            }
        }
    }
    return jobs;
}

// Runs the filter on the pages; the decoded job, checked command by command.
ztk::DecodedJob RunJob(const ScratchDir& dir, const Job& job, const std::vector<Page>& pages) {
    ztktest::WriteFile(dir.File("paper.inf"), "A6:test\t" + std::to_string(kPaperWidth) + "\t" +
                                                  std::to_string(kPaperHeight) + "\n");
    ztktest::WriteFile(dir.File("job.rc"), std::string("[ZTK5910R]\nMedia=Plain\nPaperType=A6\nJpegPrinting=QualityPrior\n") +
                                               "RResolution=" + job.pResolution->pszName + "\nHalfTone=" +
                                               job.pszHalftone + "\nColorOrMono=" + (job.bColor ? "Color" : "Mono") +
                                               "\nMirrorPrint=" + (job.bMirror ? "True" : "False") +
                                               "\nReversePrinting=" + (job.bReverse ? "ON" : "OFF") + "\n");
    std::string input;
    for (const Page& page : pages) {
        input += page.Ppm();
    }
    ztktest::WriteFile(dir.File("pages.ppm"), input);
    const ProcessResult result = ztktest::RunProcess(
        {ZTK_FILTER_PATH, "-pi", dir.File("paper.inf"), "-rc", dir.File("job.rc"), dir.File("pages.ppm")}, "", dir);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    ztktest::WriteFile(dir.File("job.ztk"), result.out);
    const std::vector<uint8_t> stream(result.out.begin(), result.out.end());
    ztk::DecodeResult decoded = ztk::DecodeStream(stream);
    EXPECT_FALSE(decoded.error.has_value()) << ztk::FormatError(*decoded.error);
    EXPECT_EQ(decoded.job.aPages.size(), pages.size());
    return decoded.job;
}

ztk::PlaneImage PagePlanes(const ztk::DecodedPage& page, const Job& job, int nPageHeight) {
    ztk::PagePlacement placement;
    // The lines go out mirrored when exactly one of the two flags is set.
    placement.bMirrored = job.bMirror != job.bReverse;
    placement.bReversed = job.bReverse;
    placement.nLines = uint32_t(nPageHeight * job.pResolution->nLineRepeat);
    return ztk::PlacePageRows(page, placement);
}

TEST(RasterE2e, PagesPrintWhereTheirPixelsAre) {
    ScratchDir dir;
    for (const Job& job : AllJobs()) {
        SCOPED_TRACE(job.Name());
        const int nWidth = kPaperWidth / job.pResolution->nDivisor;
        const int nHeight = kPaperHeight / job.pResolution->nDivisor;

        std::vector<Page> pages(4, Page(nWidth, nHeight));
        // Page 2: a black rectangle off the centre.
        const int x0 = nWidth / 5, y0 = nHeight / 4, x1 = nWidth / 2, y1 = nHeight * 3 / 4;
        pages[1].Fill(x0, y0, x1, y1, {0, 0, 0});
        // Page 3: eight grey steps, light to dark, left to right, the last black.
        for (int step = 0; step < 8; ++step) {
            const uint8_t level = uint8_t(224 - step * 32);
            pages[2].Fill(step * nWidth / 8, 0, (step + 1) * nWidth / 8, nHeight, {level, level, level});
        }
        // Page 4: red, green, blue, cyan, magenta, yellow bars.
        constexpr std::array<Rgb, 6> kBars{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}}};
        for (size_t bar = 0; bar < kBars.size(); ++bar) {
            pages[3].Fill(int(bar) * nWidth / 6, 0, int(bar + 1) * nWidth / 6, nHeight, kBars[bar]);
        }

        const ztk::DecodedJob decoded = RunJob(dir, job, pages);
        if (decoded.aPages.size() != pages.size()) {
            continue;
        }
        EXPECT_TRUE(decoded.aPages[0].aSwaths.empty()) << "a white page sends no swath";

        const ztk::PlaneImage rectangle = PagePlanes(decoded.aPages[1], job, nHeight);
        EXPECT_EQ(rectangle.nStrays, 0u);
        EXPECT_EQ(rectangle.nCollisions, 0u);
        const Planes rect(rectangle, nWidth, nHeight);
        EXPECT_EQ(rect.InkOutside(x0, y0, x1, y1), 0) << "ink outside the rectangle";
        // Inside (one pixel in from the edges) the page is dark.
        EXPECT_GT(rect.Inked(ztk::kPlaneBlack, x0 + 1, y0 + 1, x1 - 1, y1 - 1), 0.9);

        const ztk::PlaneImage ramp = PagePlanes(decoded.aPages[2], job, nHeight);
        const Planes steps(ramp, nWidth, nHeight);
        // Black itself prints as black ink alone, so it is held to its own
        // test below rather than to the darkness of the mixes before it.
        double fPrevious = -1;
        for (int step = 0; step < 7; ++step) {
            const double fDarkness = steps.Darkness(step * nWidth / 8 + 1, 1, (step + 1) * nWidth / 8 - 1, nHeight - 1);
            EXPECT_GT(fDarkness, fPrevious) << "grey step " << step;
            fPrevious = fDarkness;
        }
        EXPECT_GT(steps.Inked(ztk::kPlaneBlack, 7 * nWidth / 8 + 1, 1, nWidth - 1, nHeight - 1), 0.9);

        if (!job.bColor) {
            continue;
        }
        const ztk::PlaneImage barImage = PagePlanes(decoded.aPages[3], job, nHeight);
        const Planes bars(barImage, nWidth, nHeight);
        // The inks each bar is made of, as plane indices (cyan 0, magenta 1,
        // yellow 2): each of them is laid down well above any other colour ink.
        constexpr std::array<std::array<int, 2>, 6> kInks{{{1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 1}, {2, 2}}};
        for (size_t bar = 0; bar < kInks.size(); ++bar) {
            const int bx0 = int(bar) * nWidth / 6 + 1, bx1 = int(bar + 1) * nWidth / 6 - 1;
            std::array<double, 3> coverage{};
            for (int p = 0; p < 3; ++p) {
                coverage[size_t(p)] = bars.Coverage(p, bx0, 1, bx1, nHeight - 1);
            }
            double fLeastNeeded = 1e9;
            double fMostOther = 0;
            for (int p = 0; p < 3; ++p) {
                if (p == kInks[bar][0] || p == kInks[bar][1]) {
                    fLeastNeeded = std::min(fLeastNeeded, coverage[size_t(p)]);
                } else {
                    fMostOther = std::max(fMostOther, coverage[size_t(p)]);
                }
            }
            EXPECT_GT(fLeastNeeded, 0.02) << "bar " << bar;
            EXPECT_GT(fLeastNeeded, 1.5 * fMostOther) << "bar " << bar << ": " << coverage[0] << " " << coverage[1]
                                                      << " " << coverage[2];
        }
    }
}

}  // namespace

namespace {

// At 150 dpi on A4 the last part of every page is held back and sent after a
// 't' when the next page starts; the job's end sends the last tail without one.
TEST(RasterE2e, CaptureHoldsEachPageTailAt150Dpi) {
    ScratchDir dir;
    ztktest::WriteFile(dir.File("job.rc"), "[ZTK5910R]\nMedia=Plain\nRResolution=150x150dpi\nPaperType=A4\n");
    // A4 is 4760 x 6812 dots at 600 dpi, so pages of 1190 x 1703 pixels,
    // inked down to their bottom.
    Page page(1190, 1703);
    page.Fill(100, 100, 1090, 1690, {40, 90, 160});
    ztktest::WriteFile(dir.File("pages.ppm"), page.Ppm() + page.Ppm());
    const ProcessResult result =
        ztktest::RunProcess({ZTK_FILTER_PATH, "-pi", std::string(ZTK_SOURCE_DIR) + "/examples/paperinfo.txt", "-rc",
                             dir.File("job.rc"), dir.File("pages.ppm")},
                            "", dir);
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    const std::vector<uint8_t> stream(result.out.begin(), result.out.end());
    const ztk::DecodeResult decoded = ztk::DecodeStream(stream);
    ASSERT_FALSE(decoded.error.has_value()) << ztk::FormatError(*decoded.error);
    const ztk::DecodedJob& job = decoded.job;
    ASSERT_EQ(job.aPages.size(), 2u);
    ASSERT_EQ(job.aTailReleases.size(), 1u);
    const ztk::TailRelease& release = job.aTailReleases[0];
    EXPECT_EQ(release.nPage, 0);
    EXPECT_GT(release.nTailBytes, 0u);
    for (const ztk::DecodedPage& decodedPage : job.aPages) {
        EXPECT_EQ(decodedPage.end, ztk::PageEnd::kHeldFormFeed);
        ASSERT_FALSE(decodedPage.aSwaths.empty());
    }
    // The tail starts within the first page, after some of its swaths went
    // out directly, and carries the rest of them with its form feed.
    const ztk::DecodedPage& first = job.aPages[0];
    EXPECT_GT(release.nOffset, first.aSwaths.front().nOffset);
    EXPECT_LT(release.nOffset, first.aSwaths.back().nOffset);
    EXPECT_LT(release.nOffset, first.nEndOffset);
    // Both pages print the same area with the same amount of ink (their dots
    // differ: the random thresholds run on from page to page).
    const ztk::PlaneImage one = ztk::PlacePageRows(job.aPages[0], {});
    const ztk::PlaneImage two = ztk::PlacePageRows(job.aPages[1], {});
    ASSERT_EQ(one.nRows, two.nRows);
    for (size_t plane = 0; plane < 4; ++plane) {
        long nOne = 0, nTwo = 0;
        for (uint8_t byte : one.aPlanes[plane]) nOne += __builtin_popcount(byte);
        for (uint8_t byte : two.aPlanes[plane]) nTwo += __builtin_popcount(byte);
        EXPECT_NEAR(double(nOne), double(nTwo), 0.02 * double(nOne) + 10) << "plane " << plane;
    }
}

// The part of a preview that holds ink, pixel by pixel.
struct InkCrop {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    std::vector<uint8_t> aRgb;
};

InkCrop CropToInk(const ztk::PreviewImage& image) {
    InkCrop crop;
    for (uint32_t y = 0; y < image.nHeight; ++y) {
        for (uint32_t x = 0; x < image.nWidth; ++x) {
            const uint8_t* p = &image.aRgb[(size_t(y) * image.nWidth + x) * 3];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            crop.x0 = std::min(crop.x0, x);
            crop.y0 = std::min(crop.y0, y);
            crop.x1 = std::max(crop.x1, x + 1);
            crop.y1 = std::max(crop.y1, y + 1);
        }
    }
    for (uint32_t y = crop.y0; y < crop.y1; ++y) {
        const uint8_t* pRow = &image.aRgb[(size_t(y) * image.nWidth + crop.x0) * 3];
        crop.aRgb.insert(crop.aRgb.end(), pRow, pRow + (crop.x1 - crop.x0) * 3);
    }
    return crop;
}

// ztkdecode's preview of one page, written as a PNG and read back; its
// standard output must stay empty unless a listing is asked for.
ztk::PreviewImage DecodePreview(const ScratchDir& dir, std::vector<std::string> options) {
    const std::string sDir = dir.File("preview");
    std::vector<std::string> args = {ZTK_DECODE_PATH, "--preview", sDir, "--dpi", "600"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.File("job.ztk"));
    const ProcessResult result = ztktest::RunProcess(args, "", dir);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_TRUE(result.out.empty());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ztk::PreviewImage image;
    if (png_image_begin_read_from_file(&png, (sDir + "/page-1.png").c_str()) == 0) {
        ADD_FAILURE() << png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.nWidth = png.width;
    image.nHeight = png.height;
    image.aRgb.resize(PNG_IMAGE_SIZE(png));
    EXPECT_NE(png_image_finish_read(&png, nullptr, image.aRgb.data(), 0, nullptr), 0);
    return image;
}

// A page printed in reverse comes out turned by 180 degrees; its preview with
// --reversed shows the sheet turned over: the same picture dot for dot as the
// page printed the normal way (dither, whose dots follow the page's lines,
// makes the same dots either way), the margins exchanged as on the paper.
// --preview writes nothing else unless --listing asks for the listing.
TEST(RasterE2e, ReversedPagesPreviewTheRightWayUp) {
    ScratchDir dir;
    Page page(kPaperWidth, kPaperHeight);
    page.Fill(10, 10, 60, 40, {220, 30, 30});
    page.Fill(150, 100, 230, 150, {30, 30, 200});
    page.Fill(100, 20, 110, 140, {120, 120, 120});
    InkCrop aCrop[2];
    for (bool bReverse : {false, true}) {
        const Job job{&kResolutions[2], "Dither", true, false, bReverse};
        ASSERT_EQ(RunJob(dir, job, {page}).aPages.size(), 1u);
        aCrop[bReverse] = CropToInk(DecodePreview(dir, bReverse ? std::vector<std::string>{"--reversed"}
                                                                : std::vector<std::string>{}));
    }
    const ProcessResult listed =
        ztktest::RunProcess({ZTK_DECODE_PATH, "--listing", "--preview", dir.File("preview"), dir.File("job.ztk")}, "", dir);
    EXPECT_NE(listed.out.find("form feed"), std::string::npos);
    EXPECT_EQ(aCrop[0].x1 - aCrop[0].x0, aCrop[1].x1 - aCrop[1].x0);
    EXPECT_EQ(aCrop[0].y1 - aCrop[0].y0, aCrop[1].y1 - aCrop[1].y0);
    EXPECT_TRUE(aCrop[0].aRgb == aCrop[1].aRgb);
    // The page's top (the red block) stays on top, its top margin now the
    // paper's bottom margin: ink from page pixel (10, 10) on, so the block's
    // middle is 20 rows and 25 columns in, where red dots stand out.
    int nRedDots = 0, nBlueDots = 0;
    const uint32_t nCropWidth = aCrop[1].x1 - aCrop[1].x0;
    for (uint32_t y = 10; y < 30; ++y) {
        for (uint32_t x = 10; x < 40; ++x) {
            const uint8_t* p = &aCrop[1].aRgb[(size_t(y) * nCropWidth + x) * 3];
            nRedDots += p[0] > p[2] + 100 ? 1 : 0;
            nBlueDots += p[2] > p[0] + 100 ? 1 : 0;
        }
    }
    EXPECT_GT(nRedDots, 200);
    EXPECT_EQ(nBlueDots, 0);
    EXPECT_NE(aCrop[0].y0, aCrop[1].y0);
}

}  // namespace
