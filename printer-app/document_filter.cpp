/*
 * Prints a document by running Ghostscript as a child process and passing its pages, line by line,
 * to a JobRun. Page data comes through one pipe to PageReader, which gives up when a page's time
 * has run out; messages come through a second pipe to a thread that logs them and keeps one for
 * the user. PrintDocument starts the JobRun, has SendPages render the document once for each send
 * the plan asks for, and then finishes the run. The child must be ended and the thread joined
 * before the Ghostscript object goes, which its destructor sees to.
 */
#include "document_filter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "job_run.h"
#include "papers.h"

extern char** environ;

namespace ztk::printerapp {
namespace {

using Clock = std::chrono::steady_clock;

// Reads Ghostscript's page stream with a deadline for each page.
class PageReader {
 public:
  PageReader(int nFd, int nPageSeconds) : m_nFd(nFd), m_nPageSeconds(nPageSeconds) {}
  // Sets a fixed moment, not an idle time: slow but steady output does not extend it. Before the
  // first call the deadline is already past, so a Read that has to fetch data would time out at
  // once.
  void StartPage() { m_deadline = Clock::now() + std::chrono::seconds(m_nPageSeconds); }
  bool TimedOut() const { return m_bTimedOut; }

  // Exactly nSize bytes; false at the end of the stream, on an error or when
  // the page's time is up.
  bool Read(void* pData, size_t nSize) {
    auto* p = static_cast<uint8_t*>(pData);
    while (nSize > 0) {
      // Refills only when the buffer is used up, so bytes read ahead carry over from a header to
      // its pixels and on to the next page.
      if (m_nAvail == 0 && !Fill()) return false;
      const size_t n = std::min(nSize, m_nAvail);
      std::memcpy(p, m_aBuffer.data() + m_nPos, n);
      m_nPos += n;
      m_nAvail -= n;
      p += n;
      nSize -= n;
    }
    return true;
  }
  // One decimal token of a PPM header, after white space and comment lines.
  bool ReadNumber(int& nValue) {
    char c = ' ';
    while (std::isspace(static_cast<unsigned char>(c)) || c == '#') {
      if (c == '#') {
        while (c != '\n') {
          if (!Read(&c, 1)) return false;
        }
      }
      if (!Read(&c, 1)) return false;
    }
    long nResult = 0;
    int nDigits = 0;
    // Nine digits fit an int; a tenth is left in c and fails the white-space test below, so
    // 1234567890 is refused rather than overflowing.
    while (std::isdigit(static_cast<unsigned char>(c)) && nDigits < 9) {
      nResult = nResult * 10 + (c - '0');
      ++nDigits;
      if (!Read(&c, 1)) return false;
    }
    nValue = static_cast<int>(nResult);
    // The one character read after the digits is the single white space that ends a PPM header, so
    // after the third number the next byte is the first pixel.
    return nDigits > 0 && std::isspace(static_cast<unsigned char>(c));
  }

 private:
  bool Fill() {
    for (;;) {
      const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      if (nLeft <= 0) {
        m_bTimedOut = true;
        return false;
      }
      pollfd pfd{m_nFd, POLLIN, 0};
      // Waits at most a second at a time, then works out the time left again.
      const int nReady = poll(&pfd, 1, static_cast<int>(std::min<long long>(nLeft, 1000)));
      if (nReady < 0 && errno != EINTR) return false;
      if (nReady <= 0) continue;
      const ssize_t n = read(m_nFd, m_aBuffer.data(), m_aBuffer.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the stream. m_bTimedOut stays false, which is how SendPages tells this
      // from a page that took too long.
      if (n <= 0) return false;
      m_nPos = 0;
      m_nAvail = static_cast<size_t>(n);
      return true;
    }
  }

  int m_nFd;
  int m_nPageSeconds;
  Clock::time_point m_deadline = Clock::now();
  bool m_bTimedOut = false;
  std::vector<uint8_t> m_aBuffer = std::vector<uint8_t>(1 << 16);
  size_t m_nPos = 0;
  size_t m_nAvail = 0;
};

// A length in points with two decimals, whatever the locale.
std::string Points(double fPoints) {
  std::array<char, 32> aText{};
  const auto result = std::to_chars(aText.data(), aText.data() + aText.size(), fPoints, std::chars_format::fixed, 2);
  return std::string(aText.data(), result.ptr);
}

// Owns the child process, the reading end of its output and the message thread. nPid and nOut are
// -1 when there is nothing to end or close, so Stop can run again, as it does in the destructor
// after SendPages has called it. The thread keeps a pointer to this object, which must stay in
// place meanwhile.
struct Ghostscript {
  pid_t nPid = -1;
  int nOut = -1;
  std::thread messages;
  std::mutex mutex;
  std::string sLastMessage;

  ~Ghostscript() { Stop(true); }

