// Colour table selection and the colour table file reader. The file's
// header and directory are big-endian, its table entries little-endian. The
// reader checks every read and every position against the file's size, and
// refuses grids with an entry beyond the 10-bit scale, because the pixel
// conversion indexes 1,024-entry tables with them.
#include "color/color_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "color/adjust_curves.h"
#include "color/builtin_tables.h"
#include "color/color.h"
#include "settings/registry.h"

namespace ztk {

// ColorFileIndex picks the position in this list, so the order matters: entry 0 is the default and
// its results run from 0 to 7. Reordering the names would pair a medium with another medium's
// file.
const char* const kColorFileNames[kColorFileCount] = {
    "qxio08b.qcm",  "qxio08ba.qcm", "qxio08bb.qcm", "qxio08bc.qcm", "qxio08bd.qcm", "qxio08be.qcm",
    "qxio08bf.qcm", "qxio08bg.qcm", "qxio08bh.qcm", "qxio08bj.qcm", "qxio08bk.qcm",
};

namespace {

// Only the pointer is kept, so the string given to SetColorTableRoot must outlive every later
// load.
const char* g_pszColorRoot = nullptr;  // test seam; null: the installed location
constexpr const char* kDefaultColorRoot = "/opt/quorvex/Printers";

enum class MediaGroup { kPlain, kInkjet, kTransparency };

// Takes bits 8 to 11 of the mode code, so 0x0508 gives class 5. The low four bits, 8 in that
// example, are tested separately in SelectColorTags.
int32_t ResolutionClass(uint16_t wModeCode) { return (wModeCode >> 8) & 0x0F; }

uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Reads exactly nSize bytes at nOffset; false on a short read or when the
// range lies outside the file.
bool ReadAt(int nFd, off_t nFileSize, off_t nOffset, void* pBuffer, size_t nSize) {
    // The sum is formed in off_t, so a 32-bit offset from the directory is widened before the size
    // is added.
    if (nOffset + static_cast<off_t>(nSize) > nFileSize) {
        return false;
    }
    if (lseek(nFd, nOffset, SEEK_SET) < 0) {
        return false;
    }
    auto* p = static_cast<uint8_t*>(pBuffer);
    size_t nDone = 0;
    // read may return fewer bytes than asked, so the loop continues from nDone. Both end of file
    // (0) and an error (-1) end it as a failure, which leaves the buffer partly filled.
    while (nDone < nSize) {
        const ssize_t n = read(nFd, p + nDone, nSize - nDone);
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

struct DirectoryEntry {
    uint32_t nOffset;
    uint32_t nLength;
};

// The first of the nCount directory entries with tag nTag, scanning no
// entry that lies beyond the end of the file.
bool FindTag(int nFd, off_t nFileSize, uint32_t nCount, uint32_t nTag, DirectoryEntry* pEntry) {
    constexpr uint32_t kChunk = 256;
    uint8_t aBuf[kChunk * kDirectoryEntryBytes];
    // Number of whole entries that fit after kDirectoryAt. It is zero or negative when the file
    // ends there or earlier, which the next line turns into no entries at all. The count stored in
    // the file can therefore only shorten the scan, never extend it past the end.
    const off_t nRoom = (nFileSize - kDirectoryAt) / kDirectoryEntryBytes;
    uint32_t nLeft = static_cast<off_t>(nCount) < nRoom ? nCount : static_cast<uint32_t>(nRoom > 0 ? nRoom : 0);
    uint32_t nAt = kDirectoryAt;
    while (nLeft > 0) {
        const uint32_t n = nLeft < kChunk ? nLeft : kChunk;
        if (!ReadAt(nFd, nFileSize, nAt, aBuf, n * kDirectoryEntryBytes)) {
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = aBuf + i * kDirectoryEntryBytes;
            // An entry is three big-endian 32-bit words: tag, offset, length. With duplicate tags
            // the earliest entry wins.
            if (ReadBe32(p) == nTag) {
                pEntry->nOffset = ReadBe32(p + 4);
                pEntry->nLength = ReadBe32(p + 8);
                return true;
            }
        }
        nLeft -= n;
        nAt += n * kDirectoryEntryBytes;
    }
    return false;
}

// A block: its 32-byte header, then nBodyBytes of little-endian 16-bit
// entries, turned into native values in place.
bool ReadBlock(int nFd, off_t nFileSize, uint32_t nOffset, uint8_t* pHeader, uint8_t* pBody, int32_t nBodyBytes) {
    if (!ReadAt(nFd, nFileSize, nOffset, pHeader, kBlockHeaderBytes) ||
        !ReadAt(nFd, nFileSize, static_cast<off_t>(nOffset) + kBlockHeaderBytes, pBody, static_cast<size_t>(nBodyBytes))) {
        return false;
    }
    auto* pOut = reinterpret_cast<uint16_t*>(pBody);
    for (int32_t i = 0; i < nBodyBytes / 2; ++i) {
        // Both bytes are read before the same two bytes are overwritten, so converting in place
        // loses nothing; bytes 34 12 (hex) become 0x1234. pBody must be aligned for uint16_t.
        pOut[i] = static_cast<uint16_t>(pBody[2 * i] | (pBody[2 * i + 1] << 8));
    }
    return true;
}

// Returns 1 only when both the grid and the curve block were read and accepted. It writes straight
// into the context's buffers, so a 0 can leave them partly overwritten; SetupColorTables then
// points the context at the built-in tables instead.
int32_t ReadOpenFile(PrintContext* pContext, int nFd) {
    const off_t nFileSize = lseek(nFd, 0, SEEK_END);
    if (nFileSize < 0) {
        return 0;
    }
    uint8_t aVersion[4];
    if (!ReadAt(nFd, nFileSize, 8, aVersion, sizeof aVersion) || aVersion[0] != 0x02 || aVersion[1] != 0x00) {
        return 0;
    }
    uint8_t aCount[4];
    if (!ReadAt(nFd, nFileSize, 128, aCount, sizeof aCount)) {
        return 0;
    }
    const uint32_t nCount = ReadBe32(aCount);

    DirectoryEntry grid{};
    if (!FindTag(nFd, nFileSize, nCount, static_cast<uint32_t>(pContext->nGridTag), &grid)) {
        return 0;
    }
    uint8_t aHeader[kBlockHeaderBytes];
    if (!ReadBlock(nFd, nFileSize, grid.nOffset, aHeader, pContext->pFileLut, kLutBytes)) {
        return 0;
    }
    const auto* pLut = reinterpret_cast<const uint16_t*>(pContext->pFileLut);
    // The read size is fixed by kLutBytes, so the stored length never controls how much is read;
    // it only serves to reject a block of another size.
    if (grid.nLength != kGridBlockLength) {
        return 0;
    }
    for (int32_t i = 0; i < kLutEntries; ++i) {
        if (pLut[i] > 1023) {
            return 0;
        }
    }

    DirectoryEntry curve{};
    if (!FindTag(nFd, nFileSize, nCount, static_cast<uint32_t>(pContext->nCurveTag), &curve)) {
        return 0;
    }
    if (!ReadBlock(nFd, nFileSize, curve.nOffset, aHeader, pContext->pLutBuffer, kCurveBlockBytes)) {
        return 0;
    }
    // aHeader was reused and now holds the curve block's header, so the ink limit comes from
    // there, low byte first. If the length test below fails, SelectBuiltinTables replaces this
    // value.
    pContext->nInkLimit = static_cast<uint16_t>(aHeader[12] | (aHeader[13] << 8));
    return curve.nLength == kCurveBlockLength ? 1 : 0;
}

}  // namespace

void SetColorTableRoot(const char* pszRoot) { g_pszColorRoot = pszRoot; }

// Builds the two directory tags by adding independent parts for medium, colour matching,
// resolution and halftone method. For medium 1, class 2, matching on, variant 2 and halftone
// method 1, the grid tag is 0x8000 + 0x100 + 0x10 + 2 + 0x30 = 0x8142, and the curve tag is 0xC000
// + 0x100 + 0x10 + 2 = 0xC112.
void SelectColorTags(PrintContext* pContext, int32_t nVariant) {
    int32_t m = pContext->nMediaCode;
    // Slow drying moves media 0 and 12 to the tags of medium 8. Only the local copy changes, so
    // ColorFileIndex tests the flag again.
    if ((m == 0 || m == 12) && pContext->bSlowDrying == 1) {
        m = 8;
    }
    MediaGroup group = MediaGroup::kPlain;
    int32_t nMediaPart = 0x000;
    switch (m) {
        case 1: group = MediaGroup::kInkjet; nMediaPart = 0x100; break;
        case 3: case 13: group = MediaGroup::kInkjet; nMediaPart = 0x200; break;
        case 9: group = MediaGroup::kInkjet; nMediaPart = 0x300; break;
        case 10: group = MediaGroup::kInkjet; nMediaPart = 0x400; break;
        case 11: group = MediaGroup::kInkjet; nMediaPart = 0x500; break;
        case 4: case 5: group = MediaGroup::kTransparency; nMediaPart = 0x600; break;
        case 8: nMediaPart = 0x700; break;
        default: break;
    }
    int32_t nVariantPart = 0x00;
    if (pContext->bColorMatching != 0) {
        nVariantPart = nVariant == 1 ? 0x20 : 0x10;
    }
    const int32_t nClass = ResolutionClass(pContext->wModeCode);
    const bool bHigh = nClass == 5 || nClass == 6 || nClass == 7;
    int32_t nResPart = 2;
    bool bDitherPart = false;
    switch (group) {
        case MediaGroup::kPlain:
            nResPart = nClass == 1 ? 0 : nClass == 2 ? 1 : bHigh ? 3 : 2;
            bDitherPart = !bHigh;
            break;
        case MediaGroup::kInkjet:
            if (nClass >= 1 && nClass <= 3) {
                nResPart = 2;
                bDitherPart = true;
            } else if (nClass == 6) {
                nResPart = 4;
            } else if (nClass == 7) {
                nResPart = 6;
            } else {
                nResPart = (pContext->wModeCode & 0x0F) == 8 ? 7 : 3;
            }
            break;
        case MediaGroup::kTransparency:
            nResPart = bHigh ? 3 : 2;
            // With variant part 0x10, transparencies use the same grid for both halftone methods.
            bDitherPart = !bHigh && nVariantPart != 0x10;
            break;
    }
    // The variant part is 0x00, 0x10 or 0x20, so adding 0x30 gives 0x30, 0x40 or 0x50 and no two
    // combinations collide. Curve tags leave this part out, so both halftone methods share one
    // curve block.
    const int32_t nDitherPart = bDitherPart && pContext->nHalftoneMethod == 1 ? 0x30 : 0x00;
    pContext->nGridTag = 0x8000 + nMediaPart + nVariantPart + nResPart + nDitherPart;
    pContext->nCurveTag = 0xC000 + nMediaPart + nVariantPart + nResPart;
}

int32_t ColorFileIndex(const PrintContext* pContext) {
    switch (pContext->nMediaCode) {
        case 1: return 1;
        case 3: case 13: return 2;
        case 4: case 5: return 6;
        case 9: return 3;
        case 10: return 4;
        case 11: return 5;
        case 8: return 7;
        default: return pContext->bSlowDrying == 1 ? 7 : 0;
    }
}

int32_t ReadColorTableFile(PrintContext* pContext, const char* pszPath) {
    const int nFd = open(pszPath, O_RDONLY);
    if (nFd < 0) {
        return 0;
    }
    // All early returns happen inside ReadOpenFile, so the single close below covers each of them.
    const int32_t nResult = ReadOpenFile(pContext, nFd);
    close(nFd);
    return nResult;
}

int32_t LoadColorTableFile(PrintContext* pContext, int32_t nFileIndex) {
    char szPath[kPathBufferSize];
    std::memset(szPath, 0, sizeof szPath);
    const char* pszRoot = g_pszColorRoot != nullptr ? g_pszColorRoot : kDefaultColorRoot;
    // nFileIndex is not range-checked here; it must be below kColorFileCount.
    const int n = std::snprintf(szPath, sizeof szPath, "%s/%s/inf/lut/%s", pszRoot, GetRcInfo()->szModelDir,
                                kColorFileNames[nFileIndex]);
    if (n < 0 || n >= kPathBufferSize) {
        return 0;  // the path does not fit: no file
    }
    return ReadColorTableFile(pContext, szPath);
}

void SelectBuiltinTables(PrintContext* pContext, int32_t nVariant) {
    const int32_t nClass = ResolutionClass(pContext->wModeCode);
    const bool bHigh = nClass == 5 || nClass == 6 || nClass == 7;
    const int32_t nCurves = nClass == 1 ? kCurvesLowRes : nClass == 2 ? kCurvesMidRes : bHigh ? kCurvesHighRes : kCurvesOther;
    // The cast only fits the field's type. These tables are constant, so nothing may write through
    // pCurveBlock or pColorLut while they point here.
    pContext->pCurveBlock = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(kBuiltinCurves[nCurves]));
    pContext->nInkLimit = kBuiltinInkLimits[nCurves];
    int32_t nLut = pContext->bColorMatching == 0 ? kLutOffDiffusion : nVariant == 1 ? kLutNaturalDiffusion : kLutVividDiffusion;
    if (!bHigh && pContext->nHalftoneMethod == 1) {
        // Used as a distance: the dither tables must follow the same off, Natural, Vivid order as
        // the diffusion ones.
        nLut += kLutOffDither;
    }
    pContext->pColorLut = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(kBuiltinLuts[nLut]));
}

uint8_t* SetupColorTables(PrintContext* pContext, int32_t nVariant) {
    SelectColorTags(pContext, nVariant);
    const int32_t nIndex = ColorFileIndex(pContext);
    // These pointers are set before loading because the reader stores the curves at pLutBuffer and
    // the grid right behind them through pFileLut. On failure SelectBuiltinTables redirects
    // pCurveBlock and pColorLut.
    pContext->pCurveBlock = pContext->pLutBuffer;
    pContext->pFileLut = pContext->pLutBuffer + kCurveBlockBytes;
    pContext->pColorLut = pContext->pFileLut;
    if (LoadColorTableFile(pContext, nIndex) == 0) {
        SelectBuiltinTables(pContext, nVariant);
    }
    pContext->pInkCurve = pContext->pInkTables;
    pContext->pInkOffset = pContext->pInkTables + kInkOffsetAt;
    pContext->pMonoInk = pContext->pInkTables + kMonoInkAt;
    // Comes last, once the curve source, the ink limit and the output pointers are settled for
    // either source.
    ExpandInkCurves(pContext);
    return pContext->pColorLut;
}

void PrepareBandColor(PrintContext* pContext) {
    // A non-null pColorLut marks the tables as chosen, so later calls skip the file. A changed
    // medium or mode has no effect on them until the pointer is null again, while the adjust
    // tables are rebuilt on each call.
    if (pContext->pColorLut == nullptr) {
        int32_t nVariant;
        switch (pContext->nColorMatchClass) {
            case 2: nVariant = 1; break;  // Natural
            case 1: nVariant = 2; break;  // Vivid
            default: nVariant = pContext->bNaturalMatch != 0 ? 1 : 2; break;
        }
        SetupColorTables(pContext, nVariant);
    }
    BuildAdjustTables(pContext);
}

}  // namespace ztk
