/*
 * Tells PAPPL what the printer can do and turns its raster callbacks into calls on a JobRun.
 * DriverCallback fills the driver data, including the callbacks and the pointer to the AppConfig
 * that ConfigOf later gets back. For a job, StartJob creates the JobRun and stores it as the job's
 * data, StartPage, WriteLine and EndPage use it from there, and EndJob finishes and frees it. When
 * EndJob is not called, EndLeftoverRasterJob does that work instead.
 */
#include "driver.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_config.h"
#include "job_options.h"
#include "job_run.h"
#include "papers.h"

namespace ztk::printerapp {
namespace {

// Margins as far as the printer's first dot lies from the edges: 132 dots at
// 600 dpi on the left (5.59 mm) and 116 at the top (4.92 mm); the other
// edges are nearer, and one figure for each pair is all IPP takes.
constexpr int kLeftRightMargin = 559;  // hundredths of millimetres
constexpr int kBottomTopMargin = 492;

const AppConfig& ConfigOf(pappl_job_t* pJob) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(pJob), &data);
  // The pointer is the one DriverCallback was given, so the AppConfig must outlive the printers
  // and their jobs.
  return *static_cast<const AppConfig*>(data.extension);
}

JobRun* RunOf(pappl_job_t* pJob) { return static_cast<JobRun*>(papplJobGetData(pJob)); }

// Names the pixel layout for the JobRun. bSupported starts from 8-bit chunked samples, and each
// accepted colour space adds its pixel size; the kind returned has no meaning while it is false.
jobhost::PixelKind KindOf(const cups_page_header2_t& header, bool& bSupported) {
  bSupported = header.cupsBitsPerColor == 8 && header.cupsColorOrder == CUPS_ORDER_CHUNKED;
  switch (header.cupsColorSpace) {
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_ADOBERGB:
      bSupported = bSupported && header.cupsBitsPerPixel == 24;
      return jobhost::PixelKind::kRgb;
    // In CUPS's K a high value is ink, in W and SW it is light, so the two 8-bit layouts need
    // different kinds.
    case CUPS_CSPACE_K:
      bSupported = bSupported && header.cupsBitsPerPixel == 8;
      return jobhost::PixelKind::kBlack;
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_W:
      bSupported = bSupported && header.cupsBitsPerPixel == 8;
      return jobhost::PixelKind::kGray;
    default:
      bSupported = false;
      return jobhost::PixelKind::kGray;
  }
}

bool BeginRasterPage(pappl_job_t* pJob, JobRun& run, const cups_page_header2_t& header) {
  bool bSupported = false;
  const jobhost::PixelKind kind = KindOf(header, bSupported);
  if (!bSupported || header.HWResolution[0] == 0 || header.HWResolution[1] == 0) {
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    papplJobSetMessage(pJob, "Unsupported raster page (%u bits per pixel, colour space %d).", header.cupsBitsPerPixel,
                       static_cast<int>(header.cupsColorSpace));
    return false;
  }
  // cupsPageSize can hold fractions of a point but may be zero, in which case the whole-point
  // PageSize serves.
  const double fWidthPt = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  const double fHeightPt = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  return run.BeginPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight),
                       static_cast<int>(header.HWResolution[0]), static_cast<int>(header.HWResolution[1]), fWidthPt,
                       fHeightPt, kind);
}

bool StartJob(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice) {
  // The unique_ptr frees the JobRun when Start fails; ownership goes to the job's data only after
  // a good start, so a failed one leaves the data unset.
  auto pRun = std::make_unique<JobRun>(pJob, pDevice, ConfigOf(pJob));
  // Images and streamed raster come once; the filter makes the copies from
  // its own spool rather than PAPPL rendering the pages again.
  if (!pRun->Start(*pOptions, true)) return false;
  // Must come after Start, which still has to see the number of copies asked for.
  pOptions->copies = 1;
  papplJobSetData(pJob, pRun.release());
  return true;
}

bool StartPage(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t*, unsigned) {
  JobRun* pRun = RunOf(pJob);
  return pRun != nullptr && BeginRasterPage(pJob, *pRun, pOptions->header);
}

bool WriteLine(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* pLine) {
  JobRun* pRun = RunOf(pJob);
  return pRun != nullptr && pRun->PutLine(pLine);
}

bool EndPage(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  JobRun* pRun = RunOf(pJob);
  return pRun != nullptr && pRun->EndPage();
}

bool EndJob(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*) {
  // Takes ownership back from the job and clears its data, so a later EndLeftoverRasterJob finds
  // nothing and the run is not finished twice.
  std::unique_ptr<JobRun> pRun(RunOf(pJob));
  papplJobSetData(pJob, nullptr);
  return pRun != nullptr && pRun->Finish();
}

// A document already in the printer's command stream is not taken: nothing
// here could check it before the printer gets it.
bool RefuseRawStream(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*) {
  papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
  papplJobSetMessage(pJob, "Printer command streams are not taken; send PDF, PostScript, JPEG, PNG or raster.");
  return false;
}

}  // namespace

bool EndLeftoverRasterJob(pappl_job_t* pJob) {
  std::unique_ptr<JobRun> pRun(RunOf(pJob));
  papplJobSetData(pJob, nullptr);
  // Finish's result is not used: a leftover already means failure, and the return value tells
  // that.
  if (pRun != nullptr) pRun->Finish();
  return pRun == nullptr;
}

