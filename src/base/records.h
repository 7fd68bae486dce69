// The three records that carry a job through the filter: the band state the
// driver hands to every entry point, one band of RGB raster, and the per-job
// print context in which every stage keeps its settings, buffers and state.
// Both BandInfo and PrintContext are value-initialised (all zero) when made,
// so a field that no step sets reads 0.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ztk {

struct DeviceSettings;
struct JpegEncoder;  // opaque state of one JPEG image
struct PrintContext;
struct RasterBand;

// The job record built by the entry point: input stream, the two file
// paths, the registry values the driver needs and the page geometry.
struct JobInfo {
    std::FILE* pInput = nullptr;
    const char* pszPaperInf = nullptr;
    const char* pszRcFile = nullptr;
    int16_t nMedia = 0;
    int16_t nResolution = 0;
    int16_t bBorderless = 0;
    int16_t nPaperWidthPt = 0;
    int16_t nPaperHeightPt = 0;
    int16_t nPageWidth = 0;
    int16_t nPageHeight = 0;
    int16_t nPrintHeightPt = 0;
    int16_t nPrintWidthPt = 0;
    int16_t nTopMarginPt = 0;
    int16_t nLeftMarginPt = 0;
    int32_t nBytesPerLine = 0;
    int16_t nCopies = 0;
    int16_t nCollate = 0;
    int16_t nBrightness = 0;
    int16_t nContrast = 0;
    int16_t nRedKey = 0;
    int16_t nGreenKey = 0;
    int16_t nBlueKey = 0;
};

// Parameters filled by the caller before CreateJpegEncoder.
struct JpegParams {
    int16_t nWidth = 0;
    int16_t nHeight = 0;
    uint8_t nComponents = 0;
    const uint8_t* pHSamp = nullptr;  // per component; 1 each when null
    const uint8_t* pVSamp = nullptr;
    const uint8_t* const* pQuantTables = nullptr;  // null: built-in tables
    float fQuality = 0.0f;
    const uint8_t* const* pHuffTables = nullptr;  // null: built-in tables
    uint8_t bColorTransform = 0;
    uint8_t bNoAdobe = 0;
    int16_t nRestartInterval = 0;
    uint8_t bChromaAverage = 0;
    uint8_t bExtendedFrame = 0;
    const uint8_t* pAppSegment = nullptr;
    int16_t nAppSegmentLength = 0;
    int16_t nColorMode = 0;  // 2 colour, otherwise grey
};

// What one call of the JPEG encoder hands back.
struct JpegResult {
    uint8_t nStatus = 0;
    int32_t nByteCount = 0;
    uint8_t* pBlock = nullptr;  // status 17: owned by the caller, release with FreeJpegBlock
};

struct BandInfo {
    int16_t nPaperWidth = 0;     // 1/120 inch
    int16_t nBandCount = 0;      // bands per page
    int16_t nLastBandLines = 0;  // lines of the last band
    int16_t nBandLines = 0;      // lines per band (the page height)
    uint16_t nBandIndex = 0;     // 0-based band of the current page
    int16_t nBytesPerLine = 0;
    int16_t nPixelFormat = 0;  // 1: RGB, three bytes per pixel
    int16_t nPageWidth = 0;    // pixels per raster line
    uint8_t* pBandData = nullptr;
    int16_t nColorFlag = 0;  // 1 colour, 0 monochrome
    int16_t nTCodeWord = 0;  // source of nTCode; never set, so 0
    PrintContext* pContext = nullptr;
    RasterBand* pBand = nullptr;
    DeviceSettings* pDeviceSettings = nullptr;
    int16_t nJpegPreference = 0;  // 0 Recommended, 1 SpeedPrior, 2 QualityPrior
};

struct RasterBand {
    int32_t nWidth = 0;
    int32_t nLines = 0;
    uint8_t* pData = nullptr;
    int32_t nBytesPerLine = 0;
    int32_t nPixelFormat = 0;  // always 5: red, green, blue bytes
};

// Four ink amounts, cyan, magenta, yellow, black, on the 10-bit scale
// 0..1023 (the black-only path carries an 8-bit level in all four).
struct InkPixel {
    uint16_t nCyan;
    uint16_t nMagenta;
    uint16_t nYellow;
    uint16_t nBlack;
};

// One swath in preparation (band emission).
struct SwathBuffer {
    uint16_t nSlotPos = 0;
    uint8_t* pStart = nullptr;
    uint8_t* pWrite = nullptr;
    uint16_t nPendingEmpty = 0;
};

inline constexpr int kSwathBufferRecords = 40;

