// What an IPP job asks of the ZTK5910R, and the ztkfilter job that prints it.
//
// The printer's own choices that IPP has no attribute for go by vendor
// attributes ("ztk-..."); one table gives their IPP names, values, defaults
// and the settings they become, so the driver's capabilities, the web
// interface and the job's settings cannot disagree.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job_files.h"
#include "papers.h"

namespace ztk::printerapp {

enum class VendorKind { kKeyword, kBoolean, kRange };

struct VendorChoice {
  const char* pszIpp;      // IPP keyword, "true"/"false" for booleans
  const char* pszSetting;  // settings-file value; null: no setting
};

struct VendorOption {
  const char* pszName;     // IPP attribute name
  const char* pszSetting;  // settings-file key
  VendorKind kind;
  std::span<const VendorChoice> choices;  // keyword and boolean options
  const char* pszDefault;                 // IPP form of the printer's default
  int nMin = 0;                           // range options
  int nMax = 0;
};

std::span<const VendorOption> VendorOptions();
const VendorOption* FindVendorOption(std::string_view name);

// IPP media-type keywords and the media they name, in the printer's order.
struct MediaType {
  const char* pszIpp;
  const char* pszSetting;
};
std::span<const MediaType> MediaTypes();

// The print resolutions IPP offers; "draft", "normal" and "high" print
// quality take the first, the middle and the last.
inline constexpr std::array<int, 4> kResolutions = {150, 300, 600, 1200};

// A job's choices as IPP gave them (the queue's defaults filled in).
struct IppChoices {
  std::string sMediaName;  // PWG size name
  bool bBorderless = false;
  std::string sMediaType;
  int nResolution = 600;  // dots per inch of "printer-resolution"
  bool bColor = false;
  bool bPhoto = false;    // "print-content-optimize" is "photo"
  int nCopies = 1;
  bool bCollate = true;
  std::vector<std::pair<std::string, std::string>> vendor;  // IPP string form of each vendor value
};

struct JobPlan {
  const jobhost::Paper* pPaper = nullptr;
  jobhost::Settings settings;
  int nPageDpi = 600;  // pixels per inch of the filter's pages
  int nSends = 1;      // times the pages are sent (collated copies)
};

// The plan of a job; nullopt with sError set when the paper cannot be printed.
std::optional<JobPlan> PlanJob(const IppChoices& choices, std::string& sError);

}  // namespace ztk::printerapp
