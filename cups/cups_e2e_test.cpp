// CUPS end to end: a private cupsd (its own socket, spool, state and logs in
// a temporary directory) with a queue of the PPD on a file: device prints a
// two-page PDF with lp; the stream the queue wrote is read back with the
// stream decoder. Where no daemon can start, cupsfilter runs the same filter
// chain. Also the staged installation and the PPD's check. Skipped where the
// CUPS programs are missing.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <cups/raster.h>
#include <fcntl.h>

#include "preview.h"
#include "private_cupsd.h"
#include "process_util.h"
#include "stream_decoder.h"

namespace ztktest {
namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = ZTK_SOURCE_DIR;
const std::string kBinaryDir = ZTK_BINARY_DIR;
const std::string kFilter = ZTK_RASTERTOZTK_PATH;
const std::string kPpd = kSourceDir + "/cups/ztk5910r.ppd";

// Page 1: a red square 200 points wide at (72, 500) from the bottom left and
// a blue one at (300, 500); page 2: a green rectangle over (72, 72)-(540, 372).
constexpr const char* kTwoPages =
    "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
    "1 0 0 setrgbcolor 72 500 200 200 rectfill 0 0 1 setrgbcolor 300 500 200 200 rectfill showpage\n"
    "0 1 0 setrgbcolor 72 72 468 300 rectfill showpage\n";

bool Exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The private scheduler shared by the tests of this file.
struct Spooler {
  PrivateCupsd cupsd;
  bool bDaemon = false;  // false: jobs go through cupsfilter
  std::string sSkip;
  std::string sPdf;
};
Spooler* g_pSpooler = nullptr;

bool StartDaemon(Spooler& s) {
  if (!s.cupsd.Start()) return false;
  const ProcessResult added = s.cupsd.Client(
      {"lpadmin", "-p", "ztk", "-E", "-v", "file://" + s.cupsd.dir.File("out/job.ztk"), "-P", kPpd});
  return added.nExitStatus == 0;
}

class CupsE2eTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_pSpooler = new Spooler;
    Spooler& s = *g_pSpooler;
    if (ZTK_SANITIZED != 0) {
      // Whole pages at 600 dpi through unoptimised, instrumented programs take
      // minutes; the filter's own tests below run here, the queue in the
      // release build.
      s.sSkip = "CUPS queue test skipped in the sanitizer build; it runs in the release build";
      return;
    }
    for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/cupsfilter", "/usr/bin/lp", "/usr/bin/lpstat",
                                "/usr/sbin/lpadmin", "/usr/bin/ps2pdf", "/usr/lib/cups/filter/gstoraster"}) {
      if (!Exists(pszTool)) s.sSkip = std::string("CUPS test skipped: ") + pszTool + " is missing (scripts/deps.sh installs it)";
    }
    if (!s.sSkip.empty()) return;
    s.cupsd.Configure({{"rastertoztk", kFilter}});
    WriteFile(s.cupsd.dir.File("two.ps"), kTwoPages);
    s.sPdf = s.cupsd.dir.File("two.pdf");
    if (RunProcess({"ps2pdf", s.cupsd.dir.File("two.ps"), s.sPdf}, "", s.cupsd.dir).nExitStatus != 0) {
      s.sSkip = "CUPS test skipped: ps2pdf cannot make the test document";
      return;
    }
    s.bDaemon = StartDaemon(s);
    if (!s.bDaemon) std::fprintf(stderr, "no private cupsd could start; printing through cupsfilter\n");
  }
  static void TearDownTestSuite() {
    delete g_pSpooler;
    g_pSpooler = nullptr;
  }
  void SetUp() override {
    if (!g_pSpooler->sSkip.empty()) GTEST_SKIP() << g_pSpooler->sSkip;
  }


  // Prints the test document with these lp options and returns the stream
  // the queue wrote.
  std::string Print(int nCopies, const std::vector<std::string>& options) {
    Spooler& s = *g_pSpooler;
    const std::string sOut = s.cupsd.dir.File("out/job.ztk");
    std::remove(sOut.c_str());
    if (!s.bDaemon) {
      // The same chain without the scheduler: cupsfilter makes the CUPS
      // raster, the filter runs as the scheduler would run it.
      std::vector<std::string> args = {"cupsfilter", "-c", s.cupsd.dir.File("etc/cups-files.conf"), "-p", kPpd,
                                       "-m", "application/vnd.cups-raster"};
      std::string sOptions;
      for (const std::string& option : options) {
        args.insert(args.end(), {"-o", option});
        sOptions += option + " ";
      }
      args.push_back(s.sPdf);
      const ProcessResult raster = RunProcess(args, "", s.cupsd.dir);
      EXPECT_EQ(raster.nExitStatus, 0) << raster.err;
      WriteFile(s.cupsd.dir.File("job.ras"), raster.out);
      const ProcessResult sent = RunProcess({kFilter, "1", "user", "title", std::to_string(nCopies), sOptions,
                                             s.cupsd.dir.File("job.ras")},
                                            "", s.cupsd.dir, {"PPD=" + kPpd});
      EXPECT_EQ(sent.nExitStatus, 0) << sent.err;
      return sent.out;
    }
    std::vector<std::string> args = {"lp", "-d", "ztk", "-n", std::to_string(nCopies)};
    for (const std::string& option : options) args.insert(args.end(), {"-o", option});
    args.push_back(s.sPdf);
    const ProcessResult sent = s.cupsd.Client(args);
    EXPECT_EQ(sent.nExitStatus, 0) << sent.err;
    s.cupsd.WaitIdle("ztk");
    const ProcessResult printer = s.cupsd.Client({"lpstat", "-p", "ztk"});
    EXPECT_EQ(printer.out.find("disabled"), std::string::npos) << printer.out << s.cupsd.ErrorLog().substr(0, 4000);
    return ReadFile(sOut);
  }
};

