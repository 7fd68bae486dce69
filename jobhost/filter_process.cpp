/*
 * Spawns a child program with its input and messages on pipes, and its output too when the caller
 * gives no descriptor. Start hands the read end of the message pipe to a thread running
 * RelayLines, which lasts until that pipe reaches its end. Wait closes the input so that the child
 * can see end of file, reaps the child, and then joins the thread.
 */
#include "filter_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace ztk::jobhost {
namespace {

void RelayLines(int nFd, const FilterProcess::LineSink& onMessage) {
  std::string sPending;
  std::array<char, 4096> aBuffer{};
  for (;;) {
    const ssize_t n = read(nFd, aBuffer.data(), aBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sPending.append(aBuffer.data(), static_cast<size_t>(n));
    // A read may bring several lines or part of one: "ab\ncd" hands over "ab" and keeps "cd" until
    // its newline or the end of the pipe.
    for (size_t nEnd; (nEnd = sPending.find('\n')) != std::string::npos; sPending.erase(0, nEnd + 1)) {
      if (onMessage) onMessage(sPending.substr(0, nEnd));
    }
  }
  if (!sPending.empty() && onMessage) onMessage(sPending);
  close(nFd);
}

// Storing -1 makes a second call harmless, which Start needs when closeAll runs after some ends
// are already closed.
void CloseFd(int& nFd) {
  if (nFd >= 0) close(nFd);
  nFd = -1;
}

}  // namespace

std::string FindCompanion(const char* pszName, const char* pszBuildSubdir, const char* pszInstalledPath) {
  std::array<char, PATH_MAX> aSelf{};
  const ssize_t n = readlink("/proc/self/exe", aSelf.data(), aSelf.size() - 1);
  if (n > 0) {
    const std::filesystem::path dir = std::filesystem::path(std::string(aSelf.data(), static_cast<size_t>(n))).parent_path();
    std::vector<std::filesystem::path> candidates = {dir / pszName};
    if (pszBuildSubdir != nullptr) candidates.push_back(dir / pszBuildSubdir / pszName);
    for (const std::filesystem::path& candidate : candidates) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return pszInstalledPath;
}

bool FilterProcess::Start(const std::string& sFilter, const std::string& sPaperInfo, const std::string& sSettings,
                          int nStdout, LineSink onMessage, std::string& sError) {
  int aIn[2] = {-1, -1};
  int aOut[2] = {-1, -1};
  int aErr[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {aIn, aOut, aErr}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold a write end
  // of its own input and never see it end. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (pipe2(aIn, O_CLOEXEC) != 0 || pipe2(aErr, O_CLOEXEC) != 0 || (nStdout < 0 && pipe2(aOut, O_CLOEXEC) != 0)) {
    sError = std::string("cannot make pipes: ") + std::strerror(errno);
    closeAll();
    return false;
  }
  std::vector<std::string> args = {sFilter, "-pi", sPaperInfo, "-rc", sSettings};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn is
  // done.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, aIn[0], 0);
  posix_spawn_file_actions_adddup2(&actions, nStdout >= 0 ? nStdout : aOut[1], 1);
  posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
  // The filter starts with SIGTERM and SIGPIPE at their defaults, whatever
  // the caller does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int nSpawn = posix_spawn(&m_nPid, sFilter.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: with aErr[1] still open, RelayLines would never reach
  // end of file and Wait would block in join.
  CloseFd(aIn[0]);
  CloseFd(aOut[1]);
  CloseFd(aErr[1]);
  if (nSpawn != 0) {
    m_nPid = -1;
    sError = "cannot run " + sFilter + ": " + std::strerror(nSpawn);
    closeAll();
    return false;
  }
  m_nInput = aIn[1];
  m_nOutput = aOut[0];
  m_nStatus = -1;
  m_relay = std::thread(RelayLines, aErr[0], std::move(onMessage));
  return true;
}

void FilterProcess::CloseInput() { CloseFd(m_nInput); }

void FilterProcess::Terminate() const {
  if (m_nPid > 0) kill(m_nPid, SIGTERM);
}

int FilterProcess::Wait() {
  CloseInput();
  if (m_nPid > 0) {
    int nStatus = 0;
    while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the pid lets a later Wait return the stored status and keeps Terminate from
    // signalling a process that has since been given the same number.
    m_nPid = -1;
    m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }
  if (m_relay.joinable()) m_relay.join();
  CloseFd(m_nOutput);
  return m_nStatus;
}

}  // namespace ztk::jobhost
