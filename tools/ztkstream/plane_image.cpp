/*
 * Rebuilds one bitmap per ink plane from the swaths of a decoded page. The feeds give the row
 * step, and a shared walk over the slots gives each line a paper position, which both placing
 * functions divide by the step to get a row. One counts rows from the earliest swath; the other
 * counts from the head height and can undo mirroring and reverse order. Lines are ORed into
 * cleared planes, so a line landing on an occupied row is counted and merged, not dropped.
 */
#include "plane_image.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace ztk {
namespace {

constexpr uint32_t kNozzlePitch = 160;  // one nozzle row, 1/150 inch
constexpr uint32_t kBlackStagger = 80;  // black against colour when interleaved
constexpr uint16_t kLongestFeedPart = 0x7FFF;
constexpr int8_t kNoPlane = -1;
// Planes by slot position within a nozzle row; the table sizes, 5 and 2, also serve as the slots
// per row.
constexpr std::array<int8_t, 5> kColourSlotPlanes = {kPlaneCyan, kPlaneMagenta, kPlaneYellow, kNoPlane,
                                                     kPlaneBlack};
constexpr std::array<int8_t, 2> kBlackSlotPlanes = {kNoPlane, kPlaneBlack};

bool IsTwoBitMode(uint8_t nDotMode) { return nDotMode == 0x30 || nDotMode == 0x31; }

// Each feed the page asked for is a run of F commands ending in one below
// 7FFF. Every interleave advances the paper by a whole number of its line
// steps, so the common divisor of the feeds and the nozzle pitch is the step.
uint32_t RowStep(const DecodedPage& page) {
  uint32_t nStep = kNozzlePitch;
  uint32_t nRun = 0;
  for (const PageEvent& event : page.aEvents) {
    if (event.kind != PageEventKind::kFeed) continue;
    // A long feed counts by its sum: 40000 arrives as 32767 + 7233, and gcd(160, 40000) keeps 160
    // where gcd(160, 32767) would give 1. The result divides 160, so it is never zero as a
    // divisor.
    nRun += event.nValue;
    if (event.nValue < kLongestFeedPart) {
      nStep = std::gcd(nStep, nRun);
      nRun = 0;
    }
  }
  return nStep;
}

// The image's dot format and row step from the page's first swath and its
// feeds; the result is the black stagger (80 with interleave, else 0).
uint32_t StartImage(const DecodedPage& page, PlaneImage& image) {
  // There must be a first swath, so both callers return early for a page without one.
  const DecodedSwath& first = page.aSwaths.front();
  image.bBlackOnly = first.nSlotsPerRow == kBlackSlotPlanes.size();
  image.nBitsPerDot = IsTwoBitMode(first.nDotMode) ? 2 : 1;
  const uint32_t nStep = RowStep(page);
  image.nRowUnits = static_cast<uint16_t>(nStep);
  return nStep < kNozzlePitch ? kBlackStagger : 0;
}

// Every line block of the page with its plane and its paper position.
template <typename Visit>
void ForEachLine(const DecodedPage& page, uint32_t nStagger, Visit visit) {
  for (const DecodedSwath& swath : page.aSwaths) {
    const std::span<const int8_t> aSlotPlanes =
        swath.nSlotsPerRow == kBlackSlotPlanes.size() ? std::span<const int8_t>(kBlackSlotPlanes)
                                                      : std::span<const int8_t>(kColourSlotPlanes);
    for (size_t i = 0; i < swath.aSlots.size(); ++i) {
      const SwathSlot& slot = swath.aSlots[i];
      // Slots run nozzle row by nozzle row: in a colour swath slot 9 is black (9 % 5 = 4) in row 1
      // (9 / 5), so with interleave it prints at the feed position + 160 + 80.
      const int8_t nPlane = aSlotPlanes[i % aSlotPlanes.size()];
      if (slot.aLine.empty() || nPlane == kNoPlane) continue;
      const uint32_t nNozzleRow = static_cast<uint32_t>(i / aSlotPlanes.size());
      const uint32_t nPos = swath.nFeedPos + kNozzlePitch * nNozzleRow + (nPlane == kPlaneBlack ? nStagger : 0);
      visit(static_cast<size_t>(nPlane), nPos, slot.aLine);
    }
  }
}

// Cleared planes of image.nRows x image.nLineBytes, and per plane a mark of
// the rows already printed.
std::array<std::vector<uint8_t>, 4> ClearPlanes(PlaneImage& image) {
  std::array<std::vector<uint8_t>, 4> aUsed;
  for (size_t p = 0; p < image.aPlanes.size(); ++p) {
    image.aPlanes[p].assign(static_cast<size_t>(image.nRows) * image.nLineBytes, 0);
    aUsed[p].assign(image.nRows, 0);
  }
  return aUsed;
}

// ORs a line into its row, dot d going to dot (width - 1 - d) when mirrored.
void PutLine(const PlaneImage& image, const std::vector<uint8_t>& aLine, bool bMirrored, uint8_t* pRow) {
  if (!bMirrored) {
    for (size_t b = 0; b < aLine.size(); ++b) pRow[b] |= aLine[b];
    return;
  }
  // Dots move as whole codes, because reversing bits would swap the two bits of a 2-bit dot. In a
  // 2-byte row of such dots, dot 0 goes from the top bits of byte 0 to dot 7, the lowest bits of
  // byte 1. A line shorter than the row ends up at its right edge.
  const uint32_t nDotsPerByte = 8u / image.nBitsPerDot;
  const uint32_t nDotMask = (1u << image.nBitsPerDot) - 1;
  const size_t nDots = size_t{image.nLineBytes} * nDotsPerByte;
  for (size_t d = 0; d < aLine.size() * nDotsPerByte; ++d) {
    const uint32_t nShift = 8 - image.nBitsPerDot * static_cast<uint32_t>(d % nDotsPerByte + 1);
    const uint32_t nCode = (aLine[d / nDotsPerByte] >> nShift) & nDotMask;
    if (nCode == 0) continue;
    const size_t nTo = nDots - 1 - d;
    const uint32_t nToShift = 8 - image.nBitsPerDot * static_cast<uint32_t>(nTo % nDotsPerByte + 1);
    pRow[nTo / nDotsPerByte] = static_cast<uint8_t>(pRow[nTo / nDotsPerByte] | nCode << nToShift);
  }
}

}  // namespace

