// rastertoztk job user title copies options [file]
//
// The CUPS filter of the ZTK5910R: reads CUPS raster pages, writes the job's
// settings and paper information into private files, turns each page into
// the PPM page ztkfilter expects (the printable area at the chosen
// resolution, cropped from the CUPS page or padded with white), and runs
// ztkfilter on them, whose printer stream goes to standard output. Copies
// arrive here (the PPD asks for manual copies): uncollated copies are left to
// ztkfilter, collated ones are made by sending the job's pages again. It
// exits with ztkfilter's status, forwards SIGTERM to it and removes its
// temporary files on every path.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The printable area of each paper in 600-dpi dots, as the PPD's imageable
// areas give it: it starts 116 dots below the top edge and nLeft dots from
// the left edge, where the printer puts the page's first dot. Borderless
// papers print the whole (oversized) page.
struct Paper {
  const char* pszKeyword;
  int nWidth;
  int nHeight;
  int nLeft = 132;
};
constexpr std::array<Paper, 26> kPapers = {{
    {"A4", 4760, 6812},          {"QxA4_B", 5008, 7104},        {"Letter", 4900, 6396},
    {"QxLetter_B", 5148, 6688},  {"Legal", 4900, 8196},         {"Executive", 4150, 6096},
    {"B5", 4100, 5868},          {"A5", 3296, 4756, 131},            {"A6", 2280, 3292},
    {"QxA6_B", 2528, 3584},      {"PostC4x6", 2200, 3396},      {"QxPostC4x6_B", 2448, 3688},
    {"IndexC5x8", 2800, 4596},   {"QxIndexC5x8_B", 3048, 4888}, {"PhotoL", 1904, 2796},
    {"QxPhotoL_B", 2152, 3088},  {"Photo2L", 2800, 4000},       {"QxPhoto2L_B", 3048, 4292},
    {"Postcard", 2162, 3292},    {"QxHagaki_B", 2410, 3584},    {"DoublePostcardRotated", 4524, 3292, 131},
    {"EnvC5", 3626, 5206},       {"EnvDL", 2398, 4992, 131},         {"Env10", 2275, 5496},
    {"EnvMonarch", 2125, 4296},  {"EnvYou4", 2280, 5348},
}};
constexpr int kTopMarginDots = 116;

// PPD options whose choices are the settings' own values, and the setting
// each one gives.
struct OptionMap {
  const char* pszOption;
  const char* pszSetting;
};
constexpr std::array<OptionMap, 12> kOptions = {{
    {"MediaType", "Media"},
    {"Resolution", "RResolution"},
    {"HalfTone", "HalfTone"},
    {"ColorMatch", "ColorMatch"},
    {"JpegPrinting", "JpegPrinting"},
    {"SlowDrying", "SlowDrying"},
    {"ColorEnhance", "ColorEnhance"},
    {"PaperThick", "PaperThick"},
    {"BiDirPrint", "BiDirPrint"},
    {"MirrorPrint", "MirrorPrint"},
    {"ReversePrinting", "ReversePrinting"},
    {"ColorModel", "ColorOrMono"},
}};

// Colour adjustments: PPD options of the settings' own names whose choices
// are signed bytes, -128..127.
constexpr std::array<const char*, 5> kAdjustments = {"Brightness", "Contrast", "RedKey", "GreenKey", "BlueKey"};

volatile sig_atomic_t g_bCancelled = 0;
volatile pid_t g_nChild = 0;
volatile int g_nInputFd = -1;

// Passes SIGTERM on to ztkfilter and puts an empty input in place of the
// job's, so that a read waiting for more raster ends at once.
void OnTerm(int) {
  const int nSavedErrno = errno;
  g_bCancelled = 1;
  if (g_nChild > 0) kill(g_nChild, SIGTERM);
  if (g_nInputFd >= 0) {
    const int nNull = open("/dev/null", O_RDONLY);
    if (nNull >= 0) {
      dup2(nNull, g_nInputFd);
      close(nNull);
    }
  }
  errno = nSavedErrno;
}

