/*
 * Turns the choices of an IPP job into the settings list, page resolution and send count that a
 * filter job needs. The constant tables tie each IPP name to a settings key, its accepted values
 * and a default; PlanJob walks them for every job, while the accessors hand the same tables to
 * callers. Values that match no table entry fall back to a default, so only a paper that cannot be
 * found makes planning fail.
 */
#include "job_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ztk::printerapp {
namespace {

// "auto" carries a null setting, so it yields no value of its own and PlanJob derives the class
// from the job's dpi instead.
constexpr std::array<VendorChoice, 7> kResolutionChoices = {{
    {"auto", nullptr},
    {"150x150dpi", "150x150dpi"},
    {"300x300dpi", "300x300dpi"},
    {"600x600dpi", "600x600dpi"},
    {"1200x1200dpi", "1200x1200dpi"},
    {"1200x2400dpi", "1200x2400dpi"},
    {"1200x6000dpi", "1200x6000dpi"},
}};
constexpr std::array<VendorChoice, 2> kHalftoneChoices = {{{"diffusion", "Diffusion"}, {"dither", "Dither"}}};
constexpr std::array<VendorChoice, 3> kMatchChoices = {{{"natural", "Natural"}, {"vivid", "Vivid"}, {"none", "None"}}};
constexpr std::array<VendorChoice, 3> kJpegChoices = {
    {{"recommended", "Recommended"}, {"quality-prior", "QualityPrior"}, {"speed-prior", "SpeedPrior"}}};
constexpr std::array<VendorChoice, 2> kThickChoices = {{{"regular", "Regular"}, {"thick", "Thick"}}};
constexpr std::array<VendorChoice, 2> kOnOff = {{{"false", "OFF"}, {"true", "ON"}}};
constexpr std::array<VendorChoice, 2> kMirror = {{{"false", "False"}, {"true", "True"}}};

// The printer's own settings, with the printer's defaults. "auto" resolution
// follows "printer-resolution" (and so "print-quality"); the finer classes
// are chosen here.
constexpr std::array<VendorOption, 15> kVendorOptions = {{
    {"ztk-resolution", "RResolution", VendorKind::kKeyword, kResolutionChoices, "auto"},
    {"ztk-halftone", "HalfTone", VendorKind::kKeyword, kHalftoneChoices, "diffusion"},
    {"ztk-color-matching", "ColorMatch", VendorKind::kKeyword, kMatchChoices, "natural"},
    {"ztk-jpeg-printing", "JpegPrinting", VendorKind::kKeyword, kJpegChoices, "recommended"},
    {"ztk-paper-thickness", "PaperThick", VendorKind::kKeyword, kThickChoices, "regular"},
    {"ztk-slow-drying", "SlowDrying", VendorKind::kBoolean, kOnOff, "false"},
    {"ztk-bidirectional", "BiDirPrint", VendorKind::kBoolean, kOnOff, "true"},
    {"ztk-mirror", "MirrorPrint", VendorKind::kBoolean, kMirror, "false"},
    {"ztk-reverse", "ReversePrinting", VendorKind::kBoolean, kOnOff, "false"},
    {"ztk-color-enhance", "ColorEnhance", VendorKind::kBoolean, kOnOff, "false"},
    {"ztk-brightness", "Brightness", VendorKind::kRange, {}, "0", -128, 127},
    {"ztk-contrast", "Contrast", VendorKind::kRange, {}, "0", -128, 127},
    {"ztk-red-key", "RedKey", VendorKind::kRange, {}, "0", -128, 127},
    {"ztk-green-key", "GreenKey", VendorKind::kRange, {}, "0", -128, 127},
    {"ztk-blue-key", "BlueKey", VendorKind::kRange, {}, "0", -128, 127},
}};

constexpr std::array<MediaType, 6> kMediaTypes = {{
    {"stationery", "Plain"},
    {"stationery-inkjet", "Inkjet"},
    {"photographic-high-gloss", "QuorvexGlossyR"},
    {"photographic-glossy", "QuorvexGlossy"},
    {"photographic", "Glossy"},
    {"transparency", "Transparencies"},
}};

// The settings value of a vendor option's IPP value; null when the value is
// not one of its choices (the printer's default then applies).
std::optional<std::string> SettingOf(const VendorOption& option, const std::string& sValue) {
  // The whole string must be a number within the limits: "5x" stops at the x and is refused, and
  // "128" exceeds a maximum of 127. An empty string needs its own test because strtol would leave
  // the end pointer on the terminator, as after a good number. Converting back with to_string
  // normalises the form, so "+7" becomes "7".
  if (option.kind == VendorKind::kRange) {
    char* pEnd = nullptr;
    const long nValue = std::strtol(sValue.c_str(), &pEnd, 10);
    if (sValue.empty() || *pEnd != '\0' || nValue < option.nMin || nValue > option.nMax) return std::nullopt;
    return std::to_string(nValue);
  }
  for (const VendorChoice& choice : option.choices) {
    if (sValue == choice.pszIpp) {
      if (choice.pszSetting == nullptr) return std::nullopt;
      return std::string(choice.pszSetting);
    }
  }
  return std::nullopt;
}

// Rounds up to the next class, so 200 dpi gives "300x300dpi"; anything above 600 gives
// "1200x1200dpi". The finer classes are reached only through the vendor option.
const char* ResolutionClassOf(int nDpi) {
  if (nDpi <= 150) return "150x150dpi";
  if (nDpi <= 300) return "300x300dpi";
  if (nDpi <= 600) return "600x600dpi";
  return "1200x1200dpi";
}

}  // namespace