PlaneImage PlacePageLines(const DecodedPage& page) {
  PlaneImage image;
  if (page.aSwaths.empty()) return image;
  const uint32_t nStagger = StartImage(page, image);
  const uint32_t nStep = image.nRowUnits;
  uint32_t nOrigin = page.aSwaths.front().nFeedPos;
  uint32_t nBottom = 0;
  size_t nLineBytes = 0;
  for (const DecodedSwath& swath : page.aSwaths) {
    nOrigin = std::min(nOrigin, swath.nFeedPos);
    nBottom = std::max(nBottom, swath.nFeedPos + kNozzlePitch * (swath.nRows - 1u) + nStagger);
    for (const SwathSlot& slot : swath.aSlots) nLineBytes = std::max(nLineBytes, slot.aLine.size());
  }
  image.nOriginPos = nOrigin;
  // One swath of 3 nozzle rows at step 40 has its bottom at 2 × 160 + 80 = 400 from the origin, so
  // 400 / 40 + 1 gives 11 rows.
  image.nRows = (nBottom - nOrigin) / nStep + 1;
  image.nLineBytes = static_cast<uint16_t>(nLineBytes);
  std::array<std::vector<uint8_t>, 4> aUsed = ClearPlanes(image);
  ForEachLine(page, nStagger, [&](size_t p, uint32_t nPos, const std::vector<uint8_t>& aLine) {
    const uint32_t nRow = (nPos - nOrigin) / nStep;
    if (aUsed[p][nRow] != 0) ++image.nCollisions;
    aUsed[p][nRow] = 1;
    PutLine(image, aLine, false, &image.aPlanes[p][static_cast<size_t>(nRow) * nLineBytes]);
  });
  return image;
}