  bool Start(const AppConfig& config, pappl_job_t* pJob, const std::string& sFile, const std::string& sTmpDir, int nDpi,
             bool bColor, double fWidthPt, double fHeightPt, unsigned nFirst, unsigned nLast) {
    int aOut[2];
    int aErr[2];
    if (pipe2(aOut, O_CLOEXEC) != 0) return false;
    if (pipe2(aErr, O_CLOEXEC) != 0) {
      close(aOut[0]);
      close(aOut[1]);
      return false;
    }
    const std::string sWidth = "-dDEVICEWIDTHPOINTS=" + Points(fWidthPt);
    const std::string sHeight = "-dDEVICEHEIGHTPOINTS=" + Points(fHeightPt);
    // Safe mode: the document may read and write no file but its own.
    std::vector<std::string> args = {config.sGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                                     bColor ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw", "-r" + std::to_string(nDpi),
                                     sWidth, sHeight, "-dFIXEDMEDIA", "-dFitPage", "-sstdout=%stderr",
                                     "-sOutputFile=%stdout"};
    if (nFirst > 1) args.push_back("-dFirstPage=" + std::to_string(nFirst));
    if (nLast >= nFirst && nLast < 100000) args.push_back("-dLastPage=" + std::to_string(nLast));
    args.push_back("-f");
    args.push_back(sFile);
    std::string sCommand;
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
      sCommand += " " + arg;
    }
    argv.push_back(nullptr);
    papplLogJob(pJob, PAPPL_LOGLEVEL_DEBUG, "Running%s", sCommand.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 gives the child copies without the close-on-exec flag, while the original pipe ends
    // close when Ghostscript starts. Page data goes to descriptor 1; -sstdout=%stderr keeps the
    // document's own printed text out of it.
    posix_spawn_file_actions_adddup2(&actions, aOut[1], 1);
    posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a stop reaches all it started
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Safe mode still lets a document use Ghostscript's temporary folder:
    // it gets the job's private one.
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
      if (std::strncmp(*p, "TMPDIR=", 7) != 0) env.emplace_back(*p);
    }
    env.push_back("TMPDIR=" + sTmpDir);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Takes a path, not a name to look up in PATH, and returns the error number itself instead of
    // setting errno.
    const int nSpawn = posix_spawn(&nPid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its writing ends, or the readers would wait for an end of stream
    // that cannot come.
    close(aOut[1]);
    close(aErr[1]);
    if (nSpawn != 0) {
      nPid = -1;
      close(aOut[0]);
      close(aErr[0]);
      papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Cannot run %s: %s", config.sGhostscript.c_str(), std::strerror(nSpawn));
      return false;
    }
    nOut = aOut[0];
    // Runs beside the page loop so that a full message pipe cannot block Ghostscript while
    // SendPages waits for pixels. It takes over aErr[0] and closes it when the stream ends.
    messages = std::thread([this, pJob, nFd = aErr[0]] {
      std::string sPending;
      char aBuffer[4096];
      for (ssize_t n; (n = read(nFd, aBuffer, sizeof(aBuffer))) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        sPending.append(aBuffer, static_cast<size_t>(n));
        for (size_t nEnd; (nEnd = sPending.find('\n')) != std::string::npos; sPending.erase(0, nEnd + 1)) {
          const std::string sLine = sPending.substr(0, nEnd);
          if (sLine.empty()) continue;
          papplLogJob(pJob, PAPPL_LOGLEVEL_WARN, "Ghostscript: %s", sLine.c_str());
          std::lock_guard<std::mutex> lock(mutex);
          // The first line stands until one containing "Error" turns up; later such lines replace
          // it.
          if (sLastMessage.empty() || sLine.find("Error") != std::string::npos) sLastMessage = sLine;
        }
      }
      close(nFd);
    });
    return true;
  }

  // Ends Ghostscript (killed when bKill) and returns its exit status, -1 when
  // it did not end by itself.
  int Stop(bool bKill) {
    int nResult = -1;
    if (nPid > 0) {
      if (bKill) kill(-nPid, SIGKILL);
      // Closed before the wait: a Ghostscript still writing then meets a broken pipe instead of
      // blocking on a full one, where waitpid would wait for ever.
      if (nOut >= 0) close(nOut);
      nOut = -1;
      int nStatus = 0;
      while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
      }
      nPid = -1;
      nResult = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }
    if (nOut >= 0) close(nOut);
    nOut = -1;
    if (messages.joinable()) messages.join();
    return nResult;
  }

