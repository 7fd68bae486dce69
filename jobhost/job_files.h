// The private files of one job of ztkfilter: a directory of its own with the
// settings file and the paper-information file, removed whichever way the
// job ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "papers.h"

namespace ztk::jobhost {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A value that may go into the settings file: letters, digits, '_' and a
// leading '-' for numbers; nothing that could start another line or key.
bool IsSettingValue(const std::string& sValue);

// The settings file: the section line, then one line per setting in order.
std::string SettingsText(const Settings& settings);

// A private directory (mode 0700) under $TMPDIR or /tmp, removed with all it
// holds when the owner goes; Release() may be called more than once.
class JobDir {
 public:
  JobDir() = default;
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
  ~JobDir() { Release(); }

  // Makes the directory; false (with errno) when it cannot be made.
  bool Create(const char* pszPrefix);
  void Release();
  const std::string& Path() const { return m_sPath; }

  // Writes the settings and paper-information files of a job; false when
  // either cannot be written or a value is not fit for the settings file.
  bool WriteJob(const Settings& settings, const Paper& paper);
  std::string SettingsPath() const { return m_sPath + "/settings.rc"; }
  std::string PaperInfoPath() const { return m_sPath + "/paperinfo"; }

 private:
  std::string m_sPath;
};

// Writes a new file (created exclusively, mode 0600).
bool WriteNewFile(const std::string& sPath, const std::string& sText);

}  // namespace ztk::jobhost
