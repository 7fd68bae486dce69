// Photo jobs end to end: the built filter runs on a job, every page's JPEG
// image is taken out of its G commands and decoded by djpeg, and must show
// the page that was sent, in the line and pixel order the printer expects.
#include <gtest/gtest.h>

#include "jpeg_stream_util.h"

namespace ztk::e2e {
namespace {

// Jobs that are sent as JPEG.
constexpr const char* kGlossyColour =
    "Media=QuorvexGlossyR\nRResolution=1200x1200dpi\nColorOrMono=Color\nJpegPrinting=Recommended\n";
constexpr const char* kGlossyMono = "Media=Glossy\nRResolution=1200x1200dpi\nColorOrMono=Mono\nJpegPrinting=Recommended\n";
constexpr const char* kPlainSpeed = "Media=Plain\nRResolution=600x600dpi\nColorOrMono=Color\nJpegPrinting=SpeedPrior\n";

// Smooth pages lose little at quality 0.5 with 2 x 2 chroma sampling.
constexpr double kMinPsnr = 30.0;

// Runs the job and returns the decoded image of each page.
std::vector<Image> PrintAndDecode(const ztktest::ScratchDir& folder, const std::string& settings,
                                  const std::vector<const Image*>& pages) {
    const FilterRun run = RunFilter(folder, settings, pages.front()->nWidth, pages.front()->nHeight, pages);
    EXPECT_EQ(run.nExit, 0) << run.errors;
    const std::vector<JpegPage> jpegPages = ExtractJpegPages(run.output);
    EXPECT_EQ(jpegPages.size(), pages.size());
    std::vector<Image> decoded;
    for (const JpegPage& page : jpegPages) {
        EXPECT_FALSE(page.aSizes.empty());
        for (int32_t nSize : page.aSizes) {
            EXPECT_LE(nSize, 1024);  // one output block per command
        }
        decoded.push_back(DecodeJpeg(folder, page.jpeg));
    }
    return decoded;
}

TEST(JpegJob, ColourPagesAtOddSizes) {
    struct Size {
        int32_t nWidth;
        int32_t nHeight;
    };
    for (const Size size : {Size{1, 1}, Size{17, 15}, Size{20, 1001}}) {
        ztktest::ScratchDir folder;
        const Image page = GradientImage(size.nWidth, size.nHeight);
        const std::vector<Image> decoded = PrintAndDecode(folder, kGlossyColour, {&page});
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].nWidth, size.nWidth);
        EXPECT_EQ(decoded[0].nHeight, size.nHeight);
        EXPECT_GE(Psnr(decoded[0], page), kMinPsnr) << size.nWidth << "x" << size.nHeight;
    }
}

TEST(JpegJob, MonoPagesOnCoatedMediaAreGrey) {
    ztktest::ScratchDir folder;
    const Image page = GradientImage(33, 40);
    const std::vector<Image> decoded = PrintAndDecode(folder, kGlossyMono, {&page});
    ASSERT_EQ(decoded.size(), 1u);
    const Bytes& pixels = decoded[0].pixels;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        ASSERT_TRUE(pixels[i] == pixels[i + 1] && pixels[i] == pixels[i + 2]) << "pixel " << i / 3;
    }
    EXPECT_GE(Psnr(decoded[0], Greyed(page)), kMinPsnr);
}

TEST(JpegJob, A4PageAt600Dpi) {
    ztktest::ScratchDir folder;
    const Image page = GradientImage(4760, 6812);
    const std::vector<Image> decoded = PrintAndDecode(folder, kPlainSpeed, {&page});
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].nWidth, 4760);
    EXPECT_EQ(decoded[0].nHeight, 6812);
    EXPECT_GE(Psnr(decoded[0], page), kMinPsnr);
}

// Reverse printing sends the page bottom line first; the pixels of a line
// are reversed when exactly one of mirror and reverse printing is on.
TEST(JpegJob, ReverseAndMirrorPrintingOrder) {
    struct Case {
        const char* pszSettings;
        bool bFlipLines;
        bool bFlipPixels;
    };
    const Case aCases[] = {
        {"ReversePrinting=OFF\nMirrorPrint=True\n", false, true},
        {"ReversePrinting=ON\nMirrorPrint=False\n", true, true},
        {"ReversePrinting=ON\nMirrorPrint=True\n", true, false},
    };
    const Image page = GradientImage(40, 37);  // the last chunk holds 5 lines
    for (const Case& c : aCases) {
        ztktest::ScratchDir folder;
        const std::vector<Image> decoded = PrintAndDecode(folder, std::string(kGlossyColour) + c.pszSettings, {&page});
        ASSERT_EQ(decoded.size(), 1u);
        const double fExpected = Psnr(decoded[0], Flipped(page, c.bFlipLines, c.bFlipPixels));
        EXPECT_GE(fExpected, kMinPsnr) << c.pszSettings;
        // Any other order would be far off.
        for (int32_t nOther = 0; nOther < 4; ++nOther) {
            const bool bLines = (nOther & 1) != 0;
            const bool bPixels = (nOther & 2) != 0;
            if (bLines != c.bFlipLines || bPixels != c.bFlipPixels) {
                EXPECT_LT(Psnr(decoded[0], Flipped(page, bLines, bPixels)), fExpected - 10.0) << c.pszSettings;
            }
        }
    }
}

TEST(JpegJob, EveryPageIsItsOwnImage) {
    ztktest::ScratchDir folder;
    const Image first = GradientImage(48, 33, 0);
    const Image second = Flipped(GradientImage(48, 33, 17), true, true);
    const std::vector<Image> decoded = PrintAndDecode(folder, kPlainSpeed, {&first, &second});
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_GE(Psnr(decoded[0], first), kMinPsnr);
    EXPECT_GE(Psnr(decoded[1], second), kMinPsnr);
    EXPECT_LT(Psnr(decoded[1], first), kMinPsnr - 10.0);
}

}  // namespace
}  // namespace ztk::e2e
