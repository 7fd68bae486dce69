// JPEG and PNG documents, decoded strictly: a truncated or damaged file, or
// one larger than the printer application takes, stops its job with the
// reason instead of printing a made-up rest. The decoded image is placed on
// the page by PAPPL and printed through the driver's raster callbacks.
#pragma once

#include <pappl/pappl.h>

namespace ztk::printerapp {

// Largest image taken, in pixels a side and in decoded bytes.
inline constexpr int kMaxImageSide = 16384;
inline constexpr size_t kMaxImageBytes = size_t{512} << 20;

// The MIME filter for "image/jpeg" and "image/png".
bool PrintImage(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);

}  // namespace ztk::printerapp
