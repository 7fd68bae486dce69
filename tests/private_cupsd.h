// A private CUPS scheduler for the tests: its own socket, spool, state,
// temporary folder and logs in a scratch directory, the system's server
// programs (backends, filters) with the test's own filters beside them.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_util.h"

namespace ztktest {

struct PrivateCupsd {
  ScratchDir dir;
  std::string sSocket;
  pid_t nDaemon = -1;

  PrivateCupsd() = default;
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;
  ~PrivateCupsd() { Stop(); }

  // Writes the configuration; each extra filter (name, program) is linked
  // into the server programs' filter folder.
  void Configure(const std::vector<std::pair<std::string, std::string>>& extraFilters) {
    namespace fs = std::filesystem;
    const std::string& t = dir.Path();
    chmod(t.c_str(), 0755);
    for (const char* pszSub : {"etc", "spool", "state", "cache", "tmp", "log", "serverbin", "out"}) {
      fs::create_directories(t + "/" + pszSub);
    }
    chmod((t + "/tmp").c_str(), 01777);
    chmod((t + "/out").c_str(), 0777);
    for (const auto& sub : fs::directory_iterator("/usr/lib/cups")) {
      if (!sub.is_directory()) continue;
      const fs::path target = fs::path(t) / "serverbin" / sub.path().filename();
      fs::create_directories(target);
      for (const auto& entry : fs::directory_iterator(sub.path())) {
        fs::create_symlink(entry.path(), target / entry.path().filename());
      }
    }
    for (const auto& [sName, sProgram] : extraFilters) {
      fs::create_symlink(sProgram, fs::path(t) / "serverbin/filter" / sName);
    }
    sSocket = t + "/cups.sock";
    WriteFile(t + "/etc/cupsd.conf", "LogLevel debug\nListen " + sSocket +
                                         "\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    std::string files = "ServerRoot " + t + "/etc\nRequestRoot " + t + "/spool\nStateDir " + t + "/state\nCacheDir " +
                        t + "/cache\nTempDir " + t + "/tmp\nErrorLog " + t + "/log/error_log\nAccessLog " + t +
                        "/log/access_log\nPageLog " + t + "/log/page_log\nServerBin " + t +
                        "/serverbin\nDataDir /usr/share/cups\nFileDevice Yes\nPrintcap /dev/null\n";
    if (geteuid() == 0) files += "User lp\nGroup lp\n";
    WriteFile(t + "/etc/cups-files.conf", files);
  }

  // Starts the scheduler; false when it cannot run here.
  bool Start() {
    namespace fs = std::filesystem;
    const std::string& t = dir.Path();
    nDaemon = ztktest::Start({"/usr/sbin/cupsd", "-f", "-c", t + "/etc/cupsd.conf", "-s", t + "/etc/cups-files.conf"},
                             -1, dir);
    if (nDaemon < 0) return false;
    for (int i = 0; i < 100 && !fs::exists(sSocket); ++i) {
      if (waitpid(nDaemon, nullptr, WNOHANG) == nDaemon) {
        nDaemon = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fs::exists(sSocket);
  }

  void Stop() {
    if (nDaemon <= 0) return;
    kill(nDaemon, SIGTERM);
    waitpid(nDaemon, nullptr, 0);
    nDaemon = -1;
  }

  // Runs a CUPS client program (lp, lpadmin, lpstat) against this scheduler.
  ProcessResult Client(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"-h", sSocket});
    return RunProcess(args, "", dir);
  }

  // Waits (up to two minutes) until the queue holds no job.
  void WaitIdle(const std::string& sQueue) const {
    for (int i = 0; i < 600; ++i) {
      if (Client({"lpstat", "-o", sQueue}).out.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::string ErrorLog() const { return ReadFile(dir.File("log/error_log")); }

  // Waits (up to a minute) until the scheduler's log holds the text. A queue
  // made from the printer's own attributes gets its PPD from a background
  // task of the scheduler, after lpadmin has returned; until that ends, a job
  // sent to it finds no filters and is aborted.
  bool WaitForLog(const std::string& sText) const {
    return WaitForFileText(dir.File("log/error_log"), sText, std::chrono::minutes(1));
  }
};

}  // namespace ztktest
