// End-to-end tests of failures during a job: the built filter must tell the
// spooler, through its exit status and a line on standard error, and lose no
// page it could still print. Photo jobs are used where the printed raster
// itself has to be compared, since their pages carry it as a JPEG image.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg_stream_util.h"
#include "process_util.h"

namespace ztk::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr const char* kRasterJob = "Media=Plain\nRResolution=600x600dpi\nColorOrMono=Color\n";
constexpr const char* kPhotoJob = "Media=Plain\nRResolution=600x600dpi\nColorOrMono=Color\nJpegPrinting=SpeedPrior\n";
constexpr int32_t kExitOutputFailed = 13;
constexpr int32_t kExitNoMemory = 14;
constexpr double kMinPsnr = 30.0;
const std::string kReady = "INFO: The printer is ready to print.\n";

bool IsEmptyDir(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return true;
    int n = 0;
    while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    return n == 0;
}

// A job in its own folder: settings, paper information for an A4 page of
// the given size, the input, and a TMPDIR of its own.
class Job {
public:
    Job(const std::string& settings, int32_t nWidth, int32_t nHeight) {
        ztktest::WriteFile(folder_.File("job.rc"), "[ZTK5910R]\nPaperType=A4\n" + settings);
        ztktest::WriteFile(folder_.File("paper.inf"),
                           "A4:A4\t" + std::to_string(nWidth) + "\t" + std::to_string(nHeight) + "\n");
        ::mkdir(Tmpdir().c_str(), 0700);
    }
    std::string Tmpdir() const { return folder_.File("tmp"); }
    std::vector<std::string> Args() const {
        return {ZTK_FILTER_PATH, "-pi", folder_.File("paper.inf"), "-rc", folder_.File("job.rc")};
    }
    ztktest::ProcessResult Run(const std::string& input, int outFd = ztktest::kStdoutToFile,
                               const std::string& tmpdir = "") {
        return Run(Args(), input, outFd, tmpdir);
    }
    ztktest::ProcessResult Run(const std::vector<std::string>& args, const std::string& input, int outFd,
                               const std::string& tmpdir) {
        ztktest::WriteFile(folder_.File("in.ppm"), input);
        return ztktest::RunProcess(args, folder_.File("in.ppm"), folder_,
                                   {"TMPDIR=" + (tmpdir.empty() ? Tmpdir() : tmpdir)}, outFd);
    }
    const ztktest::ScratchDir& Folder() const { return folder_; }

private:
    ztktest::ScratchDir folder_;
};

Image NoiseImage(int32_t nWidth, int32_t nHeight) {
    Image image{nWidth, nHeight, Bytes(static_cast<size_t>(nWidth) * nHeight * 3)};
    std::mt19937 random(7);
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(random());
    return image;
}

// Standard output that cannot be written: a full device, a reader that went
// away, no standard output at all. Whether the failure shows at a flush (a
// small raster page) or in the middle of a page (a photo page larger than the
// stream's buffer), the job stops with its own status and leaves no spool file.
TEST(FailureE2e, OutputThatCannotBeWrittenStopsTheJob) {
    const Image noise = NoiseImage(400, 300);
    const Image small = GradientImage(8, 6);
    const struct {
        const char* pszName;
        std::string settings;
        const Image* pPage;
    } jobs[] = {
        {"raster", std::string(kRasterJob) + "Copies=2\nCollate=OFF\n", &small},
        {"photo", std::string(kPhotoJob) + "Copies=2\nCollate=OFF\n", &noise},
    };
    for (const auto& job : jobs) {
        for (int nError : {ENOSPC, EPIPE, EBADF}) {
            SCOPED_TRACE(std::string(job.pszName) + " " + std::strerror(nError));
            Job run(job.settings, job.pPage->nWidth, job.pPage->nHeight);
            int fds[2] = {-1, -1};
            int outFd = ztktest::kStdoutClosed;
            if (nError == ENOSPC) {
                outFd = ::open("/dev/full", O_WRONLY);
            } else if (nError == EPIPE) {
                ASSERT_EQ(::pipe(fds), 0);
                ::close(fds[0]);
                outFd = fds[1];
            }
            const ztktest::ProcessResult r = run.Run(PpmStream({job.pPage}), outFd);
            if (outFd >= 0) ::close(outFd);
            EXPECT_EQ(r.nSignal, 0);
            EXPECT_EQ(r.nExitStatus, kExitOutputFailed);
            EXPECT_EQ(r.err, std::string("ERROR: Writing printer data failed: ") + std::strerror(nError) + "\n");
            EXPECT_TRUE(IsEmptyDir(run.Tmpdir()));
        }
    }
}

