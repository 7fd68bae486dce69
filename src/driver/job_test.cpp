/*
 * Runs the job driver's page loop against a fake printer family, and checks the command-line
 * parser on its own. The fixture installs the fake table, Run feeds a string to RunJob as its
 * input stream, and the fake entries write what they are called with into one global journal. The
 * tests then compare that journal, the captured stderr and the spool directory with what is
 * expected. The journal, copy state, family table, output stream and TMPDIR are shared by the
 * whole process, so SetUp and TearDown set and restore them, and tests that loop over cases reset
 * what they need between runs.
 */
#include "driver/job.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/memory.h"
#include "output/output.h"
#include "driver/page_input.h"
#include "base/records.h"

namespace ztk {
namespace {

// What the fake family saw during one job.
struct Journal {
    int nStartJob = 0;
    // Copies count as pages of their own: two pages printed three times give 1 to 6.
    std::vector<int32_t> pageNumbers;
    std::vector<std::string> bands;
    std::vector<std::string> spoolPaths;  // spool file open at each band
    int nEndPage = 0;
};
// Global because the table's entries are plain function pointers with no argument that could carry
// a fixture.
Journal g_journal;

// The band height has to be set here: ReadPageBands returns 1 before reading anything while
// nBandLines is not positive.
uint16_t FakeStartJob(JobInfo*, BandInfo* pBandInfo) {
    ++g_journal.nStartJob;
    pBandInfo->nBandLines = 1;  // the band height the family would set up
    return 0;
}
uint16_t FakeStartPage(JobInfo*, BandInfo*, int32_t nPage) {
    g_journal.pageNumbers.push_back(nPage);
    return 0;
}
// The bytes are copied out during the call because ReadPageBands releases the band buffer, or
// moves it to the held bands, as soon as SendBand returns.
uint16_t FakeSendBand(JobInfo*, BandInfo*) {
    std::span<uint8_t> band = PageBuffer();
    g_journal.bands.emplace_back(reinterpret_cast<const char*>(band.data()), band.size());
    const CopyState& copy = GetCopyState();
    g_journal.spoolPaths.push_back(copy.nSpoolFd >= 0 ? copy.szSpoolPath : "");
    return 0;
}
uint16_t FakeEndPage(BandInfo*) {
    ++g_journal.nEndPage;
    return 0;
}
// Fills the two entries that take no arguments. It leaves no mark in the journal, so the tests
// cannot tell whether those were called.
uint16_t Ok() { return 0; }

class RunJobTest : public testing::Test {
protected:
    void SetUp() override {
        g_journal = Journal{};
        table_.StartJob = FakeStartJob;
        table_.EndJobCleanup = Ok;
        table_.StartPage = FakeStartPage;
        table_.EndPage = FakeEndPage;
        table_.AbortPage = Ok;
        table_.SendBand = FakeSendBand;
        OverrideFamilyTable(&table_);
        GetCopyState() = CopyState{};
        // With the fake's band of 1 line, a page is exactly one band of 1 * 6 = 6 bytes, so one
        // SendBand call carries a whole page.
        job_.nPageHeight = 1;
        job_.nPageWidth = 2;
        job_.nBytesPerLine = 6;
        job_.nCopies = 1;
        char pattern[] = "/tmp/ztk-job-XXXXXX";
        dir_ = mkdtemp(pattern);
        // MakeSpoolFile reads TMPDIR at every call, so spool files land in this private directory,
        // where TmpdirEmpty can see leftovers.
        setenv("TMPDIR", dir_.c_str(), 1);
        // The end of the job still sends its commands: keep them out of the test's output.
        output_ = std::tmpfile();
        SetOutputStream(output_);
    }
    void TearDown() override {
        OverrideFamilyTable(nullptr);
        // Goes before the fclose, so that the driver is never left with a closed stream.
        SetOutputStream(stdout);
        std::fclose(output_);
        if (input_) std::fclose(input_);
        ::rmdir(dir_.c_str());
        unsetenv("TMPDIR");
    }
    int16_t Run(const std::string& input) {
        // fmemopen reads straight from this buffer, so the text is kept in a member that outlives
        // the stream. An empty input uses /dev/null because fmemopen may refuse a size of zero.
        text_ = input;
        input_ = text_.empty() ? std::fopen("/dev/null", "rb")
                               : fmemopen(text_.data(), text_.size(), "rb");
        job_.pInput = input_;
        return RunJob(&job_);
    }
    // strcmp is nonzero when names differ, so each entry adds 1 unless it is "." or "..".
    bool TmpdirEmpty() const {
        DIR* d = opendir(dir_.c_str());
        int n = 0;
        while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
        closedir(d);
        return n == 0;
    }