ztk::DecodedJob Decode(const std::string& stream) {
  ztk::DecodeResult result = ztk::DecodeStream({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
  EXPECT_FALSE(result.error.has_value()) << ztk::FormatError(*result.error);
  return result.job;
}

using Rgb = std::array<uint8_t, 3>;

// The colour of a point of the paper (in points from the top left) in the
// page's 150-dpi preview.
Rgb ColourAt(const ztk::PreviewImage& image, int nX, int nY) {
  const size_t i = (static_cast<size_t>(nY * 150 / 72) * image.nWidth + static_cast<size_t>(nX * 150 / 72)) * 3;
  return {image.aRgb[i], image.aRgb[i + 1], image.aRgb[i + 2]};
}

constexpr int kRedX = 172, kRedY = 192;     // middle of page 1's red square
constexpr int kGreenX = 306, kGreenY = 570; // middle of page 2's green rectangle

bool IsRed(const Rgb& c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; }
bool IsGreen(const Rgb& c) { return c[1] > 200 && c[0] < 60 && c[2] < 60; }

TEST_F(CupsE2eTest, PhotoJobsGoAsJpegWithCopiesInOrder) {
  const struct {
    const char* pszCollate;
    std::array<int, 4> aPageOfSheet;  // which page of the document each sheet shows
  } kCases[] = {{"collate=true", {1, 2, 1, 2}}, {"collate=false", {1, 1, 2, 2}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszCollate);
    const ztk::DecodedJob job = Decode(Print(2, {c.pszCollate, "ColorModel=RGB", "JpegPrinting=SpeedPrior"}));
    ASSERT_EQ(job.aPages.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const ztk::DecodedPage& page = job.aPages[i];
      EXPECT_EQ(page.form, ztk::StreamForm::kJpeg);
      EXPECT_EQ(page.header.aResolution, (std::array<uint8_t, 2>{0x02, 0x02}));
      EXPECT_EQ(page.header.nPaperSize, 0x00);  // Letter
      ztk::PreviewImage image;
      std::string sError;
      ASSERT_TRUE(ztk::RenderJpegPage(page, 150, image, sError)) << sError;
      const bool bFirst = c.aPageOfSheet[i] == 1;
      EXPECT_EQ(IsRed(ColourAt(image, kRedX, kRedY)), bFirst) << "sheet " << i + 1;
      EXPECT_EQ(IsGreen(ColourAt(image, kGreenX, kGreenY)), !bFirst) << "sheet " << i + 1;
    }
  }
}

TEST_F(CupsE2eTest, MonoDitherAt300DpiIsRaster) {
  const ztk::DecodedJob job =
      Decode(Print(1, {"ColorModel=Gray", "Resolution=300x300dpi", "HalfTone=Dither", "MediaType=Plain"}));
  ASSERT_EQ(job.aPages.size(), 2u);
  for (size_t i = 0; i < job.aPages.size(); ++i) {
    SCOPED_TRACE(i);
    const ztk::DecodedPage& page = job.aPages[i];
    EXPECT_EQ(page.form, ztk::StreamForm::kRaster);
    EXPECT_EQ(page.header.aResolution, (std::array<uint8_t, 2>{0x02, 0x01}));  // 300 dpi
    EXPECT_EQ(page.header.nMedia, 0x00);
    // Dither prints one bit per dot, black ink only; the dots, where the page
    // has any, lie where the document has ink.
    for (const ztk::PageEvent& event : page.aEvents) {
      if (event.kind == ztk::PageEventKind::kDotMode) {
        EXPECT_EQ(event.nValue, 0x00u);
      }
    }
    if (page.aSwaths.empty()) continue;
    const ztk::PreviewImage image = ztk::RenderRasterPage(page, 150);
    const Rgb ink = i == 0 ? ColourAt(image, kRedX, kRedY) : ColourAt(image, kGreenX, kGreenY);
    EXPECT_LT(ink[1], 245);  // green prints as a light grey
    EXPECT_NEAR(ink[0], ink[2], 20);  // grey
    EXPECT_EQ(ColourAt(image, 306, 750), (Rgb{255, 255, 255}));
  }
}

TEST_F(CupsE2eTest, DefaultsArePrintersOwn) {
  const ztk::DecodedJob job = Decode(Print(1, {}));
  ASSERT_EQ(job.aPages.size(), 2u);
  EXPECT_EQ(job.form, ztk::StreamForm::kRaster);  // Mono on plain paper
  EXPECT_EQ(job.aPages[0].header.aResolution, (std::array<uint8_t, 2>{0x02, 0x02}));
}

TEST_F(CupsE2eTest, InstallPutsEveryFileWhereItIsLookedFor) {
  ScratchDir stage;
  const ProcessResult installed =
      RunProcess({"cmake", "--install", kBinaryDir, "--prefix", "/usr"}, "", stage, {"DESTDIR=" + stage.Path()});
  ASSERT_EQ(installed.nExitStatus, 0) << installed.out << installed.err;
  const std::string root = stage.Path();
  for (const char* pszFile : {"/usr/bin/ztkfilter", "/usr/bin/ztkinfo", "/usr/bin/ztkdecode",
                              "/usr/share/man/man1/ztkfilter.1", "/usr/share/man/man1/ztkinfo.1",
                              "/usr/share/man/man1/ztkdecode.1", "/usr/share/doc/ztkfilter/examples/settings.rc",
                              "/usr/share/doc/ztkfilter/examples/paperinfo.txt", ZTK_CUPS_SERVERBIN "/filter/rastertoztk",
                              ZTK_CUPS_DATADIR "/model/ztk5910r.ppd"}) {
    EXPECT_TRUE(fs::exists(root + pszFile)) << pszFile;
  }
  // The installed PPD passes the check with its filter in place.
  const ProcessResult checked =
      RunProcess({"cupstestppd", "-R", root, root + ZTK_CUPS_DATADIR "/model/ztk5910r.ppd"}, "", stage);
  EXPECT_EQ(checked.nExitStatus, 0) << checked.out;
}

// rastertoztk run directly on CUPS raster written here, as the scheduler
// would run it: page conversion, the private files and SIGTERM.
class RastertoztkTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_.File("tmp");
    fs::create_directories(tmp_);
  }
  // Photo L pages (89 x 127 mm) at 150 dpi covering the whole sheet, white but
  // for a black square 1 inch wide whose top left corner is at (1 inch, 1 inch).
  static void WritePages(int nFd, int nPages, int nLinesOfLastPage = -1) {
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE);
    cups_page_header2_t header{};
    header.HWResolution[0] = header.HWResolution[1] = 150;
    header.PageSize[0] = 252;
    header.PageSize[1] = 360;
    header.cupsPageSize[0] = 252.28f;
    header.cupsPageSize[1] = 360;
    header.cupsWidth = 526;
    header.cupsHeight = 750;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 24;
    header.cupsBytesPerLine = 526 * 3;
    header.cupsColorSpace = CUPS_CSPACE_RGB;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    std::snprintf(header.cupsPageSizeName, sizeof header.cupsPageSizeName, "PhotoL");
    std::vector<uint8_t> line(header.cupsBytesPerLine);
    for (int nPage = 0; nPage < nPages; ++nPage) {
      cupsRasterWriteHeader2(pRaster, &header);
      const int nLines = nPage == nPages - 1 && nLinesOfLastPage >= 0 ? nLinesOfLastPage : 750;
      for (int y = 0; y < nLines; ++y) {
        std::fill(line.begin(), line.end(), 255);
        if (y >= 150 && y < 300) std::fill(line.begin() + 150 * 3, line.begin() + 300 * 3, 0);
        cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine);
      }
    }
    cupsRasterClose(pRaster);
  }
  std::vector<std::string> Env() const { return {"TMPDIR=" + tmp_, "PPD=" + kPpd}; }
  ScratchDir dir_;
  std::string tmp_;
};

