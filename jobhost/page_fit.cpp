/*
 * Resamples a raster to the page size while its lines stream through. MapAxis works out offset and
 * ratio for each axis; the constructor turns the horizontal map into a column table, and the
 * vertical one is evaluated row by row. PutLine must get the lines in order from the top, and
 * Finish then fills up the page. Once the sink refuses a row, m_bOk stays false and no more rows
 * are sent.
 */
#include "page_fit.h"

#include <algorithm>
#include <cmath>

namespace ztk::jobhost {
namespace {

// Plain division rounds towards zero; this rounds down, so -1 / 2 gives -1 and not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

AxisMap MapAxis(const Paper& paper, bool bHorizontal, int nPageDpi, int nTargetPixels, double fOriginPt, int nRes,
                double fSheetPt) {
  if (paper.bBorderless) {
    return {std::lround(-fOriginPt * nRes / 72.0), std::max<int64_t>(1, std::lround(fSheetPt * nRes / 72.0)),
            std::max(1, nTargetPixels)};
  }
  const int nAreaDots = bHorizontal ? paper.nLeft : kTopMarginDots;
  // Margins are in 600-dpi dots. A left margin of 132 dots is 15.84 points, which at 300 pixels
  // per inch and origin 0 gives an offset of 66.
  const double fAreaPt = nAreaDots * 72.0 / 600.0;
  return {static_cast<int64_t>(std::lround((fAreaPt - fOriginPt) * nRes / 72.0)), std::max(1, nRes),
          std::max(1, nPageDpi)};
}

PageFitter::PageFitter(int nTargetWidth, int nTargetHeight, const AxisMap& x, const AxisMap& y, int nSourceWidth,
                       int nSourceHeight, PixelKind kind, RowSink sink)
    : m_nWidth(std::max(0, nTargetWidth)),
      m_nHeight(std::max(0, nTargetHeight)),
      m_y(y),
      m_nSourceHeight(std::max(0, nSourceHeight)),
      m_kind(kind),
      m_sink(std::move(sink)),
      m_aColumn(static_cast<size_t>(m_nWidth)),
      m_aRow(static_cast<size_t>(m_nWidth) * 3, 255) {
  for (int i = 0; i < m_nWidth; ++i) {
    const int64_t nSource = x.nOffset + FloorDiv(static_cast<int64_t>(i) * x.nNum, x.nDen);
    m_aColumn[static_cast<size_t>(i)] = nSource >= 0 && nSource < nSourceWidth ? static_cast<int32_t>(nSource) : -1;
  }
}

std::string PageFitter::Header() const {
  return "P6\n" + std::to_string(m_nWidth) + " " + std::to_string(m_nHeight) + "\n255\n";
}

int64_t PageFitter::SourceRow(int nTargetRow) const {
  return m_y.nOffset + FloorDiv(static_cast<int64_t>(nTargetRow) * m_y.nNum, m_y.nDen);
}

// With offset -5 and equal resolutions, a limit of 0 sends five white rows.
bool PageFitter::EmitWhiteUpTo(int64_t nSourceRow) {
  std::fill(m_aRow.begin(), m_aRow.end(), uint8_t{255});
  while (m_bOk && m_nNextRow < m_nHeight && SourceRow(m_nNextRow) < nSourceRow) {
    m_bOk = m_sink(m_aRow.data(), m_aRow.size());
    ++m_nNextRow;
  }
  return m_bOk;
}

bool PageFitter::PutLine(const uint8_t* pLine) {
  const int64_t nLine = m_nNextSourceLine++;
  if (!m_bOk || nLine >= m_nSourceHeight) return m_bOk;
  // Rows above the raster (their source lies before line 0) are white.
  if (nLine == 0 && !EmitWhiteUpTo(0)) return false;
  // Source lines that no target row shows are dropped here, such as every other line when 1200 dpi
  // feeds a 600-dpi page.
  if (m_nNextRow >= m_nHeight || SourceRow(m_nNextRow) != nLine) return m_bOk;
  for (int i = 0; i < m_nWidth; ++i) {
    const int32_t nColumn = m_aColumn[static_cast<size_t>(i)];
    uint8_t* pOut = &m_aRow[static_cast<size_t>(i) * 3];
    if (nColumn < 0) {
      pOut[0] = pOut[1] = pOut[2] = 255;
    } else if (m_kind == PixelKind::kRgb) {
      const uint8_t* pIn = pLine + static_cast<size_t>(nColumn) * 3;
      pOut[0] = pIn[0];
      pOut[1] = pIn[1];
      pOut[2] = pIn[2];
    } else {
      const uint8_t v = pLine[nColumn];
      pOut[0] = pOut[1] = pOut[2] = m_kind == PixelKind::kBlack ? static_cast<uint8_t>(255 - v) : v;
    }
  }
  // When the page is finer than the raster, several target rows share this line, so the finished
  // row is sent again for each.
  while (m_bOk && m_nNextRow < m_nHeight && SourceRow(m_nNextRow) == nLine) {
    m_bOk = m_sink(m_aRow.data(), m_aRow.size());
    ++m_nNextRow;
  }
  return m_bOk;
}

bool PageFitter::Finish() {
  if (m_nNextSourceLine == 0) EmitWhiteUpTo(0);
  std::fill(m_aRow.begin(), m_aRow.end(), uint8_t{255});
  while (m_bOk && m_nNextRow < m_nHeight) {
    m_bOk = m_sink(m_aRow.data(), m_aRow.size());
    ++m_nNextRow;
  }
  return m_bOk;
}

}  // namespace ztk::jobhost