    FunctionTable table_;
    JobInfo job_{};
    std::string dir_, text_;
    std::FILE* input_ = nullptr;
    std::FILE* output_ = nullptr;
};

// The single space after 255 ends the header; the next 6 bytes are the raster, and the second
// header follows with no separator.
const std::string kTwoPages = "P6 2 1 255 aaabbbP6 2 1 255 cccddd";

TEST_F(RunJobTest, UncollatedCopiesArePrintedFromOneSpoolFilePerPage) {
    job_.nCopies = 3;
    job_.nCollate = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kTwoPages), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: The printer is ready to print.\n");
    EXPECT_EQ(g_journal.nStartJob, 1);
    EXPECT_EQ(g_journal.pageNumbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(g_journal.nEndPage, 6);
    EXPECT_EQ(g_journal.bands,
              (std::vector<std::string>{"aaabbb", "aaabbb", "aaabbb", "cccddd", "cccddd", "cccddd"}));
    // One spool file per page, open through all its copies.
    const auto& paths = g_journal.spoolPaths;
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_FALSE(paths[0].empty());
    EXPECT_EQ(paths[1], paths[0]);
    EXPECT_EQ(paths[2], paths[0]);
    EXPECT_FALSE(paths[3].empty());
    EXPECT_EQ(paths[4], paths[3]);
    EXPECT_EQ(paths[5], paths[3]);
    EXPECT_TRUE(TmpdirEmpty());
}

TEST_F(RunJobTest, CopiesArePrintedOnceWhenCollatedOrNotAboveOne) {
    const struct {
        int16_t nCopies;
        int16_t nCollate;
    } cases[] = {{3, 1}, {1, 0}, {0, 0}, {-2, 0}};
    for (const auto& c : cases) {
        g_journal = Journal{};
        // SetUp runs once per test, not per case, so state left by the previous case is cleared
        // here.
        GetCopyState() = CopyState{};
        job_.nCopies = c.nCopies;
        job_.nCollate = c.nCollate;
        // Run overwrites input_, so the previous case's stream is closed first; TearDown closes
        // the last one.
        if (input_) std::fclose(input_);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(kTwoPages), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_journal.pageNumbers, (std::vector<int32_t>{1, 2})) << c.nCopies << "/" << c.nCollate;
        EXPECT_EQ(g_journal.spoolPaths, (std::vector<std::string>{"", ""}));
    }
}

// ReadPpmHeader returns -1 for the second page because its first token is "P5", but one page has
// already been read, so the result stays 0.
TEST_F(RunJobTest, BadHeaderAfterAPageEndsTheJobSuccessfully) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("P6 2 1 255 aaabbbP5 2 1 255 cccddd"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: error occurred at print phase !!\nINFO: The printer is ready to print.\n");
    EXPECT_EQ(g_journal.pageNumbers, (std::vector<int32_t>{1}));
}

// Empty input reaches end of file before any character, so ReadPpmHeader returns 1 and only the
// missing pages are reported. "P6" ends inside a token and returns -1, which adds the print phase
// error.
TEST_F(RunJobTest, NoPageIsAFailure) {
    const struct {
        const char* pszInput;
        const char* pszStderr;
    } cases[] = {
        {"", "ERROR: No pages found!\n"},
        {"P6", "Error: error occurred at print phase !!\nERROR: No pages found!\n"},
    };
    for (const auto& c : cases) {
        if (input_) std::fclose(input_);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(c.pszInput), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszStderr);
        EXPECT_EQ(g_journal.nStartJob, 0);
    }
}

uint16_t FailingStartJob(JobInfo*, BandInfo*) { return 1; }

TEST_F(RunJobTest, FailingJobStartEndsTheJobAndLeavesNoSpoolFile) {
    table_.StartJob = FailingStartJob;
    // A single copy uses no spool file, so two are requested to give the empty directory check a
    // meaning.
    job_.nCopies = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kTwoPages), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Initializing printer for new job failed.\nINFO: The printer is ready to print.\n");
    EXPECT_TRUE(g_journal.bands.empty());
    EXPECT_TRUE(TmpdirEmpty());
}

