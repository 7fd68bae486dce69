// The driver "ztk5910r": the printer's capabilities as IPP attributes and the
// raster callbacks that print each page through ztkfilter.
#pragma once

#include <pappl/pappl.h>

namespace ztk::printerapp {

inline constexpr const char* kDriverName = "ztk5910r";
// The printer's command stream, the format every document is turned into.
inline constexpr const char* kDriverFormat = "application/vnd.ztk5910r";

// Fills the driver data and attributes of a printer; pData is the AppConfig.
bool DriverCallback(pappl_system_t* pSystem, const char* pszDriverName, const char* pszDeviceUri,
                    const char* pszDeviceId, pappl_pr_driver_data_t* pDriverData, ipp_t** ppDriverAttrs, void* pData);

// Ends a raster job the framework left unfinished (its end callback not
// called after a failure); false when there was one.
bool EndLeftoverRasterJob(pappl_job_t* pJob);

// A new printer keeps its finished jobs' documents so that they can be
// printed again, and links to its job previews.
void PrinterCreated(pappl_printer_t* pPrinter, void* pData);

}  // namespace ztk::printerapp
