/*
 * Runs one print job through the external filter. Start plans the job, writes its settings files
 * and launches the filter; pages then go in row by row through BeginPage, PutLine and EndPage,
 * while a separate thread carries the filter's output to the device and into a capture file.
 * Finish closes the input, waits for the thread and the process, sets the job's outcome and makes
 * the preview. Cancelling, aborting and device loss all end the filter early, and the writing side
 * notices through ShouldStop.
 */
#include "job_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fd_io.h"

extern char** environ;

namespace ztk::printerapp {
namespace {

bool StartsWith(const std::string& s, const char* pszPrefix) { return s.rfind(pszPrefix, 0) == 0; }

// Runs a companion program with its output (both streams) into a file; its
// exit status, or -1 when it could not run.
int RunToFile(std::vector<std::string> args, const std::string& sOutput) {
  // The argument pointers refer into args, which is taken by value so that its strings are
  // writable and outlive the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, sOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: duplicating it lets both streams share one file offset,
  // so they do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t nPid = -1;
  // The program is not searched for in PATH, so the first argument has to be a usable path.
  const int nSpawn = posix_spawn(&nPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (nSpawn != 0) return -1;
  int nStatus = 0;
  while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit status and is reported as -1, the same as one that was
  // not started.
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Keeps the newest previews; the rest go.
void PrunePreviews(const std::filesystem::path& root, int nKeep) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> dirs;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    if (entry.is_directory(error)) dirs.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (static_cast<int>(dirs.size()) <= nKeep) return;
  // Pairs sort by time first, so the oldest come first. With five directories and three to keep,
  // the loop removes indices 0 and 1 and stops at 2, since 2 + 3 is not below 5.
  std::sort(dirs.begin(), dirs.end());
  for (size_t i = 0; i + static_cast<size_t>(nKeep) < dirs.size(); ++i) std::filesystem::remove_all(dirs[i].second, error);
}

}  // namespace

IppChoices ChoicesOf(pappl_job_t* pJob, const pappl_pr_options_t& options) {
  IppChoices choices;
  choices.sMediaName = options.media.size_name;
  // Borderless is not a flag in the options; it is read from all four margins being zero.
  choices.bBorderless = options.media.left_margin == 0 && options.media.right_margin == 0 &&
                        options.media.top_margin == 0 && options.media.bottom_margin == 0;
  choices.sMediaType = options.media.type;
  choices.nResolution = options.printer_resolution[0];
  choices.bColor = options.print_color_mode == PAPPL_COLOR_MODE_COLOR;
  choices.bPhoto = options.print_content_optimize == PAPPL_CONTENT_PHOTO;
  choices.nCopies = options.copies;
  // Without the attribute, bCollate keeps its default of true; only the uncollated keyword turns
  // it off.
  if (ipp_attribute_t* pHandling = papplJobGetAttribute(pJob, "multiple-document-handling"); pHandling != nullptr) {
    const char* pszValue = ippGetString(pHandling, 0, nullptr);
    choices.bCollate = pszValue == nullptr || std::strcmp(pszValue, "separate-documents-uncollated-copies") != 0;
  }
  for (int i = 0; i < options.num_vendor; ++i) {
    choices.vendor.emplace_back(options.vendor[i].name, options.vendor[i].value);
  }
  // What the job does not say, the queue's defaults do (the web interface
  // and Set-Printer-Attributes change them). The attributes are a copy.
  ipp_t* pDefaults = papplPrinterGetDriverAttributes(papplJobGetPrinter(pJob));
  for (const VendorOption& option : VendorOptions()) {
    const bool bGiven = std::any_of(choices.vendor.begin(), choices.vendor.end(),
                                    [&](const auto& entry) { return entry.first == option.pszName; });
    const std::string sDefault = std::string(option.pszName) + "-default";
    // Defaults are appended after the job's own values and PlanJob lets the last entry win, so an
    // option the job gave must be skipped here or its default would override it.
    ipp_attribute_t* pAttr = bGiven ? nullptr : ippFindAttribute(pDefaults, sDefault.c_str(), IPP_TAG_ZERO);
    if (pAttr == nullptr) continue;
    std::array<char, 256> aValue{};
    ippAttributeString(pAttr, aValue.data(), aValue.size());
    choices.vendor.emplace_back(option.pszName, aValue.data());
  }
  // Safe to drop now because the values were copied into strings.
  ippDelete(pDefaults);
  return choices;
}

JobRun::JobRun(pappl_job_t* pJob, pappl_device_t* pDevice, const AppConfig& config)
    : m_pJob(pJob), m_pDevice(pDevice), m_config(config) {}

// Covers a run that was started but left early: the pump thread has to be joined before the
// members it uses go away. After an explicit Finish this second call changes nothing.
JobRun::~JobRun() {
  Finish();
  if (m_pCapture != nullptr) std::fclose(m_pCapture);
}

// With bFilterCopies the job is planned as uncollated, so the filter makes the copies and nSends
// is 1. On failure the reason and message are already set on the job, and m_bStarted stays unset,
// which makes the later calls harmless.
bool JobRun::Start(const pappl_pr_options_t& options, bool bFilterCopies) {
  std::string sError;
  IppChoices choices = ChoicesOf(m_pJob, options);
  if (bFilterCopies) choices.bCollate = false;
  std::optional<JobPlan> plan = PlanJob(choices, sError);
  if (!plan) {
    papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "%s", sError.c_str());
    papplJobSetMessage(m_pJob, "%s", sError.c_str());
    papplJobSetReasons(m_pJob, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  m_plan = std::move(*plan);
  std::string sSettings;
  for (const auto& [sKey, sValue] : m_plan.settings) sSettings += " " + sKey + "=" + sValue;
  papplLogJob(m_pJob, PAPPL_LOGLEVEL_INFO, "ztkfilter settings:%s", sSettings.c_str());
  if (!m_dir.Create("ztk-job") || !m_dir.WriteJob(m_plan.settings, *m_plan.pPaper)) {
    sError = std::string("cannot write the job's settings: ") + std::strerror(errno);
  } else if (m_filter.Start(m_config.sFilter, m_dir.PaperInfoPath(), m_dir.SettingsPath(), -1,
                            [this](const std::string& sLine) { OnFilterMessage(sLine); }, sError)) {
    m_sCapturePath = m_dir.Path() + "/stream.ztk";
    // A capture that cannot be opened does not stop the job; the pump skips a null file and still
    // feeds the printer.
    m_pCapture = std::fopen(m_sCapturePath.c_str(), "wbx");
    // The output has to be drained while pages are written: a filter blocked on a full output pipe
    // would stop reading its input, and both sides would wait for ever. The capture is opened
    // first because the thread uses it from its first read.
    m_pump = std::thread(&JobRun::PumpStream, this, m_filter.TakeOutput());
    m_bStarted = true;
    return true;
  }
  papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "%s", sError.c_str());
  papplJobSetMessage(m_pJob, "%s", sError.c_str());
  papplJobSetReasons(m_pJob, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
  return false;
}

// Runs on its own thread until the filter closes its output. It owns the descriptor and closes it
// at the end.
void JobRun::PumpStream(int nFd) {
  std::vector<char> aBuffer(1 << 16);
  for (;;) {
    const ssize_t n = read(nFd, aBuffer.data(), aBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A short write, for instance on a full disk, gives up the capture and deletes the partial
    // file, while the data still goes to the printer.
    if (m_pCapture != nullptr && std::fwrite(aBuffer.data(), 1, static_cast<size_t>(n), m_pCapture) != static_cast<size_t>(n)) {
      std::fclose(m_pCapture);
      m_pCapture = nullptr;
      std::remove(m_sCapturePath.c_str());
    }
    if (!m_bDeviceFailed && papplDeviceWrite(m_pDevice, aBuffer.data(), static_cast<size_t>(n)) < 0) {
      // The printer is gone: stop making pages it cannot receive. What the
      // filter still writes is read and dropped so that it can end.
      m_bDeviceFailed = true;
      m_filter.Terminate();
    }
  }
  close(nFd);
}

void JobRun::OnFilterMessage(const std::string& sLine) {
  pappl_loglevel_t level = PAPPL_LOGLEVEL_DEBUG;
  if (StartsWith(sLine, "ERROR:") || StartsWith(sLine, "Error:")) {
    level = PAPPL_LOGLEVEL_ERROR;
    // Finish reads the last error under the same lock to add it to the job's message.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sLastError = sLine;
  } else if (StartsWith(sLine, "WARNING:")) {
    level = PAPPL_LOGLEVEL_WARN;
  } else if (StartsWith(sLine, "INFO:")) {
    level = PAPPL_LOGLEVEL_INFO;
  }
  papplLogJob(m_pJob, level, "ztkfilter: %s", sLine.c_str());
}

// Polled before each write to the filter. A lost device needs no signal here, as the pump has
// already sent it; for a cancelled job the exchange makes sure that this class signals the filter
// once, whichever of ShouldStop, Abort or Finish comes first.
bool JobRun::ShouldStop() {
  if (m_bDeviceFailed) return true;
  if (papplJobIsCanceled(m_pJob)) {
    if (!m_bCancelSent.exchange(true)) m_filter.Terminate();
    return true;
  }
  return false;
}

// Does not wait for the filter; Finish still has to run. The flag makes Finish log a stop instead
// of reporting the filter's exit status as a failure.
void JobRun::Abort() {
  m_bAborted = true;
  if (m_bStarted && !m_bCancelSent.exchange(true)) m_filter.Terminate();
}

bool JobRun::WriteToFilter(const void* pData, size_t nSize) {
  return m_bStarted && !ShouldStop() && jobhost::WriteAll(m_filter.InputFd(), pData, nSize);
}

// Needs a successful Start, which sets the paper in the plan. The target size comes from the paper
// and the plan's dpi, the source size and resolution from the caller, and the two axis maps join
// them, so the source may have a different resolution from the page.
bool JobRun::BeginPage(int nSourceWidth, int nSourceHeight, int nXRes, int nYRes, double fSheetWidthPt,
                       double fSheetHeightPt, jobhost::PixelKind kind) {
  const jobhost::Paper& paper = *m_plan.pPaper;
  const int nDpi = m_plan.nPageDpi;
  const int nWidth = jobhost::PagePixels(paper.nWidth, nDpi);
  const int nHeight = jobhost::PagePixels(paper.nHeight, nDpi);
  const jobhost::AxisMap x = jobhost::MapAxis(paper, true, nDpi, nWidth, 0.0, nXRes, fSheetWidthPt);
  const jobhost::AxisMap y = jobhost::MapAxis(paper, false, nDpi, nHeight, 0.0, nYRes, fSheetHeightPt);
  m_pFitter = std::make_unique<jobhost::PageFitter>(
      nWidth, nHeight, x, y, nSourceWidth, nSourceHeight, kind,
      [this](const uint8_t* pRow, size_t nBytes) { return WriteToFilter(pRow, nBytes); });
  ++m_nPages;
  papplLogJob(m_pJob, PAPPL_LOGLEVEL_INFO, "Page %d: %dx%d pixels at %d dpi from %dx%d at %dx%d dpi", m_nPages, nWidth,
              nHeight, nDpi, nSourceWidth, nSourceHeight, nXRes, nYRes);
  // The header has to reach the filter before any row, so it is sent here and PutLine follows.
  const std::string sHeader = m_pFitter->Header();
  return WriteToFilter(sHeader.data(), sHeader.size());
}

bool JobRun::PutLine(const unsigned char* pLine) { return m_pFitter != nullptr && m_pFitter->PutLine(pLine); }

// The fitter is dropped even when finishing fails, so further lines are refused until the next
// BeginPage.
bool JobRun::EndPage() {
  const bool bOk = m_pFitter != nullptr && m_pFitter->Finish();
  m_pFitter.reset();
  return bOk;
}

// The order matters: closing the input lets the filter finish, its exit ends the output, that ends
// the pump, and only then are the process status and the capture file settled. Repeated calls
// return the first result.
bool JobRun::Finish() {
  if (m_bFinished || !m_bStarted) return m_bResult;
  m_bFinished = true;
  // Read once, so that a cancel arriving during the wait cannot change how this run is judged
  // halfway through.
  const bool bCancelled = papplJobIsCanceled(m_pJob);
  if (bCancelled && !m_bCancelSent.exchange(true)) m_filter.Terminate();
  m_filter.CloseInput();
  if (m_pump.joinable()) m_pump.join();
  const int nStatus = m_filter.Wait();
  if (!m_bDeviceFailed) papplDeviceFlush(m_pDevice);
  if (m_pCapture != nullptr) {
    std::fclose(m_pCapture);
    m_pCapture = nullptr;
  }
  std::string sLastError;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sLastError = m_sLastError;
  }
  // The causes are tested in this order because a lost device or a cancel also terminates the
  // filter; its odd exit status would otherwise be reported as the fault.
  if (m_bDeviceFailed) {
    papplJobSetReasons(m_pJob, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    papplJobSetMessage(m_pJob, "The connection to the printer was lost; print the job again (Reprint) when it is back.");
    papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "The device stopped taking data; the job is stopped.");
  } else if (bCancelled || m_bAborted) {
    papplLogJob(m_pJob, PAPPL_LOGLEVEL_INFO, "Stopped; ztkfilter ended with status %d.", nStatus);
  } else if (nStatus != 0) {
    const std::string sMessage =
        "ztkfilter stopped with status " + std::to_string(nStatus) + (sLastError.empty() ? "" : ": " + sLastError);
    papplJobSetReasons(m_pJob, nStatus == 6 || nStatus == 7 ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR
                                                             : PAPPL_JREASON_ABORTED_BY_SYSTEM,
                       PAPPL_JREASON_NONE);
    papplJobSetMessage(m_pJob, "%s", sMessage.c_str());
    papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "%s", sMessage.c_str());
  } else {
    m_bResult = true;
  }
  // Must come after the capture is closed, so that its buffered data is on disk, and before the
  // job directory is released, because the preview tools read the settings, paper file and stream
  // from it.
  WritePreview();
  m_dir.Release();
  return m_bResult;
}

// Also runs for failed or cancelled jobs once a capture path was set. The exit statuses of both
// tools are ignored, so a failed preview leaves the job's result as it was.
void JobRun::WritePreview() {
  if (m_config.sPreviewDir.empty() || m_sCapturePath.empty()) return;
  std::error_code error;
  const std::filesystem::path root(m_config.sPreviewDir);
  std::filesystem::create_directories(root, error);
  // Printer 2 and job 17 give the directory "2-17". An older one of that name is removed first,
  // since create_directory returns false for an existing directory and the preview would be
  // skipped.
  const std::filesystem::path dir =
      root / (std::to_string(papplPrinterGetID(papplJobGetPrinter(m_pJob))) + "-" + std::to_string(papplJobGetID(m_pJob)));
  std::filesystem::remove_all(dir, error);
  if (!std::filesystem::create_directory(dir, error)) return;
  RunToFile({m_config.sInfo, "-pi", m_dir.PaperInfoPath(), "-rc", m_dir.SettingsPath()}, (dir / "decision.txt").string());
  RunToFile({m_config.sDecoder, "--summary", "--preview", dir.string(), "--dpi", std::to_string(m_config.nPreviewDpi),
             m_sCapturePath},
            (dir / "stream.txt").string());
  // Pruned last, so the new preview counts towards the number kept.
  PrunePreviews(root, m_config.nPreviewsKept);
}

}  // namespace ztk::printerapp