// Band kernel: result non-zero when the group received a dot.
using BandKernel = int32_t (*)(PrintContext* pContext, int32_t nStartLine, int32_t nSpan,
                               RasterBand* pBand, int32_t nLines, int32_t nFirstPixel,
                               int32_t nPixelCount);
struct HalftoneState;
using DotKernel = void (*)(HalftoneState* pState);

struct PrintContext {
    int16_t nPaperSize;
    int16_t nPaperWidthMm10;
    int16_t nTCode;
    int16_t nColorMode;  // 2 colour, 1 monochrome
    int16_t nPaperThickness;
    int16_t nMediaCode;
    int16_t nBrightness;
    int16_t nContrast;
    int16_t nRedKey;
    int16_t nGreenKey;
    int16_t nBlueKey;
    uint32_t dwPrintFlags;  // bit 0 mirror, bit 1 reverse
    uint8_t nColorMatchClass;
    uint8_t nHalftoneKind;
    uint8_t nColorMatchTable;
    uint8_t nCompressMode;
    int32_t bBiDirPrint;
    uint16_t wModeCode;
    uint8_t nResolutionIndex;
    int32_t bColorMatching;
    int32_t bNaturalMatch;
    float fJpegQuality;
    uint16_t wJpegSampling;
    uint8_t bJpegChromaAverage;
    uint8_t bBorderless;
    uint8_t nPrintControl;
    int32_t bSlowDrying;
    int32_t nLeftOffset;
    int32_t nTopOffset;
    int32_t nPrintableWidth;
    int32_t nPrintableHeight;
    int32_t nPaperWidth600;
    int32_t nPaperHeight600;
    uint16_t nBandCount;
    uint16_t nBandIndex;
    uint16_t nBandHeight;
    uint16_t nLastBandHeight;
    uint8_t* pBandWork0;
    HalftoneState* pHalftoneState;
    uint8_t* pErrorLineC;
    uint8_t* pErrorLineM;
    uint8_t* pErrorLineY;
    uint8_t* pErrorLineK;
    uint16_t wPageInk;
    int16_t nInkStart;
    int16_t nInkEnd;
    uint8_t* pPlaneBuffer;
    uint8_t* pAdjustTables;
    uint8_t* pColorLut;
    uint16_t wBandInk;
    uint8_t nHalftoneMethod;
    uint32_t nFeedPos;
    SwathBuffer aSwathBuf[kSwathBufferRecords];
    uint8_t nPassIndex;
    int16_t nPassLines;
    int16_t nEmitPhase;
    uint8_t* pBandWork1;
    uint8_t nDotModeSent;
    uint8_t* pInkTables;
    uint8_t* pCurveBlock;
    uint8_t* pFileLut;
    uint8_t* pInkCurve;
    uint8_t* pInkOffset;
    uint8_t* pMonoInk;
    uint16_t nInkLimit;
    int16_t nDarkness;
    int16_t nBaseDpi;
    DotKernel pPlaneKernelFwd;
    DotKernel pPlaneKernelRev;
    uint32_t nBitsPerDot;
    uint32_t nDotRepeat;
    uint32_t nDotsPerByte;
    int32_t nDiffusionLine;
    int32_t nGridTag;
    int32_t nCurveTag;
    uint8_t* pLutBuffer;
    int32_t nPlanePitch;
    BandKernel pBandKernel;
    uint8_t* pCaptureStart;
    uint8_t* pCaptureWrite;
    uint8_t bmCapture;
    uint32_t nCaptureLimit;
    uint8_t nMaskPhase;
    uint8_t bJpegMode;
    uint8_t* pJpegInput;
    uint8_t aJpegHSamp[4];
    uint8_t aJpegVSamp[4];
    ztk::JpegResult JpegResult;
    JpegEncoder* pJpegEncoder;
    ztk::JpegParams JpegParams;
    uint8_t aJfifSegment[18];
    int32_t bReverse;
};

// ModeCode fields.
inline constexpr uint16_t kModeNumberMask = 0x0FFF;
inline constexpr uint16_t kResolutionClassMask = 0x0F00;
inline constexpr uint16_t kModeMono = 0x1000;
inline constexpr uint16_t kModeTwoBit = 0x2000;
inline constexpr uint16_t kModeMonoMedia = 0x4000;

// Capture state bits (bmCapture).
inline constexpr uint8_t kCaptureMode = 0x01;
inline constexpr uint8_t kCapturing = 0x02;
inline constexpr uint8_t kCaptureFirstPage = 0x04;
inline constexpr uint8_t kCaptureEndFlush = 0x08;

}  // namespace ztk
