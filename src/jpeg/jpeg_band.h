// The JPEG band path: a page of a JPEG job is encoded as one baseline JFIF
// image and sent in G data commands.
#pragma once

#include <cstdint>

namespace ztk {

struct PrintContext;
struct RasterBand;

// 0, or 1 when the page's image had to be given up for want of memory (the
// page is still framed; the blocks already sent stay sent).
int32_t SendJpegBand(PrintContext* pContext, RasterBand* pBand);
int32_t SendJpegData(PrintContext* pContext, const uint8_t* pData, int32_t nCount, int32_t nChunk);

}  // namespace ztk
