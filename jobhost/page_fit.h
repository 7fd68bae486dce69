// Turns a page raster of any resolution into the page ztkfilter reads: the
// printable area at the job's page resolution, as 8-bit RGB rows, taken from
// the raster by nearest pixel and white where the raster has nothing.
//
// Lines arrive one at a time in order and rows leave as soon as they are
// known, so a page never has to be held whole. The mapping is integer
// arithmetic (a source pixel = offset + target pixel × num / den, rounded
// down), so equal resolutions copy pixels one for one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "papers.h"

namespace ztk::jobhost {

enum class PixelKind { kRgb, kGray, kBlack };  // 8 bits each; black is inverted grey

// Where source pixels come from along one axis.
struct AxisMap {
  int64_t nOffset = 0;  // source pixel of target pixel 0 (may lie outside)
  int64_t nNum = 1;
  int64_t nDen = 1;
};

// The map along one axis from a raster of nRes pixels per inch whose first
// pixel lies fOriginPt points from the sheet's edge, to nTargetPixels of the
// paper's printable area at nPageDpi. A borderless area is the whole sheet
// (fSheetPt long) stretched over the larger area.
AxisMap MapAxis(const Paper& paper, bool bHorizontal, int nPageDpi, int nTargetPixels, double fOriginPt, int nRes,
                double fSheetPt);

class PageFitter {
 public:
  // Receives each finished row (nTargetWidth × 3 bytes); false stops the page.
  using RowSink = std::function<bool(const uint8_t* pRow, size_t nBytes)>;

  PageFitter(int nTargetWidth, int nTargetHeight, const AxisMap& x, const AxisMap& y, int nSourceWidth,
             int nSourceHeight, PixelKind kind, RowSink sink);

  // The PPM header of the page.
  std::string Header() const;
  // The next source line (nSourceWidth pixels); false once the sink refused.
  bool PutLine(const uint8_t* pLine);
  // The rows not written yet, white; false once the sink refused.
  bool Finish();

 private:
  bool EmitWhiteUpTo(int64_t nSourceRow);
  int64_t SourceRow(int nTargetRow) const;

  int m_nWidth;
  int m_nHeight;
  AxisMap m_y;
  int m_nSourceHeight;
  PixelKind m_kind;
  RowSink m_sink;
  std::vector<int32_t> m_aColumn;  // source column of each target column, -1 outside
  std::vector<uint8_t> m_aRow;
  int m_nNextRow = 0;
  int64_t m_nNextSourceLine = 0;
  bool m_bOk = true;
};

}  // namespace ztk::jobhost
