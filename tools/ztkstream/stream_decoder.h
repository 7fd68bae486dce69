// Strict reader of the printer command stream. It turns the bytes sent to the
// printer back into job, page, feed, swath and line records, and refuses the
// first byte that breaks a command format, naming its offset and the rule.
// It is written from the command formats alone and shares no code with the
// filter, so that it can check the filter's output byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ztk {

// The language byte of 1B 7C xx 00 0B.
enum class StreamForm : uint8_t { kRaster = 0x01, kJpeg = 0x02 };

enum class PageEnd : uint8_t {
  kFormFeed,      // 0C
  kHeldFormFeed,  // 0C 00: the end of a page tail that was held back
  kJpegEnd,       // 47 00 00 FF
};

// Every command the decoder knows, in the order of the listing.
enum class CommandKind : uint8_t {
  kZeroBlocks,        // a run of 256-byte zero blocks
  kLanguage,          // 1B 7C xx 00 0B
  kReset,             // 1B 40
  kResolution,        // R a b
  kDotMode,           // I d (raster dot mode, or the JPEG page colour)
  kCompression,       // M 08
  kDirection,         // D x
  kThickness,         // N 04 t
  kMedia,             // N 05 m
  kLayout,            // P 80 a b
  kFeedCode,          // T f
  kPaperSize,         // s p, or s FF w
  kMargins,           // S top vert left horz
  kPaperFlag,         // y f
  kFixedY,            // Y 00 00
  kFixedX,            // X 00 00
  kJpegResolution,    // q a b
  kJpegSize,          // p w h
  kJpegOptions,       // h f
  kFeed,              // F lo hi
  kSwath,             // 69 76 54 32 01 and its slots
  kJpegData,          // G lo hi 00 and the bytes
  kJpegEnd,           // 47 00 00 FF
  kFormFeed,          // 0C
  kHeldFormFeed,      // 0C 00
  kTailRelease,       // t
};

const char* CommandName(CommandKind kind);

// Argument values of the page header commands. Fields of commands the page's
// form does not send stay 0.
struct PageHeader {
  std::array<uint8_t, 2> aResolution{};      // R a b
  uint8_t nDotMode = 0;                      // I: dot mode (raster), 0x30/0x31 (JPEG)
  uint8_t nCompression = 0;                  // M (raster)
  uint8_t nDirection = 0;                    // D
  uint8_t nThickness = 0;                    // N 04
  uint8_t nMedia = 0;                        // N 05
  std::array<uint8_t, 2> aLayout{};          // P, the two bytes after 0x80 (raster)
  uint8_t nFeedCode = 0;                     // T
  uint8_t nPaperSize = 0;                    // s; 0xFF also for a custom width
  bool bCustomWidth = false;                 // s FF carried a width
  uint16_t nCustomWidth = 0;                 // its value
  int16_t nTop = 0;                          // S, in sending order
  int16_t nVert = 0;
  int16_t nLeft = 0;
  int16_t nHorz = 0;
  uint8_t nPaperFlag = 0;                    // y
  std::array<uint8_t, 2> aJpegResolution{};  // q (JPEG)
  uint16_t nJpegWidth = 0;                   // p (JPEG)
  uint16_t nJpegHeight = 0;
  uint8_t nJpegOptions = 0;                  // h (JPEG)
};

// One slot of a swath: the empty-slot byte 0x5A or a line data block.
struct SwathSlot {
  uint32_t nOffset = 0;          // of the 0x5A or of the block's 0x47
  uint16_t nCompressedSize = 0;  // n of the block; 0 for an empty slot
  std::vector<uint8_t> aLine;    // the expanded plane row; empty for an empty slot
};

struct DecodedSwath {
  uint32_t nOffset = 0;     // of the swath start 69 76 54 32 01
  uint32_t nFeedPos = 0;    // page's paper position when it was sent (its feed included), 1/24000 inch
  uint8_t nRows = 0;        // nozzle rows: 94, or 93 with the interleaved layout
  uint8_t nSlotsPerRow = 0; // 5 (C, M, Y, empty, K) or 2 (empty, K) when black only
  uint8_t nDotMode = 0;     // dot mode in force
  std::vector<SwathSlot> aSlots;  // nRows × nSlotsPerRow, in sending order
};

enum class PageEventKind : uint8_t { kFeed, kSwath, kDotMode };

// The raster of a page in sending order.
struct PageEvent {
  PageEventKind kind = PageEventKind::kFeed;
  uint32_t nOffset = 0;
  uint32_t nValue = 0;  // feed units, index into aSwaths, or the dot-mode byte
};

struct DecodedPage {
  StreamForm form = StreamForm::kRaster;
  uint32_t nOffset = 0;          // of the page's language command
  PageHeader header;
  uint16_t nZeroBlocks = 0;      // zero blocks after the header
  std::vector<PageEvent> aEvents;
  std::vector<DecodedSwath> aSwaths;
  uint32_t nFeedTotal = 0;       // sum of the page's feeds, 1/24000 inch
  std::vector<uint8_t> aJpeg;    // the G command bytes, concatenated
  std::vector<uint16_t> aJpegChunks;  // size of each G command
  PageEnd end = PageEnd::kFormFeed;
  uint32_t nEndOffset = 0;
};

// A `t`: sent when a page starts, followed by the tail of the page before it
// that was held back (nothing when that page never reached its limit).
struct TailRelease {
  uint32_t nOffset = 0;
  uint16_t nPage = 0;          // index of the page whose tail follows
  uint32_t nTailBytes = 0;     // bytes from after the t to the end of that page
};

// One line of the listing: where a command stands and what it is.
struct StreamCommand {
  uint32_t nOffset = 0;
  uint32_t nLength = 0;
  CommandKind kind = CommandKind::kZeroBlocks;
  int32_t nPage = -1;     // index of the page, -1 for job framing
  uint32_t nIndex = 0;    // swath or G command index within the page
};

struct DecodedJob {
  StreamForm form = StreamForm::kRaster;
  bool bLeadingZeroBlocks = false;  // the job began with 16 zero blocks
  std::vector<DecodedPage> aPages;
  std::vector<TailRelease> aTailReleases;
  uint32_t nJobEndOffset = 0;       // of the final reset
  std::vector<StreamCommand> aCommands;
};

struct DecodeError {
  uint32_t nOffset = 0;
  std::string sReason;
};

// job holds everything decoded before the error, if there is one.
struct DecodeResult {
  DecodedJob job;
  std::optional<DecodeError> error;
};

DecodeResult DecodeStream(std::span<const uint8_t> aStream);

// Expands one compressed plane row (the bytes after a block's 0x47 lo hi) and
// checks that it is in the one form the line compressor produces. On failure
// error.nOffset is relative to the start of aData.
bool ExpandRow(std::span<const uint8_t> aData, std::vector<uint8_t>& aRow, DecodeError& error);

// "offset 0x…: reason"
std::string FormatError(const DecodeError& error);

}  // namespace ztk
