// PDF and PostScript documents: Ghostscript renders each page at the job's
// page resolution, in safe mode and with a time limit per page, and the pages
// go to ztkfilter as the raster callbacks' pages do.
#pragma once

#include <pappl/pappl.h>

namespace ztk::printerapp {

// The MIME filter for "application/pdf" and "application/postscript"; pData
// is the AppConfig.
bool PrintDocument(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);

}  // namespace ztk::printerapp
