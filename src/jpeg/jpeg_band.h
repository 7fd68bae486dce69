// The JPEG band path: a page of a JPEG job is encoded as one baseline JFIF
// image and sent in G data commands.
#pragma once

#include <cstdint>

namespace ztk {

struct PrintContext;
struct RasterBand;

void SendJpegBand(PrintContext* pContext, RasterBand* pBand);
int32_t SendJpegData(PrintContext* pContext, const uint8_t* pData, int32_t nCount, int32_t nChunk);

}  // namespace ztk
