// Arbitrary bytes as a colour table file: the reader must stay within its
// buffers, and a file it accepts must hold only 10-bit grid entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/records.h"
#include "color/color_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const std::string path = "/tmp/color_table_fuzz_" + std::to_string(getpid()) + ".qcm";
    std::FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr) {
        return 0;
    }
    std::fwrite(pData, 1, nSize, pFile);
    std::fclose(pFile);

    std::vector<uint8_t> aLutBuffer(ztk::kLutBufferBytes);
    ztk::PrintContext context{};
    context.pLutBuffer = aLutBuffer.data();
    context.pFileLut = aLutBuffer.data() + ztk::kCurveBlockBytes;
    context.nGridTag = 0x8022;
    context.nCurveTag = 0xC022;
    if (ztk::ReadColorTableFile(&context, path.c_str()) == 1) {
        const auto* pLut = reinterpret_cast<const uint16_t*>(context.pFileLut);
        for (int32_t i = 0; i < ztk::kLutEntries; ++i) {
            if (pLut[i] > 1023) {
                std::abort();
            }
        }
    }
    return 0;
}