  std::string LastMessage() {
    std::lock_guard<std::mutex> lock(mutex);
    return sLastMessage;
  }
};

enum class Outcome { kDone, kStopped, kFailed };

// Sends the document's pages once. kStopped: the job or its device asked to
// stop; kFailed: the document could not be rendered (reasons set).
Outcome SendPages(pappl_job_t* pJob, JobRun& run, const AppConfig& config, const pappl_pr_options_t& options,
                  double fWidthPt, double fHeightPt, int& nPages) {
  const JobPlan& plan = run.Plan();
  const bool bColor = options.print_color_mode == PAPPL_COLOR_MODE_COLOR;
  Ghostscript gs;
  if (!gs.Start(config, pJob, papplJobGetFilename(pJob), run.PrivateDir(), plan.nPageDpi, bColor, fWidthPt, fHeightPt,
                options.first_page, options.last_page)) {
    papplJobSetReasons(pJob, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    papplJobSetMessage(pJob, "Cannot run Ghostscript to render the document.");
    return Outcome::kFailed;
  }
  PageReader reader(gs.nOut, config.nPageSeconds);
  std::vector<uint8_t> aLine;
  nPages = 0;
  bool bIncomplete = false;
  for (;;) {
    reader.StartPage();
    char aMagic[2];
    int nWidth = 0;
    int nHeight = 0;
    int nMax = 0;
    if (!reader.Read(aMagic, 2)) break;  // the end of the document
    // P6 is colour and P5 grey. The && chain reads width, height and maximum in the order the
    // header has them.
    const bool bHeader = aMagic[0] == 'P' && (aMagic[1] == '6' || aMagic[1] == '5') && reader.ReadNumber(nWidth) &&
                         reader.ReadNumber(nHeight) && reader.ReadNumber(nMax);
    if (!bHeader || nMax != 255 || nWidth <= 0 || nHeight <= 0) break;
    const int nChannels = aMagic[1] == '6' ? 3 : 1;
    aLine.resize(static_cast<size_t>(nWidth) * nChannels);
    ++nPages;
    bool bOk = run.BeginPage(nWidth, nHeight, plan.nPageDpi, plan.nPageDpi, fWidthPt, fHeightPt,
                             nChannels == 3 ? jobhost::PixelKind::kRgb : jobhost::PixelKind::kGray);
    for (int y = 0; bOk && y < nHeight; ++y) bOk = reader.Read(aLine.data(), aLine.size()) && run.PutLine(aLine.data());
    if (bOk && run.EndPage()) {
      papplJobSetImpressionsCompleted(pJob, 1);
    } else {
      // Returning here lets the destructor kill Ghostscript; no reasons are set, since the
      // document is not what ended the job.
      if (run.ShouldStop()) return Outcome::kStopped;
      bIncomplete = true;
      break;
    }
  }
  const bool bTimedOut = reader.TimedOut();
  // Unless time ran out, Ghostscript is left to exit by itself, because its status is part of the
  // verdict below.
  const int nStatus = gs.Stop(bTimedOut);
  if (bTimedOut) {
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    papplJobSetMessage(pJob, "Page %d took longer than %d seconds to render; the job is stopped.", nPages + 1,
                       config.nPageSeconds);
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Page %d took longer than %d seconds to render.", nPages + 1,
                config.nPageSeconds);
    return Outcome::kFailed;
  }
  // Exit status 0 is not enough: a document that yields no page, or one that broke off inside a
  // page, is also an error.
  if (nStatus != 0 || nPages == 0 || bIncomplete) {
    const std::string sWhy = gs.LastMessage();
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    papplJobSetMessage(pJob, "The document could not be rendered%s%s", sWhy.empty() ? "." : ": ", sWhy.c_str());
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Ghostscript ended with status %d after %d pages.", nStatus, nPages);
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

}  // namespace

bool PrintDocument(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData) {
  const AppConfig& config = *static_cast<const AppConfig*>(pData);
  pappl_pr_options_t* pOptions = papplJobCreatePrintOptions(pJob, 0, true);
  if (pOptions == nullptr) return false;
  bool bOk = false;
  {
    JobRun run(pJob, pDevice, config);
    if (run.Start(*pOptions, false)) {
      // PAPPL gives media sizes in hundredths of a millimetre, 2540 to the inch: 21590 becomes 612
      // points.
      double fWidthPt = pOptions->media.size_width * 72.0 / 2540.0;
      double fHeightPt = pOptions->media.size_length * 72.0 / 2540.0;
      Outcome outcome = Outcome::kDone;
      int nPages = 0;
      for (int nSend = 0; nSend < run.Plan().nSends && outcome == Outcome::kDone; ++nSend) {
        outcome = SendPages(pJob, run, config, *pOptions, fWidthPt, fHeightPt, nPages);
        if (outcome == Outcome::kFailed) run.Abort();
        // The page count is known only after the first full pass: 3 pages sent twice are 6
        // impressions.
        if (nSend == 0 && outcome == Outcome::kDone) papplJobSetImpressions(pJob, nPages * run.Plan().nSends);
      }
      // Finish stands first because && would otherwise skip it after a failed or stopped send, and
      // a started run has to be finished in those cases too.
      bOk = run.Finish() && outcome == Outcome::kDone;
    }
  }
  papplJobDeletePrintOptions(pOptions);
  return bOk;
}

}  // namespace ztk::printerapp
