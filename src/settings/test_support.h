// Helpers for the settings tests and the settings fuzz target: a temporary
// file with given contents, a private registry, and a probe that runs both
// readers and the device translation over arbitrary bytes.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/records.h"
#include "base/records.h"
#include "settings/device.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace ztk {

// A file in the temporary directory holding the given bytes; removed when
// the object goes.
class TempFile {
public:
    explicit TempFile(std::string_view contents) {
        m_path = (std::filesystem::temp_directory_path() / "ztk-settings-XXXXXX").string();
        const int nFd = mkstemp(m_path.data());
        if (nFd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        size_t nDone = 0;
        while (nDone < contents.size()) {
            const ssize_t nWritten = write(nFd, contents.data() + nDone, contents.size() - nDone);
            if (nWritten <= 0) {
                std::perror("write");
                std::abort();
            }
            nDone += static_cast<size_t>(nWritten);
        }
        close(nFd);
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const char* Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// A registry with rows of its own, at the built-in defaults, so that tests
// leave the process-wide registry alone.
struct PrivateRegistry {
    std::array<RcParam, kParamCount> aRows{};
    RcInfo info{};

    PrivateRegistry() {
        info.pParam = aRows.data();
        ResetRcInfo(&info);
    }
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;
};

// Runs the settings reader, the paper reader and the device translation over
// the same bytes (a settings file ignores paper lines and the paper reader
// ignores settings lines, so one file feeds both). Returns what went wrong,
// or an empty text when every result and record is within its bounds.
inline std::string ProbeSettingsInput(std::span<const uint8_t> bytes) {
    const TempFile file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    PrivateRegistry registry;
    RcInfo& info = registry.info;

    const int32_t nRcResult = ReadRcFile(file.Path(), &info);
    if (nRcResult != 0 && nRcResult != 5) {
        return "settings reader returned " + std::to_string(nRcResult);
    }
    if (std::memchr(info.szPrinterName, '\0', sizeof(info.szPrinterName)) == nullptr) {
        return "printer name not terminated";
    }
    if (info.szModelDir[0] != '\0' && std::strcmp(info.szModelDir, "ztk5910r") != 0) {
        return std::string("model directory ") + info.szModelDir;
    }
    for (int32_t nRow = 0; nRow < kParamCount; ++nRow) {
        const RcParam& param = info.pParam[nRow];
        const bool bNumeric = GetParamType(nRow, &info) == kParamNumeric;
        if (bNumeric ? param.nIndex != -1 : param.nIndex < 0 || param.nIndex >= param.nChoiceCount) {
            return "row " + std::to_string(nRow) + " selection " + std::to_string(param.nIndex);
        }
    }

    JobInfo job{};
    job.pszPaperInf = file.Path();
    const int32_t nPaperResult = FillJobInfo(&info, &job);
    if (nPaperResult == 6 || nPaperResult == 7) {
        return {};
    }
    if (nPaperResult != 0) {
        return "paper reader returned " + std::to_string(nPaperResult);
    }
    if (job.nPageWidth <= 0 || job.nPageHeight <= 0 || job.nBytesPerLine != job.nPageWidth * 3 ||
        job.nBytesPerLine > 32767) {
        return "page " + std::to_string(job.nPageWidth) + " x " + std::to_string(job.nPageHeight);
    }

    DeviceSettings device{};
    BandInfo band{};
    band.pDeviceSettings = &device;
    BuildDeviceSettings(&job, &band, &info);
    if (band.nBandCount != 1 || band.nBandLines != job.nPageHeight ||
        band.nLastBandLines != job.nPageHeight || band.nBytesPerLine != job.nBytesPerLine) {
        return "band geometry " + std::to_string(band.nBandCount) + " bands of " +
               std::to_string(band.nBandLines);
    }
    return {};
}

}  // namespace ztk
