// ztk-printer-app: the ZTK5910R as an IPP Everywhere printer. PAPPL gives the
// server, its sub-commands, the web interface and the devices; this program
// adds the driver, the PDF and PostScript documents and the job previews.
#include <pappl/pappl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.h"
#include "document_filter.h"
#include "driver.h"
#include "filter_process.h"
#include "image_filter.h"
#include "previews.h"

namespace {

using ztk::printerapp::AppConfig;

// Both papplMainloop and papplSystemSetPrinterDrivers get this table with a literal count of 1, so
// a second entry has to raise the count in both calls. The name field is what AutoAdd returns for
// a match.
pappl_pr_driver_t g_drivers[] = {
    {ztk::printerapp::kDriverName, "ZTK ZTK5910R", "MFG:ZTK;MDL:ZTK5910R;CMD:ZTK;", nullptr},
};

// Printers found on USB whose device ID names the model.
const char* AutoAdd(const char*, const char*, const char* pszDeviceId, void*) {
  // The closing semicolon belongs to the match: "MDL:ZTK5910R;" fits, while a longer model such as
  // "MDL:ZTK5910RX;" does not. A null result tells PAPPL to leave the device alone.
  return pszDeviceId != nullptr && std::strstr(pszDeviceId, "MDL:ZTK5910R;") != nullptr ? ztk::printerapp::kDriverName
                                                                                          : nullptr;
}

// A missing or unknown level falls back to info instead of stopping the server. The comparison is
// case-sensitive, so "Debug" also gives info.
pappl_loglevel_t LogLevelOf(const char* pszValue) {
  if (pszValue == nullptr) return PAPPL_LOGLEVEL_INFO;
  static constexpr struct {
    const char* pszName;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                 {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& level : kLevels) {
    if (std::strcmp(pszValue, level.pszName) == 0) return level.level;
  }
  return PAPPL_LOGLEVEL_INFO;
}

// Printers loaded from the saved state get what a new printer gets.
bool SetUpPrinters(pappl_system_t* pSystem, void* pData) {
  // The lambda captures nothing, so it converts to the plain function pointer PAPPL takes; pData
  // travels as its second argument.
  papplSystemIteratePrinters(
      pSystem, [](pappl_printer_t* pPrinter, void* p) { ztk::printerapp::PrinterCreated(pPrinter, p); }, pData);
  return false;  // once
}

// The path is read from the config at each save, so CreateSystem must have set sStateFile before
// the first one. It is the same path the state is loaded from.
bool SaveState(pappl_system_t* pSystem, void* pData) {
  return papplSystemSaveState(pSystem, static_cast<const AppConfig*>(pData)->sStateFile.c_str());
}

// Where printers and their defaults are kept between runs: the state-file
// option, else the system's place for a server run as root, else the user's
// configuration folder.
std::string StateFileOf(const char* pszOption) {
  if (pszOption != nullptr) return pszOption;
  // Tested before the environment, so a root server keeps its state in one place whatever HOME it
  // was started with.
  if (getuid() == 0) return "/var/lib/ztk-printer-app.state";
  // An empty XDG_CONFIG_HOME counts as unset and falls through to HOME.
  if (const char* pszConfig = std::getenv("XDG_CONFIG_HOME"); pszConfig != nullptr && *pszConfig != '\0') {
    return std::string(pszConfig) + "/ztk-printer-app.state";
  }
  const char* pszHome = std::getenv("HOME");
  return std::string(pszHome != nullptr ? pszHome : "/tmp") + "/.config/ztk-printer-app.state";
}

// PAPPL calls this for the server, with the config that main filled. The order matters: options
// first, then the system, then drivers and filters, and the saved state last. A null return means
// no server starts.
pappl_system_t* CreateSystem(int nOptions, cups_option_t* pOptions, void* pData) {
  auto& config = *static_cast<AppConfig*>(pData);
  const char* pszPort = cupsGetOption("server-port", nOptions, pOptions);
  // 0 leaves the choice of port to PAPPL. Text that is no number also becomes 0, but the range
  // check below turns it down because the option was given.
  const int nPort = pszPort != nullptr ? std::atoi(pszPort) : 0;
  if (pszPort != nullptr && (nPort < 1 || nPort > 65535)) {
    std::fprintf(stderr, "ztk-printer-app: bad server-port \"%s\"\n", pszPort);
    return nullptr;
  }
  std::string sSpool;
  if (const char* pszSpool = cupsGetOption("spool-directory", nOptions, pOptions); pszSpool != nullptr) {
    sSpool = pszSpool;
  } else {
    // The user ID in the name keeps servers of different users apart: user 1000 without TMPDIR
    // gets /tmp/ztk-printer-app1000.d.
    const char* pszTmp = std::getenv("TMPDIR");
    sSpool = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/ztk-printer-app" +
             std::to_string(getuid()) + ".d";
  }
  config.sPreviewDir = sSpool + "/previews";
  if (const char* pszSeconds = cupsGetOption("page-time-limit", nOptions, pOptions); pszSeconds != nullptr) {
    // The limit is at least one second, so "0" or a negative number becomes 1.
    config.nPageSeconds = std::max(1, std::atoi(pszSeconds));
  }
  // Options that were not given arrive here as null, which PAPPL takes as its own default. The
  // last argument leaves connections without TLS allowed.
  pappl_system_t* pSystem = papplSystemCreate(
      PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY,
      "ztk-printer-app", nPort, "_print,_universal", sSpool.c_str(), cupsGetOption("log-file", nOptions, pOptions),
      LogLevelOf(cupsGetOption("log-level", nOptions, pOptions)), cupsGetOption("auth-service", nOptions, pOptions),
      false);
  if (pSystem == nullptr) return nullptr;
  if (const char* pszGroup = cupsGetOption("admin-group", nOptions, pOptions); pszGroup != nullptr) {
    papplSystemSetAdminGroup(pSystem, pszGroup);
  }
  if (const char* pszHost = cupsGetOption("server-hostname", nOptions, pOptions); pszHost != nullptr) {
    papplSystemSetHostName(pSystem, pszHost);
  }
  // The presence of private-server decides, not its value; with it no network listeners are added.
  if (cupsGetOption("private-server", nOptions, pOptions) == nullptr) {
    papplSystemAddListeners(pSystem, cupsGetOption("listen-hostname", nOptions, pOptions));
  }
  // Has to come before papplSystemLoadState, because saved printers are created again through
  // their driver's name.
  papplSystemSetPrinterDrivers(pSystem, 1, g_drivers, AutoAdd, ztk::printerapp::PrinterCreated,
                               ztk::printerapp::DriverCallback, pData);
  // Documents go to the driver's own format, so these filters come before
  // PAPPL's built-in image filters.
  using ztk::printerapp::kDriverFormat;
  papplSystemAddMIMEFilter(pSystem, "application/pdf", kDriverFormat, ztk::printerapp::PrintDocument, pData);
  papplSystemAddMIMEFilter(pSystem, "application/postscript", kDriverFormat, ztk::printerapp::PrintDocument, pData);
  papplSystemAddMIMEFilter(pSystem, "image/jpeg", kDriverFormat, ztk::printerapp::PrintImage, pData);
  papplSystemAddMIMEFilter(pSystem, "image/png", kDriverFormat, ztk::printerapp::PrintImage, pData);
  papplSystemSetMaxImageSize(pSystem, ztk::printerapp::kMaxImageBytes, ztk::printerapp::kMaxImageSide,
                             ztk::printerapp::kMaxImageSide);
  ztk::printerapp::AddPreviewPages(pSystem, pData);
  // Set before the save callback is registered, since SaveState reads it from the config.
  config.sStateFile = StateFileOf(cupsGetOption("state-file", nOptions, pOptions));
  papplSystemSetSaveCallback(pSystem, SaveState, pData);
  papplSystemLoadState(pSystem, config.sStateFile.c_str());
  // Due at once with an interval of 0, so it runs when the system does, after the saved printers
  // have been loaded.
  papplSystemAddTimerCallback(pSystem, time(nullptr), 0, SetUpPrinters, pData);
  return pSystem;
}

}  // namespace

// The config is filled before papplMainloop starts, because its address goes to the callbacks as
// pData. Being static, it stays valid as long as they can run.
int main(int argc, char* argv[]) {
  // A printer that drops the connection fails the write; it must not end the server.
  signal(SIGPIPE, SIG_IGN);
  static AppConfig config;
  config.sFilter = ztk::jobhost::FindCompanion("ztkfilter", nullptr, ZTK_INSTALL_BINDIR "/ztkfilter");
  config.sDecoder = ztk::jobhost::FindCompanion("ztkdecode", "tools/ztkstream", ZTK_INSTALL_BINDIR "/ztkdecode");
  config.sInfo = ztk::jobhost::FindCompanion("ztkinfo", "tools/ztkinfo", ZTK_INSTALL_BINDIR "/ztkinfo");
  config.sGhostscript = ZTK_GHOSTSCRIPT_PATH;
  return papplMainloop(argc, argv, ZTK_VERSION,
                       "ZTK5910R printer application. Prints through ztkfilter; see the job previews for what the "
                       "printer received.",
                       1, g_drivers, AutoAdd, ztk::printerapp::DriverCallback, nullptr, nullptr, CreateSystem,
                       nullptr, &config);
}
