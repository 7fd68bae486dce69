// The web pages of job previews: for each finished job, the pages as the
// printer received them (rendered from the stream's dots) and what the filter
// decided for the job.
#pragma once

#include <pappl/pappl.h>

namespace ztk::printerapp {

// Adds "/ztk-previews" (a printer's jobs, or one job's pages with
// "?printer=N&job=M") and "/ztk-preview-image" (one page image); pData is the
// AppConfig.
void AddPreviewPages(pappl_system_t* pSystem, void* pData);

}  // namespace ztk::printerapp
