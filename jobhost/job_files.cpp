/*
 * Prepares the input files of one job in a fresh temporary directory. Create must succeed before
 * WriteJob, which puts the settings and the paper line into two new files there; Release deletes
 * the whole tree and ignores errors.
 */
#include "job_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "fd_io.h"

namespace ztk::jobhost {

// Accepts 1 to 63 characters: "-5" passes, while "-" alone and "1.5" do not.
bool IsSettingValue(const std::string& sValue) {
  if (sValue.empty() || sValue.size() >= 64) return false;
  const size_t nFirst = sValue[0] == '-' ? 1 : 0;
  if (nFirst == sValue.size()) return false;
  return std::all_of(sValue.begin() + static_cast<std::ptrdiff_t>(nFirst), sValue.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string SettingsText(const Settings& settings) {
  std::string sText = "[ZTK5910R]\n";
  for (const auto& [sKey, sValue] : settings) sText += sKey + "=" + sValue + "\n";
  return sText;
}

bool WriteNewFile(const std::string& sPath, const std::string& sText) {
  const int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (nFd < 0) return false;
  const bool bOk = WriteAll(nFd, sText.data(), sText.size());
  // The descriptor is closed even after a failed write, and an error from close also counts as
  // failure.
  return close(nFd) == 0 && bOk;
}

bool JobDir::Create(const char* pszPrefix) {
  Release();
  const char* pszTmp = std::getenv("TMPDIR");
  std::string sPattern = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/" + pszPrefix + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so sPattern then holds the real path.
  if (mkdtemp(sPattern.data()) == nullptr) return false;
  m_sPath = sPattern;
  return true;
}

void JobDir::Release() {
  if (m_sPath.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(m_sPath, error);
  m_sPath.clear();
}

bool JobDir::WriteJob(const Settings& settings, const Paper& paper) {
  // Keys and values are all checked before the first file is created, so an unfit one leaves
  // nothing behind.
  for (const auto& [sKey, sValue] : settings) {
    if (!IsSettingValue(sKey) || !IsSettingValue(sValue)) return false;
  }
  return !m_sPath.empty() && WriteNewFile(SettingsPath(), SettingsText(settings)) &&
         WriteNewFile(PaperInfoPath(), PaperInfoLine(paper));
}

}  // namespace ztk::jobhost
