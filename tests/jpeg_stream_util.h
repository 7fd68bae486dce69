// Helpers for the end-to-end JPEG tests: run the built filter on a job made
// in a scratch folder, pull the JPEG image of every page out of its G data
// commands, decode it with djpeg and compare it with the page sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process_util.h"
#include "stream_decoder.h"

namespace ztk::e2e {

using Bytes = std::vector<uint8_t>;

// An RGB image, three bytes per pixel, lines without padding.
struct Image {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Bytes pixels;

    const uint8_t* At(int32_t x, int32_t y) const {
        return pixels.data() + (static_cast<size_t>(y) * nWidth + x) * 3;
    }
};

// Smooth content that differs along both axes, so that a flip of either
// shows in the comparison: red rises to the right, green downwards, blue
// in waves.
inline Image GradientImage(int32_t nWidth, int32_t nHeight, int32_t nPhase = 0) {
    Image image{nWidth, nHeight, Bytes(static_cast<size_t>(nWidth) * nHeight * 3)};
    uint8_t* p = image.pixels.data();
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            p[0] = static_cast<uint8_t>(nWidth > 1 ? 20 + x * 215 / (nWidth - 1) : 200);
            p[1] = static_cast<uint8_t>(nHeight > 1 ? 230 - y * 200 / (nHeight - 1) : 100);
            const int32_t nWave = (x + 2 * y + nPhase) % 64;
            p[2] = static_cast<uint8_t>(60 + 3 * (nWave < 32 ? nWave : 63 - nWave));
        }
    }
    return image;
}

inline Image Flipped(const Image& image, bool bLines, bool bPixels) {
    Image out{image.nWidth, image.nHeight, Bytes(image.pixels.size())};
    for (int32_t y = 0; y < image.nHeight; ++y) {
        for (int32_t x = 0; x < image.nWidth; ++x) {
            const uint8_t* pSource = image.At(bPixels ? image.nWidth - 1 - x : x, bLines ? image.nHeight - 1 - y : y);
            std::copy_n(pSource, 3, out.pixels.data() + (static_cast<size_t>(y) * image.nWidth + x) * 3);
        }
    }
    return out;
}

// Every pixel as its luminance, on all three channels.
inline Image Greyed(const Image& image) {
    Image out = image;
    for (size_t i = 0; i < out.pixels.size(); i += 3) {
        const int32_t nY = (19595 * out.pixels[i] + 38470 * out.pixels[i + 1] + 7471 * out.pixels[i + 2] + 32768) >> 16;
        out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = static_cast<uint8_t>(nY);
    }
    return out;
}

inline double Psnr(const Image& a, const Image& b) {
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight || a.pixels.size() != b.pixels.size()) {
        return 0.0;
    }
    double fSum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double fDiff = static_cast<double>(a.pixels[i]) - b.pixels[i];
        fSum += fDiff * fDiff;
    }
    if (fSum == 0.0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / fSum);
}

// Pages as a stream of binary PPM images.
inline std::string PpmStream(const std::vector<const Image*>& pages) {
    std::string stream;
    for (const Image* pPage : pages) {
        stream += "P6\n" + std::to_string(pPage->nWidth) + " " + std::to_string(pPage->nHeight) + "\n255\n";
        stream.append(pPage->pixels.begin(), pPage->pixels.end());
    }
    return stream;
}

// Reads a binary PPM as djpeg writes it.
inline Image ReadPpm(std::string_view data) {
    Image image;
    size_t nPos = 0;
    int32_t aFields[3] = {};
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') {
        return image;
    }
    nPos = 2;
    for (int32_t& nField : aFields) {
        while (nPos < data.size() && std::isspace(static_cast<unsigned char>(data[nPos])) != 0) {
            ++nPos;
        }
        while (nPos < data.size() && std::isdigit(static_cast<unsigned char>(data[nPos])) != 0) {
            nField = nField * 10 + (data[nPos++] - '0');
        }
    }
    ++nPos;  // the single blank after the maximum
    const size_t nSize = static_cast<size_t>(aFields[0]) * aFields[1] * 3;
    if (aFields[2] != 255 || data.size() < nPos + nSize) {
        return image;
    }
    image.nWidth = aFields[0];
    image.nHeight = aFields[1];
    image.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(nPos),
                        data.begin() + static_cast<std::ptrdiff_t>(nPos + nSize));
    return image;
}

struct FilterRun {
    int32_t nExit = -1;
    Bytes output;
    std::string errors;
};

// Runs the filter on a job: the settings lines after the section line, a
// paper-information file with one A4 line of the given size, the pages.
inline FilterRun RunFilter(const ztktest::ScratchDir& folder, const std::string& settings, int32_t nPaperWidth,
                           int32_t nPaperHeight, const std::vector<const Image*>& pages) {
    ztktest::WriteFile(folder.File("job.rc"), "[ZTK5910R]\nPaperType=A4\n" + settings);
    ztktest::WriteFile(folder.File("paper.inf"), "A4:A4 210x297mm\t" + std::to_string(nPaperWidth) + "\t" +
                                                     std::to_string(nPaperHeight) + "\n");
    ztktest::WriteFile(folder.File("pages.ppm"), PpmStream(pages));
    const ztktest::ProcessResult result = ztktest::RunProcess(
        {ZTK_FILTER_PATH, "-pi", folder.File("paper.inf"), "-rc", folder.File("job.rc"), folder.File("pages.ppm")},
        "", folder);
    return FilterRun{result.nExitStatus, Bytes(result.out.begin(), result.out.end()), result.err};
}

struct JpegPage {
    Bytes jpeg;                   // the data of the page's G commands
    std::vector<int32_t> aSizes;  // the count of each command
};

// The JPEG data of every page, as the stream decoder reads it out of the G
// commands; the stream must follow every command format.
inline std::vector<JpegPage> ExtractJpegPages(const Bytes& stream) {
    const ztk::DecodeResult result = ztk::DecodeStream(stream);
    EXPECT_FALSE(result.error.has_value()) << ztk::FormatError(*result.error);
    std::vector<JpegPage> pages;
    for (const ztk::DecodedPage& page : result.job.aPages) {
        EXPECT_EQ(page.form, ztk::StreamForm::kJpeg);
        pages.push_back(JpegPage{page.aJpeg, std::vector<int32_t>(page.aJpegChunks.begin(), page.aJpegChunks.end())});
    }
    return pages;
}

// Decodes with djpeg, which must neither fail nor warn.
inline Image DecodeJpeg(const ztktest::ScratchDir& folder, const Bytes& jpeg) {
    ztktest::WriteFile(folder.File("page.jpg"), std::string(jpeg.begin(), jpeg.end()));
    const ztktest::ProcessResult result = ztktest::RunProcess({"djpeg", "-pnm", folder.File("page.jpg")}, "", folder);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    return ReadPpm(result.out);
}

}  // namespace ztk::e2e
