// Encodes arbitrary small images, colour or grey, through the resumable
// encoder's whole call protocol. Any size and content must give a complete
// stream from SOI to EOI with no write outside an output block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/jpeg_encoder.h"

// The first three input bytes pick the width, the height and the colour mode; the rest repeat to
// fill the pixels. The image goes in as strips of up to 16 lines, and for each strip the encoder
// is called until it asks for more input or reports the end. Finished blocks are gathered into one
// stream, whose first and last two bytes are checked once the encoder has been freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 3) {
        return 0;
    }
    const int16_t nWidth = static_cast<int16_t>(1 + pData[0] % 64);
    const int16_t nHeight = static_cast<int16_t>(1 + pData[1] % 64);
    const int16_t nColorMode = (pData[2] & 1) != 0 ? 2 : 1;
    pData += 3;
    nSize -= 3;

    static constexpr uint8_t kHSamp[3] = {2, 1, 1};
    static constexpr uint8_t kVSamp[3] = {2, 1, 1};
    ztk::JpegParams params;
    params.nWidth = nWidth;
    params.nHeight = nHeight;
    params.nComponents = 3;
    params.pHSamp = kHSamp;
    params.pVSamp = kVSamp;
    params.fQuality = 0.5f;
    params.bColorTransform = 1;
    params.bNoAdobe = 1;
    params.nRestartInterval = -1;
    params.nColorMode = nColorMode;
    ztk::JpegEncoder* pEncoder = ztk::CreateJpegEncoder(&params);
    if (pEncoder == nullptr) {
        return 0;
    }

    // The image's pixels repeat the input bytes.
    std::vector<uint8_t> image(static_cast<size_t>(nWidth) * nHeight * 3);
    for (size_t i = 0; i < image.size(); ++i) {
        // An input of exactly three bytes leaves nothing to repeat, and the modulo would then
        // divide by zero, so the image is all zeros.
        image[i] = nSize == 0 ? 0 : pData[i % nSize];
    }
    std::vector<uint8_t> stream;
    std::vector<uint8_t> chunk(static_cast<size_t>(ztk::GetJpegInputSize(pEncoder)));
    const size_t nRowBytes = static_cast<size_t>(nWidth) * 3;
    bool bFinished = false;
    for (int32_t nLine = 0; nLine < nHeight && !bFinished; nLine += 16) {
        // The last strip is short when the height is not a multiple of 16: 20 lines go in as 16
        // and then 4.
        const int32_t nLines = std::min(16, nHeight - nLine);
        const size_t nBytes = static_cast<size_t>(nLines) * nRowBytes;
        std::memcpy(chunk.data(), image.data() + static_cast<size_t>(nLine) * nRowBytes, nBytes);
        // The same strip is passed on each call. The limit turns an encoder that never finishes
        // into a failed check below instead of a hang.
        for (int nCall = 0; nCall < 1000; ++nCall) {
            ztk::JpegResult result = ztk::EncodeJpeg(pEncoder, chunk.data(), static_cast<int32_t>(nBytes));
            if (result.nStatus == ztk::kJpegBlockReady) {
                stream.insert(stream.end(), result.pBlock, result.pBlock + result.nByteCount);
                ztk::FreeJpegBlock(result.pBlock);
            } else if (result.nStatus == ztk::kJpegNeedInput) {
                break;
            } else if (result.nStatus == ztk::kJpegFinished) {
                bFinished = true;
                break;
            } else if (result.nStatus != ztk::kJpegContinue) {
                std::abort();
            }
        }
    }
    ztk::FreeJpegEncoder(pEncoder);
    // The size test comes first because the index size() - 2 would wrap around on an empty stream.
    if (!bFinished || stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8 ||
        stream[stream.size() - 2] != 0xFF || stream[stream.size() - 1] != 0xD9) {
        std::abort();
    }
    return 0;
}
