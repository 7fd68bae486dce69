// Writing and listing colour table files: a 128-byte header with the
// version bytes, a big-endian tag directory, and blocks whose 16-bit
// entries are little-endian. For the colortable program and the tests of
// the filter's reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ztk {

struct TableBlock {
    uint32_t nTag = 0;
    std::vector<uint8_t> aBytes;  // the whole block, header included
    uint32_t nLength = 0;         // directory length; 0: the block's size
};

// A grid block: 32-byte header, then the entries.
TableBlock MakeGridBlock(uint32_t nTag, std::span<const uint16_t> aLut);
// A curve block: 32-byte header holding the ink limit at bytes 12-13.
TableBlock MakeCurveBlock(uint32_t nTag, std::span<const uint16_t> aCurves, uint16_t nInkLimit);
// The file: header, directory in the order given, blocks after it.
std::vector<uint8_t> BuildColorTableFile(std::span<const TableBlock> aBlocks);
// Human-readable listing of a file: version, tags, offsets, lengths, the
// kind of each block, and the ink limit or entry range it holds.
std::string ListColorTableFile(std::span<const uint8_t> aFile);

}  // namespace ztk
