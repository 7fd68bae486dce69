// Edge scans of a band. A pixel is white when its three bytes are all 0xFF.
//
// Both scans walk the band line by line rather than column by column: the
// column a scan returns is the extreme over all lines, so each line only has
// to be searched in the part beyond the best column found so far. That reads
// the page in memory order (pages reach 97 MB) and never reads a pixel the
// column order would have skipped more than once.
#include "band/ink_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/records.h"

namespace ztk {
namespace {

constexpr uint8_t kWhiteByte = 0xFF;
constexpr std::size_t kBytesPerPixel = 3;
constexpr uint64_t kWhiteWord = ~uint64_t{0};

bool AllWhite(const uint8_t* pBytes, std::size_t nCount) {
    // Four words at a time: one branch per 32 bytes keeps the all-white case,
    // which reads every byte, close to memory speed.
    std::size_t i = 0;
    for (; i + 32 <= nCount; i += 32) {
        uint64_t aWords[4];
        std::memcpy(aWords, pBytes + i, sizeof aWords);
        if ((aWords[0] & aWords[1] & aWords[2] & aWords[3]) != kWhiteWord) {
            return false;
        }
    }
    for (; i < nCount; ++i) {
        if (pBytes[i] != kWhiteByte) {
            return false;
        }
    }
    return true;
}

// Index of the first byte in [pBytes, pBytes + nCount) that is not 0xFF, or nCount.
std::size_t FirstInkByte(const uint8_t* pBytes, std::size_t nCount) {
    constexpr std::size_t kChunk = 256;
    std::size_t i = 0;
    while (i < nCount) {
        const std::size_t nStep = std::min(kChunk, nCount - i);
        if (!AllWhite(pBytes + i, nStep)) {
            for (std::size_t k = i;; ++k) {
                if (pBytes[k] != kWhiteByte) {
                    return k;
                }
            }
        }
        i += nStep;
    }
    return nCount;
}

// One past the last byte in [pBytes, pBytes + nCount) that is not 0xFF, or 0.
std::size_t LastInkByteEnd(const uint8_t* pBytes, std::size_t nCount) {
    constexpr std::size_t kChunk = 256;
    std::size_t nEnd = nCount;
    while (nEnd > 0) {
        const std::size_t nStep = std::min(kChunk, nEnd);
        if (!AllWhite(pBytes + nEnd - nStep, nStep)) {
            for (std::size_t k = nEnd;; --k) {
                if (pBytes[k - 1] != kWhiteByte) {
                    return k;
                }
            }
        }
        nEnd -= nStep;
    }
    return 0;
}

const uint8_t* LineStart(const RasterBand& band, int32_t nLine) {
    return band.pData + static_cast<std::ptrdiff_t>(nLine) * static_cast<std::ptrdiff_t>(band.nBytesPerLine);
}

int32_t Report(PrintContext* pContext, bool bInk, int32_t nColumn) {
    if (bInk) {
        pContext->wBandInk = static_cast<uint16_t>(pContext->wBandInk | kBandInk);
    } else {
        pContext->wBandInk = static_cast<uint16_t>(pContext->wBandInk & ~kBandInk);
    }
    return nColumn;
}

}  // namespace

int32_t FindInkStart(PrintContext* pContext, const RasterBand* pBand) {
    const RasterBand& band = *pBand;
    const int32_t nWidth = band.nWidth;
    // Columns below nLimit are still worth searching: the last column never
    // counts, and nothing at or right of a column already found can win.
    int32_t nLimit = nWidth - 1;
    bool bInk = false;
    for (int32_t nLine = 0; nLine < band.nLines - 1 && nLimit > 0; ++nLine) {
        const std::size_t nBytes = static_cast<std::size_t>(nLimit) * kBytesPerPixel;
        const std::size_t nFound = FirstInkByte(LineStart(band, nLine), nBytes);
        if (nFound < nBytes) {
            nLimit = static_cast<int32_t>(nFound / kBytesPerPixel);
            bInk = true;
        }
    }
    return bInk ? Report(pContext, true, nLimit) : Report(pContext, false, nWidth);
}

int32_t FindInkEnd(PrintContext* pContext, const RasterBand* pBand) {
    const RasterBand& band = *pBand;
    const int32_t nWidth = band.nWidth;
    const int32_t nSkipped = nWidth - 2;  // this column never counts
    // nEnd is one past the rightmost ink column found so far, 0 for none.
    int32_t nEnd = 0;
    for (int32_t nLine = 0; nLine < band.nLines - 1 && nEnd < nWidth; ++nLine) {
        const uint8_t* pLine = LineStart(band, nLine);
        if (nWidth > 0 && !AllWhite(pLine + static_cast<std::size_t>(nWidth - 1) * kBytesPerPixel, kBytesPerPixel)) {
            nEnd = nWidth;
            break;
        }
        // Columns nEnd .. nSkipped - 1, searched from the right.
        if (nSkipped > nEnd) {
            const uint8_t* pFrom = pLine + static_cast<std::size_t>(nEnd) * kBytesPerPixel;
            const std::size_t nFound =
                LastInkByteEnd(pFrom, static_cast<std::size_t>(nSkipped - nEnd) * kBytesPerPixel);
            if (nFound > 0) {
                nEnd += static_cast<int32_t>((nFound - 1) / kBytesPerPixel) + 1;
            }
        }
    }
    return Report(pContext, nEnd > 0, nEnd);
}

}  // namespace ztk
