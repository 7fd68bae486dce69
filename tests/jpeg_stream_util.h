// Helpers for the end-to-end JPEG tests: run the built filter on a job made
// in a scratch folder, pull the JPEG image of every page out of its G data
// commands, decode it with djpeg and compare it with the page sent.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline void WriteFile(const std::filesystem::path& path, const void* pData, size_t nSize) {
    std::ofstream file(path, std::ios::binary);
    file.write(static_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    WriteFile(path, text.data(), text.size());
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Pages as a stream of binary PPM images.
inline void WritePpm(const std::filesystem::path& path, const std::vector<const Image*>& pages) {
    std::ofstream file(path, std::ios::binary);
    for (const Image* pPage : pages) {
        file << "P6\n" << pPage->nWidth << " " << pPage->nHeight << "\n255\n";
        file.write(reinterpret_cast<const char*>(pPage->pixels.data()), static_cast<std::streamsize>(pPage->pixels.size()));
    }
}

// Reads a binary PPM as djpeg writes it.
inline Image ReadPpm(const Bytes& data) {
    Image image;
    size_t nPos = 0;
    int32_t aFields[3] = {};
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') {
        return image;
    }
    nPos = 2;
    for (int32_t& nField : aFields) {
        while (nPos < data.size() && std::isspace(data[nPos]) != 0) {
            ++nPos;
        }
        while (nPos < data.size() && std::isdigit(data[nPos]) != 0) {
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

// Runs a shell command line; its exit status, or -1.
inline int32_t Run(const std::string& command) {
    const int nStatus = std::system(command.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

inline std::string Quoted(const std::filesystem::path& path) {
    // Built step by step: GCC 12 at -O3 warns falsely on the chained form.
    std::string quoted = "'";
    quoted += path.string();
    quoted += "'";
    return quoted;
}

// A scratch folder for one job, removed afterwards.
class JobFolder {
public:
    JobFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ztk-jpeg-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~JobFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    std::filesystem::path operator/(const char* pszName) const { return m_path / pszName; }

private:
    std::filesystem::path m_path;
};

struct FilterRun {
    int32_t nExit = -1;
    Bytes output;
    std::string errors;
};

// Runs the filter on a job: the settings lines after the section line, a
// paper-information file with one A4 line of the given size, the pages.
inline FilterRun RunFilter(const JobFolder& folder, const std::string& settings, int32_t nPaperWidth,
                           int32_t nPaperHeight, const std::vector<const Image*>& pages) {
    WriteFile(folder / "job.rc", "[ZTK5910R]\nPaperType=A4\n" + settings);
    WriteFile(folder / "paper.inf", "A4:A4 210x297mm\t" + std::to_string(nPaperWidth) + "\t" +
                                        std::to_string(nPaperHeight) + "\n");
    WritePpm(folder / "pages.ppm", pages);
    FilterRun run;
    run.nExit = Run(std::string(ZTK_FILTER_PATH) + " -pi " + Quoted(folder / "paper.inf") + " -rc " +
                    Quoted(folder / "job.rc") + " " + Quoted(folder / "pages.ppm") + " > " +
                    Quoted(folder / "out.bin") + " 2> " + Quoted(folder / "err.txt"));
    run.output = ReadFile(folder / "out.bin");
    const Bytes errors = ReadFile(folder / "err.txt");
    run.errors.assign(errors.begin(), errors.end());
    return run;
}

struct JpegPage {
    Bytes jpeg;                   // the data of the page's G commands
    std::vector<int32_t> aSizes;  // the count of each command
};

// The JPEG data of every page: the G commands that follow a JPEG page
// header (which ends with Y 00 00 and X 00 00), up to the page end
// 47 00 00 FF.
inline std::vector<JpegPage> ExtractJpegPages(const Bytes& stream) {
    static constexpr uint8_t kHeaderEnd[] = {0x59, 0x00, 0x00, 0x58, 0x00, 0x00};
    std::vector<JpegPage> pages;
    auto pSearch = stream.begin();
    for (;;) {
        auto pFound = std::search(pSearch, stream.end(), std::begin(kHeaderEnd), std::end(kHeaderEnd));
        if (pFound == stream.end()) {
            return pages;
        }
        size_t nPos = static_cast<size_t>(pFound - stream.begin()) + sizeof(kHeaderEnd);
        JpegPage page;
        for (;;) {
            if (stream.size() - nPos < 4 || stream[nPos] != 0x47) {
                ADD_FAILURE() << "page " << pages.size() + 1 << ": no G command at " << nPos;
                return pages;
            }
            const size_t nCount = stream[nPos + 1] | static_cast<size_t>(stream[nPos + 2]) << 8;
            if (nCount == 0 && stream[nPos + 3] == 0xFF) {
                nPos += 4;
                break;
            }
            if (stream[nPos + 3] != 0x00 || stream.size() - nPos - 4 < nCount) {
                ADD_FAILURE() << "page " << pages.size() + 1 << ": bad G command at " << nPos;
                return pages;
            }
            page.jpeg.insert(page.jpeg.end(), stream.begin() + static_cast<std::ptrdiff_t>(nPos + 4),
                             stream.begin() + static_cast<std::ptrdiff_t>(nPos + 4 + nCount));
            page.aSizes.push_back(static_cast<int32_t>(nCount));
            nPos += 4 + nCount;
        }
        pages.push_back(std::move(page));
        pSearch = stream.begin() + static_cast<std::ptrdiff_t>(nPos);
    }
}

// Decodes with djpeg, which must neither fail nor warn.
inline Image DecodeJpeg(const JobFolder& folder, const Bytes& jpeg) {
    WriteFile(folder / "page.jpg", jpeg.data(), jpeg.size());
    const int32_t nExit = Run("djpeg -pnm " + Quoted(folder / "page.jpg") + " > " + Quoted(folder / "page.ppm") +
                              " 2> " + Quoted(folder / "djpeg.txt"));
    const Bytes warnings = ReadFile(folder / "djpeg.txt");
    EXPECT_EQ(nExit, 0) << std::string(warnings.begin(), warnings.end());
    EXPECT_TRUE(warnings.empty()) << std::string(warnings.begin(), warnings.end());
    return ReadPpm(ReadFile(folder / "page.ppm"));
}

}  // namespace ztk::e2e