// The page buffer cannot be had under a tight address-space limit: the job
// still ends its output but fails with a status of its own.
TEST(FailureE2e, PageMemoryThatCannotBeHadFailsTheJob) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    }
    Job run(kRasterJob, 4800, 6000);  // 86 MB of raster per page
    std::vector<std::string> args{"/bin/sh", "-c", "ulimit -v 60000 && exec \"$0\" \"$@\""};
    const std::vector<std::string> filter = run.Args();
    args.insert(args.end(), filter.begin(), filter.end());
    const ztktest::ProcessResult r = run.Run(args, "P6 4800 6000 255\n", ztktest::kStdoutToFile, "");
    EXPECT_EQ(r.nExitStatus, kExitNoMemory);
    EXPECT_EQ(r.err, "ERROR: Insufficient memory!\n");
    const ztk::DecodeResult decoded =
        ztk::DecodeStream({reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()});
    EXPECT_FALSE(decoded.error.has_value()) << ztk::FormatError(*decoded.error);
    EXPECT_EQ(decoded.job.aPages.size(), 1u);
    ASSERT_GE(r.out.size(), 4098u);
    EXPECT_EQ(r.out.substr(r.out.size() - 4098), "\x1B\x40" + std::string(4096, '\0'));
}

// Without a spool file every uncollated copy is printed from the page held in
// memory, and the job goes on with the next page.
TEST(FailureE2e, UnusableTmpdirStillPrintsEveryCopy) {
    const Image first = GradientImage(48, 33, 0);
    const Image second = Flipped(GradientImage(48, 33, 17), true, true);
    Job run(std::string(kPhotoJob) + "Copies=3\nCollate=OFF\n", 48, 33);
    const ztktest::ProcessResult r =
        run.Run(PpmStream({&first, &second}), ztktest::kStdoutToFile, run.Tmpdir() + "/missing");
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.err, "ERROR: Unable to create a temporay file\nERROR: Unable to create a temporay file\n" + kReady);
    const std::vector<JpegPage> sheets = ExtractJpegPages(Bytes(r.out.begin(), r.out.end()));
    ASSERT_EQ(sheets.size(), 6u);
    for (size_t i : {1u, 2u}) EXPECT_EQ(sheets[i].jpeg, sheets[0].jpeg) << "sheet " << i + 1;
    for (size_t i : {4u, 5u}) EXPECT_EQ(sheets[i].jpeg, sheets[3].jpeg) << "sheet " << i + 1;
    EXPECT_GE(Psnr(DecodeJpeg(run.Folder(), sheets[0].jpeg), first), kMinPsnr);
    EXPECT_GE(Psnr(DecodeJpeg(run.Folder(), sheets[3].jpeg), second), kMinPsnr);
}

// A last page whose raster ends early is printed, white where raster is
// missing, and the spooler is told how much was missing.
TEST(FailureE2e, ShortLastPageIsPrintedWhiteWhereRasterIsMissing) {
    const Image first = GradientImage(48, 40, 0);
    const Image second = GradientImage(48, 40, 9);
    Job run(kPhotoJob, 48, 40);
    const size_t nMissing = 48 * 3 * 16 + 7;  // the last 16 lines and 7 bytes more
    std::string input = PpmStream({&first, &second});
    input.resize(input.size() - nMissing);
    const ztktest::ProcessResult r = run.Run(input);
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.err, "WARNING: Page 2: " + std::to_string(nMissing) + " bytes of raster missing, printed as white\n" +
                         kReady);
    const std::vector<JpegPage> sheets = ExtractJpegPages(Bytes(r.out.begin(), r.out.end()));
    ASSERT_EQ(sheets.size(), 2u);
    const Image printed = DecodeJpeg(run.Folder(), sheets[1].jpeg);
    ASSERT_EQ(printed.nHeight, 40);
    // The lines that arrived are the page's; the last 8 are white.
    auto rows = [](const Image& image, int32_t nFrom, int32_t nTo) {
        Image part{image.nWidth, nTo - nFrom, {}};
        part.pixels.assign(image.At(0, nFrom), image.At(0, nTo));
        return part;
    };
    EXPECT_GE(Psnr(rows(printed, 0, 16), rows(second, 0, 16)), kMinPsnr);
    const Image tail = rows(printed, 32, 40);
    for (uint8_t b : tail.pixels) ASSERT_GE(b, 245);
}

}  // namespace
}  // namespace ztk::e2e