std::span<const VendorOption> VendorOptions() { return kVendorOptions; }

const VendorOption* FindVendorOption(std::string_view name) {
  for (const VendorOption& option : kVendorOptions) {
    if (name == option.pszName) return &option;
  }
  return nullptr;
}

std::span<const MediaType> MediaTypes() { return kMediaTypes; }

// Only the paper lookup can fail here. The settings come out with each key once, which relies on
// the vendor table having no repeated settings key and none of the keys written directly below,
// apart from RResolution.
std::optional<JobPlan> PlanJob(const IppChoices& choices, std::string& sError) {
  JobPlan plan;
  plan.pPaper = jobhost::FindPaperForMedia(choices.sMediaName, choices.bBorderless);
  if (plan.pPaper == nullptr) {
    sError = "the ZTK5910R has no paper \"" + choices.sMediaName + "\"";
    return std::nullopt;
  }
  // Every vendor option, the job's value or the printer's default.
  std::vector<std::pair<std::string, std::string>> vendorSettings;
  for (const VendorOption& option : kVendorOptions) {
    std::optional<std::string> setting;
    for (const auto& [sName, sValue] : choices.vendor) {
      // The last entry of a name wins, even when it is invalid: brightness "5" followed by "128"
      // leaves no value, and the default "0" then applies.
      if (sName == option.pszName) setting = SettingOf(option, sValue);
    }
    // For resolution the default is "auto", which again gives nothing, so that key can be absent
    // from vendorSettings.
    if (!setting) setting = SettingOf(option, option.pszDefault);
    if (setting) vendorSettings.emplace_back(option.pszSetting, *setting);
  }
  auto vendorValue = [&](const char* pszSetting) -> std::optional<std::string> {
    for (const auto& [sKey, sValue] : vendorSettings) {
      if (sKey == pszSetting) return sValue;
    }
    return std::nullopt;
  };

  // A media type that is not in the table prints as plain paper instead of failing the job.
  const char* pszMedia = "Plain";
  for (const MediaType& type : kMediaTypes) {
    if (choices.sMediaType == type.pszIpp) pszMedia = type.pszSetting;
  }
  // An explicit vendor class beats the job's dpi: "1200x6000dpi" stays even when nResolution is
  // 600.
  const std::string sResolution = vendorValue("RResolution").value_or(ResolutionClassOf(choices.nResolution));
  plan.nPageDpi = jobhost::PageDpiOf(sResolution);
  const int nCopies = std::clamp(choices.nCopies, 1, 999);
  // Copies are made in one place only, or they would multiply. Three uncollated copies give
  // Copies=3 and one send; three collated ones give Copies=1 and three sends. A count of 0 is
  // raised to 1.
  const bool bFilterCopies = nCopies > 1 && !choices.bCollate;
  plan.nSends = bFilterCopies ? 1 : nCopies;

  jobhost::Settings& settings = plan.settings;
  settings.emplace_back("Media", pszMedia);
  settings.emplace_back("RResolution", sResolution);
  settings.emplace_back("PaperType", plan.pPaper->pszKeyword);
  settings.emplace_back("ColorOrMono", choices.bColor ? "Color" : "Mono");
  settings.emplace_back("Copies", std::to_string(bFilterCopies ? nCopies : 1));
  settings.emplace_back("Collate", bFilterCopies ? "OFF" : "ON");
  for (const auto& [sKey, sValue] : vendorSettings) {
    // The resolution was already added above, with the fallback applied; adding it here would
    // repeat the key.
    if (sKey == "RResolution") continue;
    // A photo prints as JPEG wherever the printer can take one.
    settings.emplace_back(sKey, sKey == "JpegPrinting" && choices.bPhoto ? std::string("SpeedPrior") : sValue);
  }
  return plan;
}

}  // namespace ztk::printerapp
