// Device settings: the selected settings and the page geometry translated
// into the record the print-mode set-up reads.
#pragma once

#include <cstdint>

namespace ztk {

struct BandInfo;
struct JobInfo;
struct RcInfo;

struct DeviceSettings {
    int16_t nTopMargin;        // points
    int16_t nLeftMargin;       // points
    int16_t nPaperHeight;      // 1/120 inch
    int16_t nPaperWidth;       // 1/120 inch
    int16_t nMarginUnit;       // 72
    int16_t nPrintableWidth;   // points
    int16_t nPrintableHeight;  // points
    int16_t nPaperSizeCode;
    uint16_t wKey1;  // high byte contrast, low byte brightness
    uint16_t wKey2;  // high byte green key, low byte red key
    uint16_t wKey3;  // high byte 2, low byte blue key
    int16_t nResolutionIndex;
    int16_t nMediaValue;
    uint16_t wPaperFlags;
    uint16_t wOptionFlags;
};

// Paper flag bits.
inline constexpr uint16_t kPaperFlagsBase = 0x39;
inline constexpr uint16_t kPaperThick = 0x04;
inline constexpr uint16_t kPaperBorderless = 0x40;

// Option flag bits.
inline constexpr uint16_t kOptionAlways = 0x0C;
inline constexpr uint16_t kOptionBiDir = 0x10;
inline constexpr uint16_t kOptionMirror = 0x40;
inline constexpr uint16_t kOptionVivid = 0x80;
inline constexpr uint16_t kOptionNoMatch = 0x100;
inline constexpr uint16_t kOptionDiffusion = 0x200;
inline constexpr uint16_t kOptionEnhance = 0x400;
inline constexpr uint16_t kOptionSlowDrying = 0x4000;
inline constexpr uint16_t kOptionReverse = 0x8000;

// Fills the DeviceSettings that pBandInfo points to, and the band geometry,
// colour flag and JPEG preference of pBandInfo, from the process-wide
// registry and the page geometry of pJob.
void BuildDeviceSettings(const JobInfo* pJob, BandInfo* pBandInfo);
// The same from the given registry.
void BuildDeviceSettings(const JobInfo* pJob, BandInfo* pBandInfo, const RcInfo* pRcInfo);

}  // namespace ztk
