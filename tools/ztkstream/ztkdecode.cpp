// ztkdecode [--summary | --listing] [--jpeg-dir DIR] [--planes-dir DIR] [--mirrored] [--reversed]
//           [--preview DIR [--dpi N]] file|-
//
// Decodes a printer command stream strictly and prints one line per command
// (or, with --summary, one line per page); with --preview only when --listing
// or --summary asks for it. JPEG pages can be written out as
// DIR/page-N.jpg, raster pages as one PGM per ink plane, DIR/page-N-PLANE.pgm,
// row 0 the page's first line; --mirrored and --reversed undo mirror and
// reverse printing, which the stream itself does not record. --preview
// writes every page as a picture of the printed paper, DIR/page-N.png, the
// sheet turned over when --reversed says the job was printed in reverse.
// Exit status: 0 when the stream is valid, 1 when it breaks a rule (the
// reason and offset go to standard error), 2 for usage and file errors.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "plane_image.h"
#include "preview.h"
#include "stream_decoder.h"
#include "stream_listing.h"

namespace {

constexpr int kStatusValid = 0;
constexpr int kStatusInvalid = 1;
constexpr int kStatusUsage = 2;
constexpr std::array<const char*, 4> kPlaneNames = {"cyan", "magenta", "yellow", "black"};

struct Options {
  bool bSummary = false;
  bool bListing = false;
  std::string sJpegDir;
  std::string sPlanesDir;
  std::string sPreviewDir;
  uint32_t nPreviewDpi = 150;
  std::string sInput;
  ztk::PagePlacement placement;
};

int Usage() {
  std::cerr << "usage: ztkdecode [--summary | --listing] [--jpeg-dir DIR] [--planes-dir DIR] [--mirrored] [--reversed]\n"
               "                 [--preview DIR [--dpi N]] file|-\n";
  return kStatusUsage;
}

bool ReadInput(const std::string& sPath, std::vector<uint8_t>& aBytes) {
  if (sPath == "-") {
    aBytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream file(sPath, std::ios::binary);
  if (!file) return false;
  aBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool WriteFile(const std::string& sPath, const std::vector<uint8_t>& aBytes) {
  std::ofstream file(sPath, std::ios::binary);
  file.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  if (!file) std::cerr << "ztkdecode: cannot write " << sPath << "\n";
  return static_cast<bool>(file);
}

// Pages the decoder saw to their end; with an error, the broken page is left out.
bool PageComplete(const ztk::DecodedPage& page) { return page.nEndOffset != 0; }

bool WriteImages(const ztk::DecodedJob& job, const Options& options) {
  bool bOk = true;
  for (size_t i = 0; i < job.aPages.size(); ++i) {
    const ztk::DecodedPage& page = job.aPages[i];
    if (!PageComplete(page)) continue;
    const std::string sStem = "/page-" + std::to_string(i + 1);
    if (page.form == ztk::StreamForm::kJpeg && !options.sJpegDir.empty()) {
      bOk = WriteFile(options.sJpegDir + sStem + ".jpg", page.aJpeg) && bOk;
    }
    if (page.form == ztk::StreamForm::kRaster && !options.sPlanesDir.empty()) {
      const ztk::PlaneImage image = ztk::PlacePageRows(page, options.placement);
      for (uint8_t p = 0; p < kPlaneNames.size(); ++p) {
        if (image.bBlackOnly && p != ztk::kPlaneBlack) continue;
        const std::string sPath = options.sPlanesDir + sStem + "-" + kPlaneNames[p] + ".pgm";
        bOk = WriteFile(sPath, ztk::EncodePgm(image, static_cast<ztk::PlaneIndex>(p))) && bOk;
      }
      if (image.nCollisions != 0) {
        std::cerr << "ztkdecode: page " << i + 1 << ": " << image.nCollisions
                  << " lines landed on rows already printed\n";
      }
      if (image.nStrays != 0) {
        std::cerr << "ztkdecode: page " << i + 1 << ": " << image.nStrays << " lines landed outside the page's rows\n";
      }
    }
  }
  return bOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if (sArg == "--summary") {
      options.bSummary = true;
    } else if (sArg == "--listing") {
      options.bListing = true;
    } else if (sArg == "--mirrored") {
      options.placement.bMirrored = true;
    } else if (sArg == "--reversed") {
      options.placement.bReversed = true;
    } else if ((sArg == "--jpeg-dir" || sArg == "--planes-dir") && i + 1 < argc) {
      (sArg == "--jpeg-dir" ? options.sJpegDir : options.sPlanesDir) = argv[++i];
    } else if (sArg == "--preview" && i + 1 < argc) {
      options.sPreviewDir = argv[++i];
    } else if (sArg == "--dpi" && i + 1 < argc) {
      const std::string sDpi = argv[++i];
      if (sDpi.empty() || sDpi.size() > 4 || sDpi.find_first_not_of("0123456789") != std::string::npos) return Usage();
      options.nPreviewDpi = static_cast<uint32_t>(std::stoul(sDpi));
      if (options.nPreviewDpi < 10 || options.nPreviewDpi > 600) return Usage();
    } else if (options.sInput.empty() && (sArg == "-" || sArg.rfind("--", 0) != 0)) {
      options.sInput = sArg;
    } else {
      return Usage();
    }
  }
  if (options.sInput.empty()) return Usage();
  // The output folders are made when missing; a folder that cannot be made
  // shows as a file that cannot be written.
  for (const std::string* pDir : {&options.sJpegDir, &options.sPlanesDir, &options.sPreviewDir}) {
    std::error_code error;
    if (!pDir->empty()) std::filesystem::create_directories(*pDir, error);
  }

  std::vector<uint8_t> aStream;
  if (!ReadInput(options.sInput, aStream)) {
    std::cerr << "ztkdecode: cannot read " << options.sInput << "\n";
    return kStatusUsage;
  }
  const ztk::DecodeResult result = ztk::DecodeStream(aStream);
  if (options.bSummary) {
    std::cout << ztk::FormatSummary(result.job);
  } else if (options.bListing || options.sPreviewDir.empty()) {
    std::cout << ztk::FormatListing(result.job, aStream);
  }
  std::cout.flush();
  bool bWritten = WriteImages(result.job, options);
  if (!options.sPreviewDir.empty()) bWritten = ztk::WritePreviews(result.job, options.sPreviewDir, options.nPreviewDpi, options.placement.bReversed) && bWritten;
  if (result.error) {
    std::cerr << "ztkdecode: " << ztk::FormatError(*result.error) << "\n";
    return kStatusInvalid;
  }
  return bWritten ? kStatusValid : kStatusUsage;
}
