// Writing and listing colour table files.
#include "colortable_file.h"

#include <algorithm>
#include <cstdio>

namespace ztk {
namespace {

// Blocks are built in memory, joined into a file image, and read back as text. The image is a
// 128-byte header, a block count, a directory of 12-byte entries (tag, offset, length) and then
// the blocks. Count and directory are big-endian, while the 16-bit values inside blocks are
// little-endian. The lister tells grids from curves by the directory length alone and checks
// offsets against the file size before reading a block.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kBlockHeaderBytes = 32;
// Block header included: 32 + 2 * 19652 entries here, 32 + 2 * 2304 for curves.
constexpr uint32_t kGridLength = 39336;
constexpr uint32_t kCurveLength = 4640;

// Overwrites four bytes that must already exist; it does not grow the vector.
void PutBe32(std::vector<uint8_t>& a, size_t at, uint32_t v) {
    a[at] = static_cast<uint8_t>(v >> 24);
    a[at + 1] = static_cast<uint8_t>(v >> 16);
    a[at + 2] = static_cast<uint8_t>(v >> 8);
    a[at + 3] = static_cast<uint8_t>(v);
}

// Widening to uint32_t before the shift keeps a high top byte out of the sign bit of int. The
// caller ensures that at + 4 bytes exist.
uint32_t GetBe32(std::span<const uint8_t> a, size_t at) {
    return (uint32_t{a[at]} << 24) | (uint32_t{a[at + 1]} << 16) | (uint32_t{a[at + 2]} << 8) | a[at + 3];
}

std::vector<uint8_t> Block(std::span<const uint16_t> aEntries) {
    std::vector<uint8_t> a(kBlockHeaderBytes + 2 * aEntries.size(), 0);
    for (size_t i = 0; i < aEntries.size(); ++i) {
        a[kBlockHeaderBytes + 2 * i] = static_cast<uint8_t>(aEntries[i]);
        a[kBlockHeaderBytes + 2 * i + 1] = static_cast<uint8_t>(aEntries[i] >> 8);
    }
    return a;
}

}  // namespace

TableBlock MakeGridBlock(uint32_t nTag, std::span<const uint16_t> aLut) { return {nTag, Block(aLut), 0}; }

TableBlock MakeCurveBlock(uint32_t nTag, std::span<const uint16_t> aCurves, uint16_t nInkLimit) {
    TableBlock b{nTag, Block(aCurves), 0};
    // The limit sits in the block header, low byte first: 300 is stored as 2C 01.
    b.aBytes[12] = static_cast<uint8_t>(nInkLimit);
    b.aBytes[13] = static_cast<uint8_t>(nInkLimit >> 8);
    return b;
}

std::vector<uint8_t> BuildColorTableFile(std::span<const TableBlock> aBlocks) {
    const size_t nDirectory = kHeaderBytes + 4;
    // Header and directory get their full size first, so a.size() is then the offset of the next
    // block. With two blocks the first starts at 132 + 24 = 156; if it is 4640 bytes long, the
    // second starts at 4796.
    std::vector<uint8_t> a(nDirectory + 12 * aBlocks.size(), 0);
    a[8] = 0x02;
    a[9] = 0x00;
    PutBe32(a, kHeaderBytes, static_cast<uint32_t>(aBlocks.size()));
    for (size_t i = 0; i < aBlocks.size(); ++i) {
        const TableBlock& b = aBlocks[i];
        const size_t at = nDirectory + 12 * i;
        PutBe32(a, at, b.nTag);
        // Must come before the insert below, which moves the end.
        PutBe32(a, at + 4, static_cast<uint32_t>(a.size()));
        // Zero means the real size; another value is written as given.
        PutBe32(a, at + 8, b.nLength != 0 ? b.nLength : static_cast<uint32_t>(b.aBytes.size()));
        a.insert(a.end(), b.aBytes.begin(), b.aBytes.end());
    }
    return a;
}

std::string ListColorTableFile(std::span<const uint8_t> aFile) {
    std::string s;
    char szLine[160];
    if (aFile.size() < kHeaderBytes + 4) {
        return "too short for a colour table file\n";
    }
    const uint32_t nCount = GetBe32(aFile, kHeaderBytes);
    std::snprintf(szLine, sizeof szLine, "version %02x %02x%s, %u tags\n", aFile[8], aFile[9],
                  aFile[8] == 0x02 && aFile[9] == 0x00 ? "" : " (not readable)", nCount);
    s += szLine;
    // Whole directory entries that fit in the file. The loop stops there, however large the stored
    // count is.
    const size_t nRoom = (aFile.size() - kHeaderBytes - 4) / 12;
    for (size_t i = 0; i < std::min<size_t>(nCount, nRoom); ++i) {
        const size_t at = kHeaderBytes + 4 + 12 * i;
        const uint32_t nTag = GetBe32(aFile, at), nOffset = GetBe32(aFile, at + 4), nLength = GetBe32(aFile, at + 8);
        std::snprintf(szLine, sizeof szLine, "tag 0x%04x offset %u length %u", nTag, nOffset, nLength);
        s += szLine;
        // The 64-bit sum cannot wrap for offsets near 2^32. This is tested first below because the
        // curve branch reads bytes 12 and 13 of the block header.
        const bool bInFile = uint64_t{nOffset} + kBlockHeaderBytes <= aFile.size();
        // A block cut short by the end of the file is scanned as far as it goes.
        const size_t nEnd = std::min<uint64_t>(aFile.size(), uint64_t{nOffset} + nLength);
        if (!bInFile) {
            s += " beyond the end of the file";
        } else if (nLength == kGridLength) {
            uint32_t nMax = 0;
            for (size_t p = nOffset + kBlockHeaderBytes; p + 1 < nEnd; p += 2) {
                nMax = std::max<uint32_t>(nMax, aFile[p] | (aFile[p + 1] << 8));
            }
            std::snprintf(szLine, sizeof szLine, " grid, largest entry %u%s", nMax, nMax > 1023 ? " (unusable)" : "");
            s += szLine;
        } else if (nLength == kCurveLength) {
            std::snprintf(szLine, sizeof szLine, " curves, ink limit %u", aFile[nOffset + 12] | (aFile[nOffset + 13] << 8));
            s += szLine;
        } else {
            s += " (length fits no block)";
        }
        s += "\n";
    }
    if (nCount > nRoom) {
        std::snprintf(szLine, sizeof szLine, "%zu entries lie beyond the end of the file\n", nCount - nRoom);
        s += szLine;
    }
    return s;
}

}  // namespace ztk
