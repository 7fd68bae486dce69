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
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include "fd_io.h"
#include "filter_process.h"
#include "job_files.h"
#include "page_fit.h"
#include "papers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace jobhost = ztk::jobhost;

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
};

jobhost::Settings JobSettings(const Job& job, jobhost::Settings settings) {
  settings.emplace_back("PaperType", job.sPaper);
  const bool bFilterCopies = job.nCopies > 1 && !job.bCollate;
  settings.emplace_back("Copies", std::to_string(bFilterCopies ? job.nCopies : 1));
  settings.emplace_back("Collate", bFilterCopies ? "OFF" : "ON");
  return settings;
}

// Messages of ztkfilter to the scheduler's log: its numbered error lines
// become CUPS error lines, its other lines pass as they are.
void RelayMessage(const std::string& sLine) {
  if (sLine.rfind("Error: ", 0) == 0) {
    std::fprintf(stderr, "ERROR: ztkfilter: %s\n", sLine.c_str() + 7);
  } else {
    std::fprintf(stderr, "%s\n", sLine.c_str());
  }
}

// One CUPS page as the PPM page ztkfilter reads: the printable area at the
// job's resolution, taken from the CUPS page at its own resolution (nearest
// pixel), white where the CUPS page has nothing.
bool ConvertPage(cups_raster_t* pRaster, const cups_page_header2_t& header, const Job& job,
                 const jobhost::Paper& paper, int nOutFd, int nSpoolFd) {
  const int nWidth = jobhost::PagePixels(paper.nWidth, job.nDpi);
  const int nHeight = jobhost::PagePixels(paper.nHeight, job.nDpi);
  // The raster covers the whole page, or only its imaging box.
  const double fPageWidth = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  const double fPageHeight = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  const bool bWholePage = header.cupsWidth * 72.0 / header.HWResolution[0] >= fPageWidth - 1.0;
  const double fRasterLeft = bWholePage ? 0.0 : header.cupsImagingBBox[0];
  const double fRasterTop = bWholePage ? 0.0 : fPageHeight - header.cupsImagingBBox[3];
  const int nChannels = header.cupsColorSpace == CUPS_CSPACE_RGB ? 3 : 1;
  const jobhost::PixelKind kind = nChannels == 3                           ? jobhost::PixelKind::kRgb
                                  : header.cupsColorSpace == CUPS_CSPACE_K ? jobhost::PixelKind::kBlack
                                                                           : jobhost::PixelKind::kGray;
  auto write = [&](const void* pData, size_t nSize) {
    return !g_bCancelled && jobhost::WriteAll(nOutFd, pData, nSize) &&
           (nSpoolFd < 0 || jobhost::WriteAll(nSpoolFd, pData, nSize));
  };
  jobhost::PageFitter fitter(
      nWidth, nHeight,
      jobhost::MapAxis(paper, true, job.nDpi, nWidth, fRasterLeft, static_cast<int>(header.HWResolution[0]), fPageWidth),
      jobhost::MapAxis(paper, false, job.nDpi, nHeight, fRasterTop, static_cast<int>(header.HWResolution[1]),
                       fPageHeight),
      static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight), kind,
      [&](const uint8_t* pRow, size_t nBytes) { return write(pRow, nBytes); });
  const std::string sPpmHeader = fitter.Header();
  if (!write(sPpmHeader.data(), sPpmHeader.size())) return false;
  std::vector<uint8_t> aIn(header.cupsBytesPerLine);
  for (unsigned y = 0; y < header.cupsHeight; ++y) {
    if (cupsRasterReadPixels(pRaster, aIn.data(), header.cupsBytesPerLine) == 0) return false;
    if (!fitter.PutLine(aIn.data())) return false;
  }
  return fitter.Finish();
}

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
  jobhost::Settings settings;
  for (const OptionMap& option : kOptions) {
    std::string sValue = ChoiceOf(pPpd, nOptions, pOptions, option.pszOption);
    if (std::strcmp(option.pszOption, "ColorModel") == 0) {
      sValue = sValue.empty() ? "" : (sValue == "Gray" ? "Mono" : "Color");
    }
    if (jobhost::IsSettingValue(sValue)) settings.emplace_back(option.pszSetting, sValue);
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
  job.nDpi = jobhost::PageDpiOf(sResolution);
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
  const jobhost::Paper* pPaper = jobhost::FindPaper(job.sPaper);
  if (pPaper == nullptr || header.cupsBitsPerColor != 8 || header.cupsColorOrder != CUPS_ORDER_CHUNKED ||
      header.HWResolution[0] == 0 || header.HWResolution[1] == 0) {
    std::fprintf(stderr, "ERROR: rastertoztk: unsupported page (paper \"%s\", %u bits per colour)\n",
                 job.sPaper.c_str(), header.cupsBitsPerColor);
    cupsRasterClose(pRaster);
    return 1;
  }

  jobhost::JobDir temp;
  if (!temp.Create("rastertoztk")) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot make a temporary directory\n");
    cupsRasterClose(pRaster);
    return 1;
  }
  if (!temp.WriteJob(JobSettings(job, settings), *pPaper)) {
    std::fprintf(stderr, "ERROR: rastertoztk: cannot write the job's settings\n");
    cupsRasterClose(pRaster);
    return 1;
  }
  // Collated copies: the pages are kept to be sent again.
  int nSpoolFd = -1;
  if (job.bCollate && job.nCopies > 1) {
    nSpoolFd = open((temp.Path() + "/pages.ppm").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }

  struct sigaction term {};
  term.sa_handler = OnTerm;
  sigaction(SIGTERM, &term, nullptr);
  signal(SIGPIPE, SIG_IGN);
  jobhost::FilterProcess filter;
  std::string sError;
  const std::string sFilter = jobhost::FindCompanion("ztkfilter", nullptr, ZTK_FILTER_INSTALL_PATH);
  if (!filter.Start(sFilter, temp.PaperInfoPath(), temp.SettingsPath(), 1, RelayMessage, sError)) {
    std::fprintf(stderr, "ERROR: rastertoztk: %s\n", sError.c_str());
    if (nSpoolFd >= 0) close(nSpoolFd);
    cupsRasterClose(pRaster);
    return 1;
  }
  g_nChild = filter.Pid();
  g_nInputFd = nInFd;
  if (g_bCancelled) filter.Terminate();

  int nPage = 0;
  bool bOk = true;
  do {
    ++nPage;
    std::fprintf(stderr, "INFO: rastertoztk: page %d\n", nPage);
    bOk = ConvertPage(pRaster, header, job, *pPaper, filter.InputFd(), nSpoolFd);
  } while (bOk && !g_bCancelled && cupsRasterReadHeader2(pRaster, &header));
  cupsRasterClose(pRaster);
  for (int nCopy = 1; bOk && nSpoolFd >= 0 && nCopy < job.nCopies && !g_bCancelled; ++nCopy) {
    std::array<uint8_t, 1 << 16> aBuffer{};
    lseek(nSpoolFd, 0, SEEK_SET);
    for (ssize_t n; bOk && !g_bCancelled && (n = read(nSpoolFd, aBuffer.data(), aBuffer.size())) > 0;) {
      bOk = jobhost::WriteAll(filter.InputFd(), aBuffer.data(), static_cast<size_t>(n));
    }
  }
  if (nSpoolFd >= 0) close(nSpoolFd);
  const int nStatus = filter.Wait();
  g_nChild = 0;
  if (nStatus < 128) return nStatus;
  std::fprintf(stderr, "ERROR: rastertoztk: ztkfilter ended by signal %d\n", nStatus - 128);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  return Run(argc, argv);
}