TEST_F(RastertoztkTest, PagesBecomeThePrintableAreaAtTheResolution) {
  const int nFd = open(dir_.File("job.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WritePages(nFd, 2);
  close(nFd);
  const ProcessResult result = RunProcess(
      {kFilter, "7", "user", "title", "1", "Resolution=150x150dpi ColorModel=RGB JpegPrinting=SpeedPrior MediaType=Inkjet",
       dir_.File("job.ras")},
      "", dir_, Env());
  ASSERT_EQ(result.nExitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("INFO: The printer is ready to print."), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp_));  // the private files are gone
  const ztk::DecodedJob job = Decode(result.out);
  ASSERT_EQ(job.aPages.size(), 2u);
  // 150 dpi is no JPEG resolution: raster.
  EXPECT_EQ(job.form, ztk::StreamForm::kRaster);
  EXPECT_EQ(job.aPages[0].header.aResolution, (std::array<uint8_t, 2>{0x02, 0x00}));
  EXPECT_EQ(job.aPages[0].header.nMedia, 0x01);

  // At 600 dpi in colour the pages go as JPEG; the square lands where it is
  // on the sheet.
  const ProcessResult photo = RunProcess(
      {kFilter, "8", "user", "title", "1", "ColorModel=RGB JpegPrinting=SpeedPrior", dir_.File("job.ras")}, "", dir_,
      Env());
  ASSERT_EQ(photo.nExitStatus, 0) << photo.err;
  const ztk::DecodedJob photoJob = Decode(photo.out);
  ASSERT_EQ(photoJob.aPages.size(), 2u);
  ASSERT_EQ(photoJob.form, ztk::StreamForm::kJpeg);
  ztk::PreviewImage image;
  std::string sError;
  ASSERT_TRUE(ztk::RenderJpegPage(photoJob.aPages[1], 150, image, sError)) << sError;
  EXPECT_LT(ColourAt(image, 108, 108)[1], 40);            // inside the square
  EXPECT_GT(ColourAt(image, 60, 108)[1], 215);            // left of it
  EXPECT_GT(ColourAt(image, 108, 150)[1], 215);           // below it
}

// Brightness and the other adjustments reach the settings and turn colour
// enhancement on, which is what applies them, unless the job turns it off.
TEST_F(RastertoztkTest, ColourAdjustmentsReachTheFilter) {
  const int nFd = open(dir_.File("job.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WritePages(nFd, 1);
  close(nFd);
  const struct {
    const char* pszOptions;
    bool bLightened;
  } kCases[] = {{"", false}, {"Brightness=64", true}, {"Brightness=64 ColorEnhance=OFF", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszOptions);
    const ProcessResult result = RunProcess(
        {kFilter, "11", "user", "title", "1", std::string("Resolution=150x150dpi ColorModel=RGB ") + c.pszOptions,
         dir_.File("job.ras")},
        "", dir_, Env());
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    const ztk::DecodedJob job = Decode(result.out);
    ASSERT_EQ(job.aPages.size(), 1u);
    // The black square: brightness 64 adds 127 levels, a middle grey.
    const Rgb square = ColourAt(ztk::RenderRasterPage(job.aPages[0], 150), 108, 108);
    EXPECT_EQ(square[1] > 90, c.bLightened) << int(square[1]);
  }
}

TEST_F(RastertoztkTest, RefusesPagesItCannotPrint) {
  const int nFd = open(dir_.File("job.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WritePages(nFd, 1);
  close(nFd);
  const ProcessResult result =
      RunProcess({kFilter, "9", "user", "title", "1", "PageSize=Tabloid", dir_.File("job.ras")}, "", dir_,
                 {"TMPDIR=" + tmp_});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_NE(result.err.find("ERROR: rastertoztk: unsupported page (paper \"Tabloid\""), std::string::npos) << result.err;
  EXPECT_EQ(RunProcess({kFilter, "1"}, "", dir_).nExitStatus, 1);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(RastertoztkTest, SigtermEndsThePageAndTheFilesGo) {
  int aPipe[2];
  ASSERT_EQ(pipe2(aPipe, O_CLOEXEC), 0);
  const pid_t nPid = Start({kFilter, "10", "user", "title", "1", "Resolution=150x150dpi"}, aPipe[0], dir_, Env());
  close(aPipe[0]);
  ASSERT_GT(nPid, 0);
  WritePages(aPipe[1], 1, 300);  // the page stops part of the way down
  // However slowly it starts, the filter says when it reaches the page; the
  // core filter it runs then takes the page's first lines.
  WaitForFileText(dir_.File("stderr"), "INFO: rastertoztk: page 1", std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  kill(nPid, SIGTERM);
  // It ends without waiting for the rest of its input.
  const ProcessResult result = Finish(nPid, dir_.File("stdout"), dir_.File("stderr"));
  EXPECT_EQ(result.nExitStatus, 0) << result.err;  // the filter's status after SIGTERM in a page
  EXPECT_TRUE(fs::is_empty(tmp_));
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\x0C');  // the page was ended with a form feed
  close(aPipe[1]);
}

}  // namespace
}  // namespace ztktest
