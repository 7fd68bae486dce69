/*
 * Checks header parsing, spool file creation and band reading on small in-memory pages.
 * MemoryStream presents text as a stdio stream and shows what was left unread, while TempDir
 * points TMPDIR at a directory whose contents can be listed. The band tests route SendBand to
 * RecordBand, which appends what it receives to g_sentBands for comparison. Copy state, function
 * table and TMPDIR are process-wide, so the fixture and TempDir set them up and put them back
 * around each use.
 */
#include "driver/page_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "driver/job.h"
#include "base/records.h"

namespace ztk {
namespace {

// A stream over a copy of the text, closed when the holder goes.
struct MemoryStream {
    // fmemopen reads straight from this string's storage, so it must stay unchanged for as long as
    // pFile is open.
    std::string text;
    std::FILE* pFile;
    explicit MemoryStream(std::string s) : text(std::move(s)) {
        // Some C libraries refuse a zero-length fmemopen, so an empty text uses /dev/null, which
        // also gives end of file on the first read.
        pFile = text.empty() ? std::fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
    }
    ~MemoryStream() { std::fclose(pFile); }
    std::string Rest() {
        std::string rest;
        // c is an int so that a 0xFF byte stays distinct from EOF.
        for (int c; (c = std::fgetc(pFile)) != EOF;) rest.push_back(static_cast<char>(c));
        return rest;
    }
};

struct HeaderCase {
    const char* pszName;
    std::string input;
    int32_t nResult;
    const char* pszRest;  // what the stream still holds after a good header
};

TEST(ReadPpmHeaderTest, FollowsTheHeaderGrammar) {
    // After the magic come three tokens, whose values are not checked, and one white space
    // character that belongs to the header. In "P6 4 2 255\n\nXY" the first newline is consumed
    // and the second is already raster. A token of 71 characters is accepted, one of 72 is not.
    const HeaderCase cases[] = {
        {"single spaces", "P6 4 2 255 XY", 0, "XY"},
        {"newlines", "P6\n4\n2\n255\nXY", 0, "XY"},
        {"comment line after magic", "P6\n# made by a test\n4 2\n255\nXY", 0, "XY"},
        {"comment ended by CR", "P6\n#c\r4 2 255\tXY", 0, "XY"},
        {"white space as first raster byte", "P6 4 2 255\n\nXY", 0, "\nXY"},
        {"numbers do not matter", "P6 -3 abc 7 XY", 0, "XY"},
        {"empty line after magic", "P6\n\n4 2 255 XY", -1, ""},
        {"CR LF line ends", "P6\r\n4 2 255\r\nXY", -1, ""},
        {"hash after token character", "P6# x\n4 2 255 XY", -1, ""},
        {"bad magic", "P5 4 2 255 XY", -1, ""},
        {"leading blank", " P6 4 2 255 XY", -1, ""},
        {"only the magic", "P6", -1, ""},
        {"cut off after width", "P6 4 ", -1, ""},
        {"empty stream", "", 1, ""},
        {"overlong token", "P6 " + std::string(72, '1') + " 2 255 XY", -1, ""},
        {"longest token", "P6 " + std::string(71, '1') + " 2 255 XY", 0, "XY"},
    };
    for (const HeaderCase& c : cases) {
        MemoryStream stream(c.input);
        EXPECT_EQ(ReadPpmHeader(stream.pFile), c.nResult) << c.pszName;
        // The stream position matters only after a good header; pszRest is not looked at in the
        // other cases.
        if (c.nResult == 0) {
            EXPECT_EQ(stream.Rest(), c.pszRest) << c.pszName;
        }
    }
}

// Pages follow each other without a separator: a 1 x 1 page has 3 raster bytes, and once "abc" is
// read the next byte must be the 'P' of the second header.
TEST(ReadPpmHeaderTest, ReadsConsecutivePages) {
    MemoryStream stream("P6 1 1 255 abcP6 1 1 255 def");
    ASSERT_EQ(ReadPpmHeader(stream.pFile), 0);
    char raster[3];
    ASSERT_EQ(std::fread(raster, 1, 3, stream.pFile), 3u);
    EXPECT_EQ(ReadPpmHeader(stream.pFile), 0);
    EXPECT_EQ(stream.Rest(), "def");
}

// A private TMPDIR for one test, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/ztk-test-XXXXXX";
        // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real name
        // afterwards.
        path_ = mkdtemp(pattern.data()) ? pattern : "";
        // The old value is copied before setenv replaces it, because the pointer from getenv may
        // not survive that call.
        const char* pszOld = std::getenv("TMPDIR");
        if (pszOld) old_ = pszOld, hadOld_ = true;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TempDir() {
        // rmdir removes only an empty directory, so the files go first.
        for (const std::string& name : Names()) ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
        // hadOld_ tells an unset TMPDIR from one set to an empty string, so each is restored as it
        // was.
        if (hadOld_) setenv("TMPDIR", old_.c_str(), 1); else unsetenv("TMPDIR");
    }
    const std::string& Path() const { return path_; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }

private:
    std::string path_, old_;
    bool hadOld_ = false;
};

TEST(MakeSpoolFileTest, CreatesAPrivateUniqueFileInTmpdir) {
    TempDir dir;
    char name[1024];
    int32_t fd1 = MakeSpoolFile(name, sizeof name);
    ASSERT_GE(fd1, 0);
    std::string first = name;
    // The name is the directory, a slash and at least 13 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(first, std::regex(dir.Path() + "/[0-9a-f]{13,}")))
        << first;
    struct stat st {};
    ASSERT_EQ(::fstat(fd1, &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second file made at once gets another name rather than the same file.
    int32_t fd2 = MakeSpoolFile(name, sizeof name);
    ASSERT_GE(fd2, 0);
    EXPECT_NE(first, name);
    ::close(fd1);
    ::close(fd2);
}

TEST(MakeSpoolFileTest, FailsWithoutATruncatedNameOrAMissingDirectory) {
    TempDir dir;
    char small[8];
    // Eight bytes cannot hold even the directory part, and a shortened name would refer to some
    // other file, so the call has to fail.
    EXPECT_EQ(MakeSpoolFile(small, sizeof small), -1);
    setenv("TMPDIR", (dir.Path() + "/missing").c_str(), 1);
    char name[1024];
    EXPECT_EQ(MakeSpoolFile(name, sizeof name), -1);
    // Neither failed call may leave a file behind.
    EXPECT_TRUE(dir.Names().empty());
}

// Band reading with a recording SendBand entry.
std::vector<std::string> g_sentBands;
// Copies the band, since the page buffer can be refilled or freed after the call. The checks use
// EXPECT because ASSERT needs a function returning void.
uint16_t RecordBand(JobInfo*, BandInfo* pBandInfo) {
    std::span<uint8_t> band = PageBuffer();
    EXPECT_EQ(pBandInfo->pBandData, band.data());
    g_sentBands.emplace_back(reinterpret_cast<const char*>(band.data()), band.size());
    return 0;
}

class ReadPageBandsTest : public testing::Test {
protected:
    void SetUp() override {
        g_sentBands.clear();
        FunctionTable table;
        table.SendBand = RecordBand;
        // SetFunctionTable must run while the override is in place. The override points at a local
        // variable, so it is withdrawn before SetUp returns.
        OverrideFamilyTable(&table);
        SetFunctionTable();
        OverrideFamilyTable(nullptr);
        // 6 bytes x 2 lines make a page of 12 bytes, which fits in a single band of 2 lines.
        job_.nBytesPerLine = 6;
        job_.nPageHeight = 2;
        bandInfo_.nBandLines = 2;
        GetCopyState() = CopyState{};
    }
    void TearDown() override {
        FreePageBuffer();
        // Must come before the copy state is reset, because the descriptor and path of the spool
        // file are kept there.
        DiscardSpoolFile();
        ClearFunctionTable();
        GetCopyState() = CopyState{};
    }
    JobInfo job_{};
    BandInfo bandInfo_{};
};

// The page takes 12 of the 16 bytes; "MORE" has to stay in the stream for the next header.
TEST_F(ReadPageBandsTest, SendsExactlyThePageSizeFromTheInput) {
    MemoryStream stream("abcdefghijklMORE");
    job_.pInput = stream.pFile;
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    ASSERT_EQ(g_sentBands.size(), 1u);
    EXPECT_EQ(g_sentBands[0], "abcdefghijkl");
    EXPECT_EQ(bandInfo_.nBandIndex, 1);
    EXPECT_EQ(stream.Rest(), "MORE");
}

// 3 of the 12 bytes arrive, so 9 are filled with 0xFF and the page still prints with status 0.
TEST_F(ReadPageBandsTest, ShortRasterIsSentWithWhiteInPlaceOfTheMissingBytes) {
    MemoryStream stream("abc");
    job_.pInput = stream.pFile;
    GetCopyState().nPageNumber = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Page 4: 9 bytes of raster missing, printed as white\n");
    ASSERT_EQ(g_sentBands.size(), 1u);
    EXPECT_EQ(g_sentBands[0], "abc" + std::string(9, '\xFF'));
}

// With no raster byte at all there is nothing to pad: no band is sent, yet the status stays 0.
TEST_F(ReadPageBandsTest, MissingRasterIsReportedAndNotSent) {
    MemoryStream stream("");
    job_.pInput = stream.pFile;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR:   Reading pixels failed\n");
    EXPECT_TRUE(g_sentBands.empty());
}

TEST_F(ReadPageBandsTest, ZeroLineWidthIsAnInvalidParameter) {
    MemoryStream stream("abc");
    job_.pInput = stream.pFile;
    job_.nBytesPerLine = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid Parameter(s).\nERROR:   Reading pixels failed\n");
    EXPECT_TRUE(g_sentBands.empty());
}

TEST_F(ReadPageBandsTest, LaterCopiesComeFromTheSpoolFile) {
    TempDir dir;
    CopyState& copy = GetCopyState();
    // dir has to exist by now, since the spool file is created in whatever TMPDIR names at this
    // moment.
    copy.nSpoolFd = MakeSpoolFile(copy.szSpoolPath, sizeof copy.szSpoolPath);
    ASSERT_GE(copy.nSpoolFd, 0);
    MemoryStream stream("abcdefghijklNEXT");
    job_.pInput = stream.pFile;
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    // Writing or reading a copy leaves the descriptor's offset behind the page, so the caller
    // rewinds it before each later copy.
    for (int32_t k = 1; k < 3; ++k) {
        copy.nCopyIndex = k;
        ::lseek(copy.nSpoolFd, 0, SEEK_SET);
        EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 0);
    }
    ASSERT_EQ(g_sentBands.size(), 3u);
    EXPECT_EQ(g_sentBands[1], g_sentBands[0]);
    EXPECT_EQ(g_sentBands[2], g_sentBands[0]);
    EXPECT_EQ(stream.Rest(), "NEXT");  // nothing more was taken from the input
    DiscardSpoolFile();
    EXPECT_TRUE(dir.Names().empty());
    DiscardSpoolFile();  // a second discard does nothing
}

// Prints the three copies of the page "abcdefghijkl" and returns what the
// spooler was told.
std::string PrintThreeCopies(JobInfo* pJob, BandInfo* pBandInfo, void (*pAfterFirst)()) {
    // A count of 3 tells ReadPageBands that more copies follow, so it also keeps the bands in
    // memory. The stream holds just one page, so later copies cannot come from it.
    CopyState& copy = GetCopyState();
    copy.nCopiesPerPage = 3;
    MemoryStream stream("abcdefghijkl");
    pJob->pInput = stream.pFile;
    testing::internal::CaptureStderr();
    for (int32_t k = 0; k < 3; ++k) {
        copy.nCopyIndex = k;
        // The descriptor turns to -1 once a failing spool file has been discarded.
        if (copy.nSpoolFd >= 0) ::lseek(copy.nSpoolFd, 0, SEEK_SET);
        EXPECT_EQ(ReadPageBands(pJob, pBandInfo), 0) << "copy " << k;
        // Runs after the page is spooled and before it is first read back, the moment to damage
        // the file.
        if (k == 0 && pAfterFirst) pAfterFirst();
    }
    return testing::internal::GetCapturedStderr();
}

// Whatever becomes of the spool file, the later copies are printed from the
// page kept in memory and the file is gone.
TEST_F(ReadPageBandsTest, FailingSpoolFileLosesNoCopy) {
    // O_RDONLY makes the write during the first copy fail. In the other case the file is cut to 5
    // of its 12 bytes, so the second copy reads short. Each message is expected once, although two
    // copies follow.
    const struct {
        const char* pszName;
        int nOpenFlags;      // how the spool file is opened for the page
        void (*pAfterFirst)();
        const char* pszStderr;
    } cases[] = {
        {"write fails", O_RDONLY, nullptr,
         "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n"},
        {"read fails", O_RDWR, [] { ASSERT_EQ(::ftruncate(GetCopyState().nSpoolFd, 5), 0); },
         "ERROR: Reading raster data from temporary file failed!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // SetUp runs once for the whole test, so bands from the previous case are cleared here.
        g_sentBands.clear();
        TempDir dir;
        CopyState& copy = GetCopyState();
        std::snprintf(copy.szSpoolPath, sizeof copy.szSpoolPath, "%s/spool", dir.Path().c_str());
        ::close(::open(copy.szSpoolPath, O_CREAT | O_WRONLY, 0600));
        // The file already exists, so it can be opened with the access mode of the case alone.
        copy.nSpoolFd = ::open(copy.szSpoolPath, c.nOpenFlags);
        EXPECT_EQ(PrintThreeCopies(&job_, &bandInfo_, c.pAfterFirst), c.pszStderr);
        EXPECT_EQ(g_sentBands, (std::vector<std::string>(3, "abcdefghijkl")));
        EXPECT_EQ(copy.nSpoolFd, -1);
        EXPECT_TRUE(dir.Names().empty());
    }
}

// nCopiesPerPage stays 1 and no first copy was read, so no bands are in memory to fall back on and
// the status is 1.
TEST_F(ReadPageBandsTest, LaterCopyFailsWithoutSpoolFileOrWithAShortOne) {
    TempDir dir;
    CopyState& copy = GetCopyState();
    copy.nCopyIndex = 1;
    MemoryStream stream("abcdefghijkl");
    job_.pInput = stream.pFile;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 1);
    // Without a spool file the failure is silent; the message belongs to a failed read.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    copy.nSpoolFd = MakeSpoolFile(copy.szSpoolPath, sizeof copy.szSpoolPath);
    // 3 bytes where the band needs 12, so reading back comes up short and nothing is sent.
    ASSERT_EQ(::write(copy.nSpoolFd, "abc", 3), 3);
    ::lseek(copy.nSpoolFd, 0, SEEK_SET);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPageBands(&job_, &bandInfo_), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Reading raster data from temporary file failed!\n");
    EXPECT_TRUE(g_sentBands.empty());
}

}  // namespace
}  // namespace ztk