PlaneImage PlacePageRows(const DecodedPage& page, const PagePlacement& placement) {
  PlaneImage image;
  if (page.aSwaths.empty()) return image;
  const uint32_t nStagger = StartImage(page, image);
  const uint32_t nStep = image.nRowUnits;
  const uint32_t nHead = kNozzlePitch * page.aSwaths.front().nRows;
  // A head of 3 nozzle rows puts row 0 at 480 without interleave, and at 480 - 80 + 40 = 440 with
  // a step of 40.
  image.nOriginPos = nStagger != 0 ? nHead - nStagger + nStep : nHead;

  struct Placed {
    size_t nPlane;
    uint32_t nRow;
    const std::vector<uint8_t>* pLine;
  };
  // Lines are collected first, since the row length, and without a given count the number of rows,
  // are known only after the whole walk. The entries point into the page instead of copying its
  // lines.
  std::vector<Placed> aPlaced;
  size_t nLineBytes = 0;
  uint32_t nRows = placement.nLines;
  ForEachLine(page, nStagger, [&](size_t p, uint32_t nPos, const std::vector<uint8_t>& aLine) {
    // This wraps round for a position above the origin, so the row is used only after the test
    // below has passed.
    const uint32_t nRow = (nPos - image.nOriginPos) / nStep;
    if (nPos < image.nOriginPos || (nPos - image.nOriginPos) % nStep != 0 ||
        (placement.nLines != 0 && nRow >= placement.nLines)) {
      ++image.nStrays;
      return;
    }
    if (placement.nLines == 0) nRows = std::max(nRows, nRow + 1);
    nLineBytes = std::max(nLineBytes, aLine.size());
    aPlaced.push_back({p, nRow, &aLine});
  });
  image.nRows = nRows;
  image.nLineBytes = static_cast<uint16_t>(nLineBytes);
  std::array<std::vector<uint8_t>, 4> aUsed = ClearPlanes(image);
  for (const Placed& placed : aPlaced) {
    // When the row count was not given, reversing puts the last printed line in row 0, even if
    // blank lines belong above it.
    const uint32_t nRow = placement.bReversed ? nRows - 1 - placed.nRow : placed.nRow;
    if (aUsed[placed.nPlane][nRow] != 0) ++image.nCollisions;
    aUsed[placed.nPlane][nRow] = 1;
    PutLine(image, *placed.pLine, placement.bMirrored,
            &image.aPlanes[placed.nPlane][static_cast<size_t>(nRow) * nLineBytes]);
  }
  return image;
}

std::vector<uint8_t> EncodePgm(const PlaneImage& image, PlaneIndex nPlane) {
  const uint32_t nDotsPerByte = 8u / image.nBitsPerDot;
  const uint32_t nWidth = image.nLineBytes * nDotsPerByte;
  const std::string sHeader = "P5\n" + std::to_string(nWidth) + " " + std::to_string(image.nRows) + "\n255\n";
  std::vector<uint8_t> aOut(sHeader.begin(), sHeader.end());
  aOut.reserve(aOut.size() + static_cast<size_t>(nWidth) * image.nRows);
  const uint32_t nMaxLevel = (1u << image.nBitsPerDot) - 1;
  for (uint8_t nByte : image.aPlanes[nPlane]) {
    for (uint32_t d = 0; d < nDotsPerByte; ++d) {
      const uint32_t nShift = 8 - image.nBitsPerDot * (d + 1);
      const uint32_t nLevel = (nByte >> nShift) & nMaxLevel;
      // Levels are spaced evenly: 2-bit codes 0 to 3 give 255, 170, 85 and 0, and 1-bit codes give
      // 255 and 0.
      aOut.push_back(static_cast<uint8_t>(255 - nLevel * 255 / nMaxLevel));
    }
  }
  return aOut;
}

}  // namespace ztk
