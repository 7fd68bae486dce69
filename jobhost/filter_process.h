// Runs ztkfilter for one job: pages go in through a pipe, the printer stream
// comes out on a descriptor the caller chooses (or a pipe it reads), and each
// line of the filter's messages is handed to the caller from a thread of its
// own while the job runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

namespace ztk::jobhost {

// A companion program: beside the running program, else in the folder the
// build tree gives it (relative to the running program, may be null), else
// its installed path.
std::string FindCompanion(const char* pszName, const char* pszBuildSubdir, const char* pszInstalledPath);

class FilterProcess {
 public:
  using LineSink = std::function<void(const std::string& sLine)>;

  FilterProcess() = default;
  FilterProcess(const FilterProcess&) = delete;
  FilterProcess& operator=(const FilterProcess&) = delete;
  ~FilterProcess() { Wait(); }

  // Starts sFilter -pi sPaperInfo -rc sSettings. nStdout >= 0: the printer
  // stream goes there; -1: into a pipe read through TakeOutput(). False with
  // sError set when the pipes or the process cannot be had.
  bool Start(const std::string& sFilter, const std::string& sPaperInfo, const std::string& sSettings, int nStdout,
             LineSink onMessage, std::string& sError);

  int InputFd() const { return m_nInput; }
  // The read end of the printer stream's pipe, now the caller's to close.
  int TakeOutput() {
    const int nFd = m_nOutput;
    m_nOutput = -1;
    return nFd;
  }
  pid_t Pid() const { return m_nPid; }

  // No more pages: the filter ends the job when it has read what was sent.
  void CloseInput();
  // Asks the filter to stop (SIGTERM): a page under way ends at once with its
  // form feed.
  void Terminate() const;
  // Closes the input, waits for the filter and its messages. The exit status,
  // or 128 + the signal that ended it; -1 when nothing was started. Safe to
  // call more than once (later calls return the same status).
  int Wait();

 private:
  pid_t m_nPid = -1;
  int m_nInput = -1;
  int m_nOutput = -1;
  int m_nStatus = -1;
  std::thread m_relay;
};

}  // namespace ztk::jobhost
