// What the printer application is set up with when the server starts; read
// only while it runs.
#pragma once

#include <string>

namespace ztk::printerapp {

struct AppConfig {
  std::string sFilter;       // ztkfilter
  std::string sDecoder;      // ztkdecode, for previews
  std::string sInfo;         // ztkinfo, for what the filter decided
  std::string sGhostscript;  // renders PDF and PostScript
  std::string sPreviewDir;   // previews of finished jobs, one folder each
  std::string sStateFile;    // printers and their defaults, kept between runs
  int nPageSeconds = 120;    // longest a document page may take to render
  int nPreviewDpi = 50;      // resolution of the preview images
  int nPreviewsKept = 20;    // previews of the newest jobs are kept
};

}  // namespace ztk::printerapp
