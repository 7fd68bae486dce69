// Puts the plane lines of a decoded raster page back where they print: every
// slot of every swath at its paper position, one bitmap per ink plane.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "stream_decoder.h"

namespace ztk {

enum PlaneIndex : uint8_t { kPlaneCyan = 0, kPlaneMagenta = 1, kPlaneYellow = 2, kPlaneBlack = 3 };

struct PlaneImage {
  uint16_t nLineBytes = 0;   // bytes of one row, the longest line of the page
  uint8_t nBitsPerDot = 1;   // 2 when the first swath was sent with dot mode 30 or 31
  bool bBlackOnly = false;
  uint16_t nRowUnits = 160;  // 1/24000 inch between two image rows
  uint32_t nOriginPos = 0;   // paper position of row 0: the top nozzle row of the earliest swath
  uint32_t nRows = 0;
  uint32_t nCollisions = 0;  // lines that landed on a row already holding a line of that plane
  uint32_t nStrays = 0;      // lines above the page's first row or between two rows (page placement)
  std::array<std::vector<uint8_t>, 4> aPlanes;  // cyan, magenta, yellow, black; nRows × nLineBytes each
};

// A nozzle row of a swath sent after the paper has advanced by f prints at
// f + 160 × row. The row pitch is the finest step the page's feeds allow
// (160 without interleave); with interleave the black nozzles print half a
// nozzle row (80) below the colour nozzles of the same row.
PlaneImage PlacePageLines(const DecodedPage& page);

// How the page was printed, which the stream does not tell.
struct PagePlacement {
  bool bMirrored = false;  // lines were sent mirrored dot by dot
  bool bReversed = false;  // lines were sent bottom line first
  uint32_t nLines = 0;     // rows of the page, when known; 0: up to its last printed row
};

// The page as it reads: row 0 is the page's first line and each row one line
// step further (the finest step of the feeds); mirroring and reverse order
// are undone. The first line prints one head height below the start of the
// page, or, with interleave, half a nozzle row less one line step.
PlaneImage PlacePageRows(const DecodedPage& page, const PagePlacement& placement);

// Binary PGM (P5) of one plane: a pixel per dot, black for full ink.
std::vector<uint8_t> EncodePgm(const PlaneImage& image, PlaneIndex nPlane);

}  // namespace ztk
