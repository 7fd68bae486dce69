// Job and page commands: the sequences that frame a job and a page, raster or
// JPEG, and one sender per printer command. Every sender writes through
// SendBytes and returns its result, which callers are free to ignore.
#pragma once

#include <cstdint>

namespace ztk {

struct PrintContext;
struct RasterBand;

// Sequences.
void SendJobStart(PrintContext* pContext);  // raster or JPEG form by bJpegMode
void SendPageHeader(PrintContext* pContext);
void SendJpegPageHeader(PrintContext* pContext, const RasterBand* pBand);
int32_t SendJpegPageEnd(PrintContext* pContext);
void SendJobEnd(PrintContext* pContext);  // no flush of its own

// The dot-mode byte of the raster 'I' command for a ModeCode.
uint8_t DotModeByte(uint16_t wModeCode);
// Sends 'I' with the dot-mode byte and remembers it in nDotModeSent.
int32_t SendDotMode(PrintContext* pContext);

// Single commands.
int32_t SendReset(PrintContext* pContext);                  // 1B 40
int32_t SendRasterLanguage(PrintContext* pContext);         // 1B 7C 01 00 0B
int32_t SendJpegLanguage(PrintContext* pContext);           // 1B 7C 02 00 0B
int32_t SendResolution(PrintContext* pContext);             // R
int32_t SendJpegColor(PrintContext* pContext);              // I, JPEG form
int32_t SendCompressionMode(PrintContext* pContext);        // M
int32_t SendDirection(PrintContext* pContext);              // D
int32_t SendThickness(PrintContext* pContext);              // N 04
int32_t SendMedia(PrintContext* pContext);                  // N 05
int32_t SendFeedCode(PrintContext* pContext);               // T
int32_t SendPaperSize(PrintContext* pContext);              // s
int32_t SendMargins(PrintContext* pContext);                // S
int32_t SendSizeGroup(PrintContext* pContext);              // y
int32_t SendFixedY(PrintContext* pContext);                 // Y
int32_t SendFixedX(PrintContext* pContext);                 // X
int32_t SendJpegResolution(PrintContext* pContext);         // q
int32_t SendJpegPageSize(PrintContext* pContext, const RasterBand* pBand);  // p
int32_t SendJpegOptions(PrintContext* pContext);            // h

}  // namespace ztk