// A value that may go into the settings file: letters, digits, 'x' and '_'.
bool IsPlainWord(std::string_view value) {
  return !value.empty() && value.size() < 64 &&
         std::all_of(value.begin(), value.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A colour adjustment's value: a decimal number within a signed byte.
bool IsAdjustment(const std::string& sValue) {
  char* pEnd = nullptr;
  const long nValue = std::strtol(sValue.c_str(), &pEnd, 10);
  return !sValue.empty() && *pEnd == '\0' && nValue >= -128 && nValue <= 127;
}

// The choice of a PPD option: the PPD's marked choice (its default, or what
// the job asked for), else the job's option itself.
std::string ChoiceOf(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, const char* pszOption) {
  if (pPpd != nullptr) {
    if (ppd_choice_t* pChoice = ppdFindMarkedChoice(pPpd, pszOption); pChoice != nullptr) return pChoice->choice;
  }
  const char* pszValue = cupsGetOption(pszOption, nOptions, pOptions);
  return pszValue != nullptr ? pszValue : "";
}

struct Job {
  std::string sPaper;
  int nDpi = 600;
  int nCopies = 1;
  bool bCollate = false;
  std::string sSettings;
};

int PixelsOf(int nDots, int nDpi) { return nDots * nDpi / 600; }

std::string SettingsText(const Job& job, const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string sText = "# written by rastertoztk for one job\n[ZTK5910R]\n";
  for (const auto& [sKey, sValue] : settings) sText += sKey + "=" + sValue + "\n";
  sText += "PaperType=" + job.sPaper + "\n";
  const bool bFilterCopies = job.nCopies > 1 && !job.bCollate;
  sText += "Copies=" + std::to_string(bFilterCopies ? job.nCopies : 1) + "\n";
  sText += std::string("Collate=") + (bFilterCopies ? "OFF" : "ON") + "\n";
  return sText;
}

bool WriteAll(int nFd, const void* pData, size_t nSize) {
  const auto* p = static_cast<const uint8_t*>(pData);
  while (nSize > 0) {
    const ssize_t n = write(nFd, p, nSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    nSize -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(const std::string& sPath, const std::string& sText) {
  const int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (nFd < 0) return false;
  const bool bOk = WriteAll(nFd, sText.data(), sText.size());
  return close(nFd) == 0 && bOk;
}

// ztkfilter beside this program, else where it is installed.
std::string FilterPath() {
  std::array<char, PATH_MAX> aSelf{};
  const ssize_t n = readlink("/proc/self/exe", aSelf.data(), aSelf.size() - 1);
  if (n > 0) {
    const std::filesystem::path beside = std::filesystem::path(std::string(aSelf.data(), static_cast<size_t>(n))).parent_path() / "ztkfilter";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return ZTK_FILTER_INSTALL_PATH;
}

// Messages of ztkfilter to the scheduler's log: its numbered error lines
// become CUPS error lines, its other lines pass as they are.
void RelayMessages(int nFd) {
  std::string sPending;
  std::array<char, 4096> aBuffer{};
  for (;;) {
    const ssize_t n = read(nFd, aBuffer.data(), aBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sPending.append(aBuffer.data(), static_cast<size_t>(n));
    for (size_t nEnd; (nEnd = sPending.find('\n')) != std::string::npos; sPending.erase(0, nEnd + 1)) {
      std::string sLine = sPending.substr(0, nEnd + 1);
      if (sLine.rfind("Error: ", 0) == 0) sLine = "ERROR: ztkfilter: " + sLine.substr(7);
      std::fputs(sLine.c_str(), stderr);
    }
  }
  if (!sPending.empty()) std::fprintf(stderr, "%s\n", sPending.c_str());
}

// One CUPS page as the PPM page ztkfilter reads: the printable area at the
// job's resolution, taken from the CUPS page at its own resolution (nearest
// pixel), white where the CUPS page has nothing.
bool ConvertPage(cups_raster_t* pRaster, const cups_page_header2_t& header, const Job& job, const Paper& paper,
                 int nOutFd, int nSpoolFd) {
  const int nWidth = PixelsOf(paper.nWidth, job.nDpi);
  const int nHeight = PixelsOf(paper.nHeight, job.nDpi);
  const bool bBorderless = std::strstr(paper.pszKeyword, "_B") != nullptr;
  const double fScaleX = header.HWResolution[0] / static_cast<double>(job.nDpi);
  const double fScaleY = header.HWResolution[1] / static_cast<double>(job.nDpi);
  // The printable area's corner on the CUPS raster, in CUPS pixels. The
  // raster covers the whole page, or only its imaging box.
  const double fPageWidth = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  const double fPageHeight = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  const bool bWholePage = header.cupsWidth * 72.0 / header.HWResolution[0] >= fPageWidth - 1.0;
  const double fRasterLeft = bWholePage ? 0.0 : header.cupsImagingBBox[0];
  const double fRasterTop = bWholePage ? 0.0 : fPageHeight - header.cupsImagingBBox[3];
  const double fAreaLeft = bBorderless ? 0.0 : paper.nLeft * 72.0 / 600.0;
  const double fAreaTop = bBorderless ? 0.0 : kTopMarginDots * 72.0 / 600.0;
  const long nLeft = std::lround((fAreaLeft - fRasterLeft) * header.HWResolution[0] / 72.0);
  const long nTop = std::lround((fAreaTop - fRasterTop) * header.HWResolution[1] / 72.0);

  const int nChannels = header.cupsColorSpace == CUPS_CSPACE_RGB ? 3 : 1;
  const bool bInverted = header.cupsColorSpace == CUPS_CSPACE_K;
  std::vector<uint8_t> aIn(header.cupsBytesPerLine);
  std::vector<uint8_t> aOut(static_cast<size_t>(nWidth) * 3, 255);
  const std::string sPpmHeader = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
  if (!WriteAll(nOutFd, sPpmHeader.data(), sPpmHeader.size())) return false;
  if (nSpoolFd >= 0 && !WriteAll(nSpoolFd, sPpmHeader.data(), sPpmHeader.size())) return false;

  unsigned nNextIn = 0;  // CUPS lines read so far; aIn holds line nNextIn - 1
  for (int y = 0; y < nHeight; ++y) {
    if (g_bCancelled) return false;
    const long nSource = nTop + static_cast<long>(y * fScaleY);
    std::fill(aOut.begin(), aOut.end(), 255);
    if (nSource >= 0 && nSource < static_cast<long>(header.cupsHeight)) {
      while (nNextIn <= static_cast<unsigned long>(nSource)) {
        if (cupsRasterReadPixels(pRaster, aIn.data(), header.cupsBytesPerLine) == 0) return false;
        ++nNextIn;
      }
      for (int x = 0; x < nWidth; ++x) {
        const long nX = nLeft + static_cast<long>(x * fScaleX);
        if (nX < 0 || nX >= static_cast<long>(header.cupsWidth)) continue;
        const uint8_t* pIn = &aIn[static_cast<size_t>(nX) * nChannels];
        for (int c = 0; c < 3; ++c) {
          const uint8_t v = pIn[nChannels == 3 ? c : 0];
          aOut[static_cast<size_t>(x) * 3 + c] = bInverted ? static_cast<uint8_t>(255 - v) : v;
        }
      }
    }
    if (!WriteAll(nOutFd, aOut.data(), aOut.size())) return false;
    if (nSpoolFd >= 0 && !WriteAll(nSpoolFd, aOut.data(), aOut.size())) return false;
  }
  // The rest of the CUPS page is outside the printable area.
  while (nNextIn < header.cupsHeight && cupsRasterReadPixels(pRaster, aIn.data(), header.cupsBytesPerLine) != 0) ++nNextIn;
  return true;
}

// Temporary files of the job, removed whichever way it ends.
struct TempDir {
  std::string sPath;
  ~TempDir() {
    if (!sPath.empty()) {
      std::error_code error;
      std::filesystem::remove_all(sPath, error);
    }
  }
};

int Run(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: rastertoztk job user title copies options [file]\n");
    return 1;
  }
  int nInFd = 0;
  if (argc == 7 && (nInFd = open(argv[6], O_RDONLY)) < 0) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot open %s\n", argv[6]);
    return 1;
  }
  cups_option_t* pOptions = nullptr;
  const int nOptions = cupsParseOptions(argv[5], 0, &pOptions);
  ppd_file_t* pPpd = nullptr;
  if (const char* pszPpd = std::getenv("PPD"); pszPpd != nullptr) {
    pPpd = ppdOpenFile(pszPpd);
    if (pPpd != nullptr) {
      ppdMarkDefaults(pPpd);
      cupsMarkOptions(pPpd, nOptions, pOptions);
    }
  }

  Job job;
  job.nCopies = std::max(1, std::atoi(argv[4]));
  const std::string sCollate = ChoiceOf(pPpd, nOptions, pOptions, "Collate");
  job.bCollate = sCollate == "True" || sCollate == "true";
  if (const char* pszHandling = cupsGetOption("multiple-document-handling", nOptions, pOptions)) {
    job.bCollate = std::strcmp(pszHandling, "separate-documents-uncollated-copies") != 0;
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (const OptionMap& option : kOptions) {
    std::string sValue = ChoiceOf(pPpd, nOptions, pOptions, option.pszOption);
    if (std::strcmp(option.pszOption, "ColorModel") == 0) {
      sValue = sValue.empty() ? "" : (sValue == "Gray" ? "Mono" : "Color");
    }
    if (IsPlainWord(sValue)) settings.emplace_back(option.pszSetting, sValue);
  }
  // The adjustments take effect with ColorEnhance on: a job that asks for
  // one turns it on, unless it also asks for ColorEnhance itself.
  bool bAdjusted = false;
  for (const char* pszAdjustment : kAdjustments) {
    const std::string sValue = ChoiceOf(pPpd, nOptions, pOptions, pszAdjustment);
    if (!IsAdjustment(sValue)) continue;
    settings.emplace_back(pszAdjustment, sValue);
    bAdjusted = bAdjusted || std::strtol(sValue.c_str(), nullptr, 10) != 0;
  }
  if (bAdjusted && cupsGetOption("ColorEnhance", nOptions, pOptions) == nullptr) {
    std::erase_if(settings, [](const auto& setting) { return setting.first == "ColorEnhance"; });
    settings.emplace_back("ColorEnhance", "ON");
  }
  std::string sResolution = "600x600dpi";
  for (const auto& [sKey, sValue] : settings) {
    if (sKey == "RResolution") sResolution = sValue;
  }
  job.nDpi = sResolution == "150x150dpi" ? 150 : sResolution == "300x300dpi" ? 300 : 600;
  job.sPaper = ChoiceOf(pPpd, nOptions, pOptions, "PageSize");
  if (pPpd != nullptr) ppdClose(pPpd);
  cupsFreeOptions(nOptions, pOptions);

  cups_raster_t* pRaster = cupsRasterOpen(nInFd, CUPS_RASTER_READ);
  cups_page_header2_t header{};
  if (pRaster == nullptr || !cupsRasterReadHeader2(pRaster, &header)) {
    std::fprintf(stderr, "ERROR: rastertoztk: the job holds no raster page\n");
    if (pRaster != nullptr) cupsRasterClose(pRaster);
    return 1;
  }
  if (job.sPaper.empty()) job.sPaper = header.cupsPageSizeName;
  const Paper* pPaper = nullptr;
  for (const Paper& paper : kPapers) {
    if (job.sPaper == paper.pszKeyword) pPaper = &paper;
  }
  if (pPaper == nullptr || header.cupsBitsPerColor != 8 || header.cupsColorOrder != CUPS_ORDER_CHUNKED ||
      header.HWResolution[0] == 0 || header.HWResolution[1] == 0) {
    std::fprintf(stderr, "ERROR: rastertoztk: unsupported page (paper \"%s\", %u bits per colour)\n",
                 job.sPaper.c_str(), header.cupsBitsPerColor);
    cupsRasterClose(pRaster);
    return 1;
  }

  TempDir temp;
  const char* pszTmp = std::getenv("TMPDIR");
  std::string sPattern = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/rastertoztk-XXXXXX";
  if (mkdtemp(sPattern.data()) == nullptr) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot make a temporary directory\n");
    cupsRasterClose(pRaster);
    return 1;
  }
  temp.sPath = sPattern;
  const std::string sSettingsPath = temp.sPath + "/settings.rc";
  const std::string sPaperPath = temp.sPath + "/paperinfo";
  if (!WriteText(sSettingsPath, SettingsText(job, settings)) ||
      !WriteText(sPaperPath, std::string(pPaper->pszKeyword) + ":rastertoztk\t" + std::to_string(pPaper->nWidth) +
                                 "\t" + std::to_string(pPaper->nHeight) + "\n")) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot write the job's settings\n");
    cupsRasterClose(pRaster);
    return 1;
  }
  // Collated copies: the pages are kept to be sent again.
  int nSpoolFd = -1;
  if (job.bCollate && job.nCopies > 1) {
    nSpoolFd = open((temp.sPath + "/pages.ppm").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  }

  int aIn[2];
  int aErr[2];
  if (pipe(aIn) != 0 || pipe(aErr) != 0) {
    cupsRasterClose(pRaster);
    return 1;
  }
  const std::string sFilter = FilterPath();
  std::vector<std::string> args = {sFilter, "-pi", sPaperPath, "-rc", sSettingsPath};
  std::vector<char*> argvFilter;
  for (std::string& arg : args) argvFilter.push_back(arg.data());
  argvFilter.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, aIn[0], 0);
  posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
  posix_spawn_file_actions_addclose(&actions, aIn[1]);
  posix_spawn_file_actions_addclose(&actions, aErr[0]);
  if (nSpoolFd >= 0) posix_spawn_file_actions_addclose(&actions, nSpoolFd);
  pid_t nChild = -1;
  struct sigaction term {};
  term.sa_handler = OnTerm;
  sigaction(SIGTERM, &term, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int nSpawn = posix_spawn(&nChild, sFilter.c_str(), &actions, nullptr, argvFilter.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(aIn[0]);
  close(aErr[1]);
  if (nSpawn != 0) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot run %s: %s\n", sFilter.c_str(), std::strerror(nSpawn));
    close(aIn[1]);
    close(aErr[0]);
    cupsRasterClose(pRaster);
    return 1;
  }
  g_nChild = nChild;
  g_nInputFd = nInFd;
  if (g_bCancelled) kill(nChild, SIGTERM);
  std::thread relay(RelayMessages, aErr[0]);

  int nPage = 0;
  bool bOk = true;
  do {
    ++nPage;
    std::fprintf(stderr, "INFO: rastertoztk: page %d\n", nPage);
    bOk = ConvertPage(pRaster, header, job, *pPaper, aIn[1], nSpoolFd);
  } while (bOk && !g_bCancelled && cupsRasterReadHeader2(pRaster, &header));
  cupsRasterClose(pRaster);
  for (int nCopy = 1; bOk && nSpoolFd >= 0 && nCopy < job.nCopies && !g_bCancelled; ++nCopy) {
    std::array<uint8_t, 1 << 16> aBuffer{};
    lseek(nSpoolFd, 0, SEEK_SET);
    for (ssize_t n; bOk && !g_bCancelled && (n = read(nSpoolFd, aBuffer.data(), aBuffer.size())) > 0;) {
      bOk = WriteAll(aIn[1], aBuffer.data(), static_cast<size_t>(n));
    }
  }
  if (nSpoolFd >= 0) close(nSpoolFd);
  close(aIn[1]);

  int nStatus = 0;
  while (waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR) {
  }
  g_nChild = 0;
  relay.join();
  close(aErr[0]);
  if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
  std::fprintf(stderr, "ERROR: rastertoztk: ztkfilter ended by signal %d\n", WTERMSIG(nStatus));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  return Run(argc, argv);
}