// The open fails with ENOENT rather than EEXIST, so MakeSpoolFile gives up at once, giving one
// message per page. Later copies then come from the bands held since the first copy.
TEST_F(RunJobTest, UnusableTmpdirPrintsEveryCopyFromMemory) {
    setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    job_.nCopies = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kTwoPages), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Unable to create a temporay file\nERROR: Unable to create a temporay file\n"
              "INFO: The printer is ready to print.\n");
    EXPECT_EQ(g_journal.pageNumbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(g_journal.bands,
              (std::vector<std::string>{"aaabbb", "aaabbb", "aaabbb", "cccddd", "cccddd", "cccddd"}));
}

// Returns the same status ReadPageBands gives when it cannot get its own buffer. As a page is one
// band here, this status is also what ReadPageBands returns.
uint16_t NoBandWork(JobInfo*, BandInfo*) { return kStatusNoMemory; }

// Memory for a page that cannot be had fails the job, after its end-of-job
// output, with a status of its own and without the ready line.
TEST_F(RunJobTest, MissingPageMemoryFailsTheJob) {
    // The first case refuses requests of exactly 6 bytes, the size of the page's band. The second
    // expects no message because NoBandWork writes none.
    const struct {
        const char* pszName;
        AllocFailHook pHook;
        bool bBandWork;
        const char* pszStderr;
    } cases[] = {
        {"page buffer", [](size_t nSize) { return nSize == 6; }, false, "ERROR: Insufficient memory!\n"},
        {"band work", nullptr, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        g_journal = Journal{};
        GetCopyState() = CopyState{};
        table_.SendBand = c.bBandWork ? NoBandWork : FakeSendBand;
        OverrideFamilyTable(&table_);
        SetAllocFailHook(c.pHook);
        if (input_) std::fclose(input_);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(kTwoPages), kExitNoMemory);
        SetAllocFailHook(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszStderr);
        // The failing page is still ended, and the second page is never started.
        EXPECT_EQ(g_journal.pageNumbers, (std::vector<int32_t>{1}));
        EXPECT_EQ(g_journal.nEndPage, 1);
    }
}

struct ArgsCase {
    std::vector<const char*> args;
    int32_t nResult;
    const char* pszStderr;
};

// Result 2 marks a missing option, a missing value or a surplus argument; 1 marks an input that
// cannot be opened. An unknown "-x" is taken as an input file name, hence 1.
TEST(ParseCommandLineTest, AcceptsOptionsInAnyOrderAndReportsMistakes) {
    const ArgsCase cases[] = {
        {{"-pi", "p.txt", "-rc", "s.rc"}, 0, ""},
        {{"-rc", "s.rc", "-pi", "p.txt"}, 0, ""},
        {{"-rc", "s.rc"}, 2, "Error: invalid option !!\n"},
        {{"-pi", "p.txt", "-rc"}, 2, "Error: invalid option !!\n"},
        {{"-pi", "p.txt", "-rc", "s.rc", "/dev/null", "/dev/zero"}, 2, "Error: /dev/zero :invalid option !!\n"},
        {{"-pi", "p.txt", "-rc", "s.rc", "/no/such/file"}, 1, "Error: /no/such/file :cannot open file !!\n"},
        {{"-x", "-pi", "p.txt", "-rc", "s.rc"}, 1, "Error: -x :cannot open file !!\n"},
    };
    for (const ArgsCase& c : cases) {
        std::vector<char*> argv{const_cast<char*>("ztkfilter")};
        // The parser must not write through these pointers, since they refer to string literals.
        // Unlike main's argv, the array has no null at its end, so argc alone bounds it.
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        JobInfo job{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &job), c.nResult);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszStderr);
        if (c.nResult == 0) {
            EXPECT_STREQ(job.pszPaperInf, "p.txt");
            EXPECT_STREQ(job.pszRcFile, "s.rc");
            EXPECT_EQ(job.pInput, stdin);
        }
        // An input the parser opened is closed here, while stdin must stay open for the rest of
        // the process.
        if (job.pInput != nullptr && job.pInput != stdin) std::fclose(job.pInput);
    }
}

}  // namespace
}  // namespace ztk
