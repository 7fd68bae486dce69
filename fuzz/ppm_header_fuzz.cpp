// Feeds arbitrary bytes to the page header reader, page after page, the way
// the page loop does between pages.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/page_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) {
        return 0;
    }
    std::FILE* pStream = fmemopen(const_cast<uint8_t*>(pData), nSize, "rb");
    if (pStream == nullptr) {
        return 0;
    }
    // Each good header is followed by a one-byte raster in this harness.
    while (ztk::ReadPpmHeader(pStream) == 0) {
        if (std::fgetc(pStream) == EOF) {
            break;
        }
    }
    std::fclose(pStream);
    return 0;
}
