// Runs a built program as a child process with real files and pipes, for
// the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ztktest {

struct ProcessResult {
    int nExitStatus = -1;  // -1 when ended by a signal
    int nSignal = 0;
    std::string out;  // standard output, binary
    std::string err;  // standard error
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (up to timeout) until the file at path holds text; false if it never
// does. For a child's progress that shows only in what it writes.
inline bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A temporary directory removed with its files when the holder goes.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = "/tmp/ztk-e2e-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline ProcessResult Finish(pid_t pid, const std::string& outPath, const std::string& errPath) {
    ProcessResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        result.nExitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.nSignal = WTERMSIG(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// Where a child's standard output goes: the file "stdout" of its folder,
// nowhere (closed), or an open descriptor of the test's.
constexpr int kStdoutToFile = -1;
constexpr int kStdoutClosed = -2;

// Starts args[0] (looked up in PATH when it has no slash) with standard input from inFd (or /dev/null when -1) and
// standard output and error into files of dir (standard output as outFd
// says). extraEnv entries are "NAME=value" strings added to (or replacing)
// the environment.
inline pid_t Start(const std::vector<std::string>& args, int inFd, const ScratchDir& dir,
                   const std::vector<std::string>& extraEnv = {}, int outFd = kStdoutToFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (outFd == kStdoutToFile) {
        posix_spawn_file_actions_addopen(&actions, 1, dir.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (outFd == kStdoutClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The child starts with SIGTERM at its default action and unblocked,
    // whatever the test runner has set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, term;
    sigemptyset(&none);
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &term);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Runs the program to its end with standard input from the file inPath ("" for none).
inline ProcessResult RunProcess(const std::vector<std::string>& args, const std::string& inPath, const ScratchDir& dir,
                         const std::vector<std::string>& extraEnv = {}, int outFd = kStdoutToFile) {
    int inFd = inPath.empty() ? -1 : open(inPath.c_str(), O_RDONLY);
    pid_t pid = Start(args, inFd, dir, extraEnv, outFd);
    if (inFd >= 0) close(inFd);
    if (pid < 0) return {};
    return Finish(pid, dir.File("stdout"), dir.File("stderr"));
}

// A P6 page of width x height with the given pixel generator (x, y) -> RGB.
template <typename Pixel>
std::string MakePpm(int width, int height, Pixel pixel) {
    std::string page = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    page.reserve(page.size() + static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto [r, g, b] = pixel(x, y);
            page.push_back(static_cast<char>(r));
            page.push_back(static_cast<char>(g));
            page.push_back(static_cast<char>(b));
        }
    }
    return page;
}

// A settings file: the printer's section line and one KEY=VALUE line each.
inline std::string MakeSettings(const std::vector<std::string>& lines) {
    std::string text = "# print settings\n[ZTK5910R]\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace ztktest