bool DriverCallback(pappl_system_t*, const char* pszDriverName, const char*, const char*,
                    pappl_pr_driver_data_t* pData, ipp_t** ppAttrs, void* pConfig) {
  if (std::strcmp(pszDriverName, kDriverName) != 0) return false;
  pData->extension = pConfig;
  pData->printfile_cb = RefuseRawStream;
  pData->rstartjob_cb = StartJob;
  pData->rstartpage_cb = StartPage;
  pData->rwriteline_cb = WriteLine;
  pData->rendpage_cb = EndPage;
  pData->rendjob_cb = EndJob;
  pData->format = kDriverFormat;
  std::strncpy(pData->make_and_model, "ZTK ZTK5910R", sizeof(pData->make_and_model) - 1);
  pData->ppm = 4;
  pData->ppm_color = 2;
  pData->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
  pData->orient_default = IPP_ORIENT_NONE;
  pData->color_supported = PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
  pData->color_default = PAPPL_COLOR_MODE_MONOCHROME;  // the printer's default is grey
  pData->content_default = PAPPL_CONTENT_AUTO;
  pData->quality_default = IPP_QUALITY_NORMAL;
  pData->scaling_default = PAPPL_SCALING_AUTO;
  pData->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  pData->duplex = PAPPL_DUPLEX_NONE;
  pData->sides_supported = PAPPL_SIDES_ONE_SIDED;
  pData->sides_default = PAPPL_SIDES_ONE_SIDED;
  pData->num_resolution = static_cast<int>(kResolutions.size());
  for (size_t i = 0; i < kResolutions.size(); ++i) {
    pData->x_resolution[i] = kResolutions[i];
    pData->y_resolution[i] = kResolutions[i];
  }
  pData->x_default = pData->y_default = 600;
  pData->borderless = true;
  pData->left_right = kLeftRightMargin;
  pData->bottom_top = kBottomTopMargin;

  pData->num_media = 0;
  for (const jobhost::Paper& paper : jobhost::Papers()) {
    bool bListed = false;
    // A sheet and its borderless variant share a name, which is to be listed once: the 26 papers
    // give 18 names. The stored pointers are string literals and stay valid.
    for (int i = 0; i < pData->num_media; ++i) bListed = bListed || std::strcmp(pData->media[i], paper.pszPwgName) == 0;
    if (!bListed) pData->media[pData->num_media++] = paper.pszPwgName;
  }
  pData->num_source = 1;
  pData->source[0] = "main";
  pData->num_type = 0;
  // The arrays in the driver data have fixed lengths set by PAPPL, so a longer table must still
  // fit.
  for (const MediaType& type : MediaTypes()) pData->type[pData->num_type++] = type.pszIpp;

  pappl_media_col_t& media = pData->media_default;
  std::strncpy(media.size_name, "na_letter_8.5x11in", sizeof(media.size_name) - 1);
  // CUPS gives sizes in hundredths of a millimetre, as PAPPL wants them: Letter is 21590 by 27940.
  if (pwg_media_t* pPwg = pwgMediaForPWG(media.size_name); pPwg != nullptr) {
    media.size_width = pPwg->width;
    media.size_length = pPwg->length;
  }
  media.left_margin = media.right_margin = kLeftRightMargin;
  media.top_margin = media.bottom_margin = kBottomTopMargin;
  std::strncpy(media.source, "main", sizeof(media.source) - 1);
  std::strncpy(media.type, "stationery", sizeof(media.type) - 1);
  // Entry 0 belongs to the one source, main, which thus starts out with Letter loaded.
  pData->media_ready[0] = media;

  // The printer's own settings as vendor attributes.
  ipp_t* pAttrs = ippNew();
  pData->num_vendor = 0;
  // Each option is announced by two attributes, its name with -supported and with -default, next
  // to its plain name in vendor. An option added to VendorOptions needs no change here unless its
  // kind is new.
  for (const VendorOption& option : VendorOptions()) {
    pData->vendor[pData->num_vendor++] = option.pszName;
    const std::string sSupported = std::string(option.pszName) + "-supported";
    const std::string sDefault = std::string(option.pszName) + "-default";
    switch (option.kind) {
      case VendorKind::kKeyword: {
        std::vector<const char*> values;
        for (const VendorChoice& choice : option.choices) values.push_back(choice.pszIpp);
        ippAddStrings(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, sSupported.c_str(), static_cast<int>(values.size()),
                      nullptr, values.data());
        ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, sDefault.c_str(), nullptr, option.pszDefault);
        break;
      }
      case VendorKind::kBoolean:
        ippAddBoolean(pAttrs, IPP_TAG_PRINTER, sSupported.c_str(), 1);
        // Defaults are kept as text whatever the kind: here anything but "true" means false, and
        // below atoi turns the text into a number.
        ippAddBoolean(pAttrs, IPP_TAG_PRINTER, sDefault.c_str(), std::strcmp(option.pszDefault, "true") == 0);
        break;
      case VendorKind::kRange:
        ippAddRange(pAttrs, IPP_TAG_PRINTER, sSupported.c_str(), option.nMin, option.nMax);
        ippAddInteger(pAttrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, sDefault.c_str(), std::atoi(option.pszDefault));
        break;
    }
  }
  *ppAttrs = pAttrs;
  return true;
}

void PrinterCreated(pappl_printer_t* pPrinter, void*) {
  papplPrinterSetMaxPreservedJobs(pPrinter, 20);
  // The printer's number in the link tells the preview page which printer is meant.
  const std::string sLink = "/ztk-previews?printer=" + std::to_string(papplPrinterGetID(pPrinter));
  papplPrinterAddLink(pPrinter, "Job Previews", sLink.c_str(), PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_JOB);
}

}  // namespace ztk::printerapp
