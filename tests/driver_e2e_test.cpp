// End-to-end tests of the job driver: the built filter run as a process with
// real files, pipes and signals.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"
#include "stream_decoder.h"

namespace ztktest {
namespace {

// Runs the built filter as a child process on tiny generated jobs and checks its exit status, its
// standard error and the printer stream it writes. The fixture puts paper information and settings
// into a scratch folder before each test, and a test that needs others rewrites those files before
// its run. Streams are compared byte for byte at their ends, or decoded to count the pages. The
// last test starts the process itself and feeds it through a pipe, because it has to send a signal
// during a page.
const std::string kFilter = ZTK_FILTER_PATH;

// The filter's output read back by the independent stream decoder.
ztk::DecodedJob Decode(const std::string& out) {
    ztk::DecodeResult result =
        ztk::DecodeStream({reinterpret_cast<const uint8_t*>(out.data()), out.size()});
    // The message is evaluated only when the expectation fails, so the error is dereferenced only
    // when there is one.
    EXPECT_FALSE(result.error.has_value()) << ztk::FormatError(*result.error);
    return result.job;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like one without files; SetUp
    // therefore creates tmp_ before a test lists it.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// A job of small plain pages: A4 is 8 x 6 dots in this paper information.
class DriverE2eTest : public testing::Test {
protected:
    void SetUp() override {
        // A4 stands second and differs in size from Letter, so its row has to be found by name.
        // The fields are separated by tabs.
        WriteFile(dir_.File("paper.inf"), "Letter:x\t16\t16\nA4:x\t8\t6\n");
        WriteSettings({});
        tmp_ = dir_.File("tmp");
        mkdir(tmp_.c_str(), 0700);
    }
    void WriteSettings(const std::vector<std::string>& extra) {
        std::vector<std::string> lines{"Media=Plain", "RResolution=600x600dpi", "PaperType=A4",
                                       "ColorOrMono=Color"};
        // Extra lines follow the base ones, so a key may occur twice, as RResolution does in the
        // paper width test. The list is built afresh, so extras from an earlier call are not kept.
        lines.insert(lines.end(), extra.begin(), extra.end());
        WriteFile(dir_.File("job.rc"), MakeSettings(lines));
    }
    std::vector<std::string> Args() const {
        return {kFilter, "-pi", dir_.File("paper.inf"), "-rc", dir_.File("job.rc")};
    }
    ProcessResult RunWithInput(const std::string& input) {
        WriteFile(dir_.File("in.ppm"), input);
        // The arguments name no input file, so the pages arrive on standard input. TMPDIR points
        // to the private folder, where a leftover spool file can be seen.
        return RunProcess(Args(), dir_.File("in.ppm"), dir_, {"TMPDIR=" + tmp_});
    }
    static std::string Page(uint8_t shade) {
        // The shade tells pages apart. The other two samples reach at most 7 x 30 = 210 and 5 x 40
        // = 200, so they fit a byte without wrapping.
        return MakePpm(8, 6, [shade](int x, int y) {
            return std::tuple{shade, static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 40)};
        });
    }

    ScratchDir dir_;
    std::string tmp_;
};

TEST_F(DriverE2eTest, EmptyInputFindsNoPages) {
    ProcessResult r = RunWithInput("");
    EXPECT_EQ(r.nExitStatus, 1);
    EXPECT_EQ(r.err, "ERROR: No pages found!\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(DriverE2eTest, CommandLineMistakesAreReportedBeforeAnythingIsRead) {
    // Status 2 stands for wrong arguments, 1 for a file that cannot be opened. The two cases with
    // b.ppm fix the order: a first input that cannot be opened is reported before the surplus
    // second one, which is refused only once /dev/null has opened.
    const struct {
        std::vector<std::string> args;
        int nStatus;
        std::string err;
    } cases[] = {
        {{"-rc", dir_.File("job.rc")}, 2, "Error: invalid option !!\n"},
        {{"-pi", dir_.File("paper.inf"), "-rc", dir_.File("job.rc"), "a.ppm", "b.ppm"}, 1,
         "Error: a.ppm :cannot open file !!\n"},
        {{"-pi", dir_.File("paper.inf"), "-rc", dir_.File("job.rc"), "/dev/null", "b.ppm"}, 2,
         "Error: b.ppm :invalid option !!\n"},
        {{"-pi", dir_.File("paper.inf"), "-rc", dir_.File("missing.rc")}, 1,
         "Error: " + dir_.File("missing.rc") + " :cannot open file !!\n"},
        {{"-pi", dir_.File("missing.inf"), "-rc", dir_.File("job.rc")}, 1,
         "Error: " + dir_.File("missing.inf") + " :cannot open file !!\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{kFilter};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(args, "", dir_);
        EXPECT_EQ(r.nExitStatus, c.nStatus) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(DriverE2eTest, HelpAndVersionAreAnsweredWithoutAJob) {
    const std::string kUsage = "Usage: ztkfilter -pi paper-information-file -rc settings-file [input-file]\n";
    ProcessResult help = RunProcess({kFilter, "--help"}, "", dir_);
    EXPECT_EQ(help.nExitStatus, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    // Also among the other arguments, where the input file would stand.
    ProcessResult shortHelp = RunProcess({kFilter, "-pi", dir_.File("paper.inf"), "-h"}, "", dir_);
    EXPECT_EQ(shortHelp.nExitStatus, 0);
    EXPECT_EQ(shortHelp.out, help.out);

    ProcessResult version = RunProcess({kFilter, "--version"}, "", dir_);
    EXPECT_EQ(version.nExitStatus, 0);
    // regex_match must cover the whole output, so text before the name or after the newline fails
    // the test.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("ztkfilter [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    ProcessResult none = RunProcess({kFilter}, "", dir_);
    EXPECT_EQ(none.nExitStatus, 2);
    // Without arguments the usage goes to standard error, keeping standard output, which carries
    // printer data, empty.
    EXPECT_EQ(none.err, "Error: invalid option !!\n" + kUsage);
    EXPECT_EQ(none.out, "");

    // After -pi the word is the paper-information path.
    ProcessResult path = RunProcess({kFilter, "-pi", "--help", "-rc", dir_.File("job.rc")}, "", dir_);
    EXPECT_EQ(path.nExitStatus, 1);
    EXPECT_EQ(path.err, "Error: --help :cannot open file !!\n");
}

TEST_F(DriverE2eTest, SettingsAndPaperFailuresBecomeTheExitStatus) {
    // In turn: a setting ahead of the printer name line, spaces where tabs belong, and a paper
    // name that merely begins with A4.
    const struct {
        std::string settings;
        std::string paper;
        int nStatus;
        std::string err;
    } cases[] = {
        {"Media=Plain\n[ZTK5910R]\n", "A4:x\t8\t6\n", 5, "Error: invalid printer name at rc-file !!\n"},
        {"[ZTK5910R]\nPaperType=A4\n", "A4:x 8 6\n", 6, "Error: A4 :invalid format found in paperinf !!\n"},
        {"[ZTK5910R]\nPaperType=A4\n", "A4_B:x\t8\t6\n", 7, "Error: A4: paper info not found in paperinf !!\n"},
    };
    for (const auto& c : cases) {
        // Written directly, since WriteSettings would add its own base lines.
        WriteFile(dir_.File("job.rc"), c.settings);
        WriteFile(dir_.File("paper.inf"), c.paper);
        ProcessResult r = RunWithInput(Page(1));
        EXPECT_EQ(r.nExitStatus, c.nStatus) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A paper whose plane rows would not fit the mode's is refused before the
// printer is sent anything; the limit depends on the bits per dot.
TEST_F(DriverE2eTest, PaperWiderThanThePlaneRowsIsRefused) {
    // At two bits per dot, 6300 dots take 1,575 bytes, rounded up to 1,576, while 6170 dots take
    // 1,542.5, rounded up to exactly the limit of 1,544. One bit per dot halves the need, so 6300
    // dots fit again.
    const struct {
        std::vector<std::string> settings;
        int nWidth;
        int nStatus;
    } cases[] = {
        {{}, 6300, 6},                        // two bits per dot: 1,576 of 1,544 bytes
        {{}, 6170, 0},                        // 1,544 bytes
        {{"HalfTone=Dither"}, 6300, 0},       // one bit per dot
        {{"RResolution=1200x2400dpi"}, 6200, 6},
    };
    for (const auto& c : cases) {
        WriteSettings(c.settings);
        WriteFile(dir_.File("paper.inf"), "A4:x\t" + std::to_string(c.nWidth) + "\t4\n");
        ProcessResult r = RunWithInput(MakePpm(c.nWidth, 4, [](int, int) { return std::tuple{255, 255, 255}; }));
        EXPECT_EQ(r.nExitStatus, c.nStatus) << c.nWidth;
        if (c.nStatus == 6) {
            EXPECT_EQ(r.err, "Error: A4 :invalid format found in paperinf !!\n");
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out, "");
        }
    }
}

TEST_F(DriverE2eTest, TwoPagesPrintAndEndTheJob) {
    ProcessResult r = RunWithInput(Page(1) + Page(2));
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.err, "INFO: The printer is ready to print.\n");
    // Job start, then one page header per sheet, then the end of job.
    EXPECT_EQ(r.out.substr(0, 4096), std::string(4096, '\0'));
    // Must stop the test here: with shorter output the unsigned subtraction below would wrap and
    // substr would throw. 4098 is the two command bytes plus 4096 zeros.
    ASSERT_GE(r.out.size(), 4098u);
    EXPECT_EQ(r.out.substr(r.out.size() - 4098), "\x1B\x40" + std::string(4096, '\0'));
    ztk::DecodedJob job = Decode(r.out);
    EXPECT_TRUE(job.bLeadingZeroBlocks);
    ASSERT_EQ(job.aPages.size(), 2u);
    for (const ztk::DecodedPage& page : job.aPages) {
        EXPECT_EQ(page.form, ztk::StreamForm::kRaster);
        EXPECT_EQ(page.end, ztk::PageEnd::kFormFeed);
    }
}

TEST_F(DriverE2eTest, UncollatedCopiesPrintEverySheetAndLeaveNoSpoolFile) {
    WriteSettings({"Copies=3", "Collate=OFF"});
    ProcessResult r = RunWithInput(Page(1) + Page(2));
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.err, "INFO: The printer is ready to print.\n");
    // Two pages times three copies; with collation on, below, each page is in the stream just
    // once.
    EXPECT_EQ(Decode(r.out).aPages.size(), 6u);
    EXPECT_TRUE(Entries(tmp_).empty());

    WriteSettings({"Copies=3", "Collate=ON"});
    r = RunWithInput(Page(1) + Page(2));
    EXPECT_EQ(Decode(r.out).aPages.size(), 2u);
}

TEST_F(DriverE2eTest, BadHeaderAfterTheFirstPageStillEndsTheJob) {
    // P3 is the text form of PPM, while the first page is already complete and must still be
    // printed.
    ProcessResult r = RunWithInput(Page(1) + "P3\n8 6\n255\n");
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.err, "Error: error occurred at print phase !!\nINFO: The printer is ready to print.\n");
    EXPECT_EQ(Decode(r.out).aPages.size(), 1u);
}

// SIGTERM while the filter waits for the rest of a page on a stalled pipe.
TEST_F(DriverE2eTest, SigtermInTheMiddleOfAPageCancelsPromptly) {
    // Uncollated copies make the filter create a spool file, which shows the test that the page
    // has begun.
    WriteSettings({"Copies=2", "Collate=OFF"});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = Start(Args(), fds[0], dir_, {"TMPDIR=" + tmp_});
    close(fds[0]);
    ASSERT_GT(pid, 0);
    std::string page = Page(3);
    // The raster is 8 x 6 x 3 = 144 bytes, so the header and 104 bytes are sent and 40 stay owing.
    std::string half = page.substr(0, page.size() - 40);
    ASSERT_EQ(write(fds[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));

    // The spool file appears at the page's start; the filter then blocks in its read.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Entries(tmp_).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(Entries(tmp_).empty());
    // Leaves the filter time to get from creating the spool file to blocking in its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);

    int status = 0;
    pid_t done = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // WNOHANG returns 0 while the process runs, so a filter that hangs becomes a failure after ten
    // seconds instead of blocking the test.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closed only after the wait: an earlier close could end the input, and the exit would no
    // longer prove that the signal was acted on.
    close(fds[1]);
    if (done == 0) {
        // Ends and reaps the process, so that it does not outlive the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the filter did not end after SIGTERM";
    }
    // The filter has to catch the signal and exit by itself; death by SIGTERM would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = ReadFile(dir_.File("stdout"));
    ASSERT_FALSE(out.empty());
    // The broken page is closed with a form feed, and no end-of-job block follows it.
    EXPECT_EQ(out.back(), '\x0C');
    EXPECT_EQ(ReadFile(dir_.File("stderr")), "");
    EXPECT_TRUE(Entries(tmp_).empty());
}

}  // namespace
}  // namespace ztktest
