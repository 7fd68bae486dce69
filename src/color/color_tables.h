// Colour table selection: which grid and curve block a job uses, read from
// the model's colour table file for the medium or taken from the built-in
// set when the file cannot be used. Every failure of the file is silent and
// falls back to the built-in set.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace ztk {

inline constexpr int32_t kLutNodes = 17 * 17 * 17;
inline constexpr int32_t kLutEntries = kLutNodes * 4;              // 19,652
inline constexpr int32_t kLutBytes = kLutEntries * 2;              // 39,304
inline constexpr int32_t kCurveBlockBytes = 2304 * 2;              // 4,608
inline constexpr int32_t kLutBufferBytes = kCurveBlockBytes + kLutBytes;  // 43,912
inline constexpr int32_t kBlockHeaderBytes = 32;
inline constexpr uint32_t kGridBlockLength = kBlockHeaderBytes + kLutBytes;           // 39,336
inline constexpr uint32_t kCurveBlockLength = kBlockHeaderBytes + kCurveBlockBytes;   // 4,640
inline constexpr int32_t kDirectoryAt = 132;
inline constexpr int32_t kDirectoryEntryBytes = 12;
inline constexpr int32_t kPathBufferSize = 128;
inline constexpr int32_t kColorFileCount = 11;

// The file names by file index.
extern const char* const kColorFileNames[kColorFileCount];

// Chooses the tables (file or built-in), expands the ink curves and returns
// the grid in use, also left in pColorLut. Variant 1 Natural, 2 Vivid.
uint8_t* SetupColorTables(PrintContext* pContext, int32_t nVariant);
// Sets nGridTag and nCurveTag.
void SelectColorTags(PrintContext* pContext, int32_t nVariant);
// The file index for nMediaCode and bSlowDrying.
int32_t ColorFileIndex(const PrintContext* pContext);
// 1 when both blocks were read from file nFileIndex of the model's directory.
int32_t LoadColorTableFile(PrintContext* pContext, int32_t nFileIndex);
// 1 when the grid tagged nGridTag went to pFileLut, the curve block tagged
// nCurveTag to pLutBuffer and its ink limit to nInkLimit.
int32_t ReadColorTableFile(PrintContext* pContext, const char* pszPath);
// Sets pColorLut, pCurveBlock and nInkLimit from the built-in set.
void SelectBuiltinTables(PrintContext* pContext, int32_t nVariant);

// Test seam: the folder in which the per-model directories of colour table
// files are looked for, "/opt/quorvex/Printers" unless a test sets another;
// null restores it. Tests only: the filter never calls it.
void SetColorTableRoot(const char* pszRoot);

}  // namespace ztk
