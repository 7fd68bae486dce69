/*
 * Turns a decoded job into text, either one line per command or a short summary per page. The
 * listing walks the job's commands in order and takes the details from the decoded page where it
 * can, otherwise from the stream bytes at the command's offset. It therefore needs the very stream
 * the job was decoded from. The summary uses the decoded job alone.
 */
#include "stream_listing.h"

#include "format_text.h"

namespace ztk {
namespace {

const char* FormName(StreamForm form) { return form == StreamForm::kJpeg ? "JPEG" : "raster"; }

const char* EndName(PageEnd end) {
  switch (end) {
    case PageEnd::kFormFeed: return "form feed";
    case PageEnd::kHeldFormFeed: return "held form feed 0C 00";
    case PageEnd::kJpegEnd: return "JPEG page end";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

std::string HexBytes(std::span<const uint8_t> aBytes) {
  std::string sText;
  for (uint8_t b : aBytes) {
    if (!sText.empty()) sText += ' ';
    sText += FormatText("%02X", b);
  }
  return sText;
}

// The argument bytes of a header command: everything after its command byte
// (N and P keep their fixed first argument, which tells their kind apart).
std::span<const uint8_t> ArgumentsOf(const StreamCommand& command, std::span<const uint8_t> aStream) {
  // The command must be at least one byte long and lie within the stream: subspan does not check,
  // and a length of 0 would wrap around.
  return aStream.subspan(command.nOffset + 1, command.nLength - 1);
}

// Leaving the switch with break falls through to the hex dump at the end, so a command without a
// usable page or index still shows its bytes. Commands that return an empty string have nothing
// worth showing.
std::string Details(const StreamCommand& command, const DecodedJob& job, std::span<const uint8_t> aStream) {
  const DecodedPage* pPage =
      command.nPage >= 0 && static_cast<size_t>(command.nPage) < job.aPages.size() ? &job.aPages[command.nPage]
                                                                                    : nullptr;
  switch (command.kind) {
    case CommandKind::kZeroBlocks:
      return FormatText("%u x 256", command.nLength / 256);
    case CommandKind::kLanguage:
      // The language byte is the third of the command, after 1B 7C. The cast relies on the
      // StreamForm values being the language bytes themselves.
      return FormName(static_cast<StreamForm>(aStream[command.nOffset + 2]));
    case CommandKind::kReset:
    case CommandKind::kFormFeed:
    case CommandKind::kHeldFormFeed:
    case CommandKind::kJpegEnd:
      return "";
    case CommandKind::kMargins:
      if (pPage == nullptr) break;
      return FormatText("top %d vert %d left %d horz %d", pPage->header.nTop, pPage->header.nVert,
                        pPage->header.nLeft, pPage->header.nHorz);
    case CommandKind::kJpegSize:
      if (pPage == nullptr) break;
      return FormatText("%u x %u pixels", pPage->header.nJpegWidth, pPage->header.nJpegHeight);
    case CommandKind::kPaperSize:
      if (pPage != nullptr && pPage->header.bCustomWidth) {
        return FormatText("FF, custom width %u", pPage->header.nCustomWidth);
      }
      break;
    case CommandKind::kFeed:
      // The shift binds tighter than the or, so 88 0E gives 0x88 | 0x0E00 = 3720.
      return FormatText("%u units", aStream[command.nOffset + 1] | aStream[command.nOffset + 2] << 8);
    case CommandKind::kSwath: {
      if (pPage == nullptr || command.nIndex >= pPage->aSwaths.size()) break;
      const DecodedSwath& swath = pPage->aSwaths[command.nIndex];
      uint32_t nBlocks = 0;
      // A slot with an empty line is one the stream left blank, so only slots with data are
      // counted.
      for (const SwathSlot& slot : swath.aSlots) nBlocks += slot.aLine.empty() ? 0 : 1;
      return FormatText("#%u: %u rows x %u slots, %u line blocks, %u bytes, at paper position %u", command.nIndex,
                        swath.nRows, swath.nSlotsPerRow, nBlocks, command.nLength, swath.nFeedPos);
    }
    case CommandKind::kJpegData:
      // The four bytes taken off are G, its two-byte count and the 00, so a 1024-byte chunk has a
      // command length of 1028.
      return FormatText("#%u: %u bytes", command.nIndex, command.nLength - 4);
    case CommandKind::kTailRelease:
      for (const TailRelease& release : job.aTailReleases) {
        // The command does not say which release it is, so the two are matched by their offset in
        // the stream.
        if (release.nOffset == command.nOffset) {
          return FormatText("releases the held tail of page %u: %u bytes", release.nPage + 1u, release.nTailBytes);
        }
      }
      break;
    default:
      break;
  }
  return HexBytes(ArgumentsOf(command, aStream));
}

}  // namespace

std::string FormatListing(const DecodedJob& job, std::span<const uint8_t> aStream) {
  std::string sText;
  for (const StreamCommand& command : job.aCommands) {
    const std::string sPage = command.nPage < 0 ? "job" : FormatText("p%d", command.nPage + 1);
    std::string sLine = FormatText("%08X  %-4s %-14s %s", command.nOffset, sPage.c_str(), CommandName(command.kind),
                                   Details(command, job, aStream).c_str());
    // Commands without details would otherwise end in the padding of the name column. The offset
    // at the front guarantees a character to stop at.
    sLine.erase(sLine.find_last_not_of(' ') + 1);
    sText += sLine + '\n';
  }
  return sText;
}

std::string FormatSummary(const DecodedJob& job) {
  std::string sText = FormatText("job: %s, %s, %zu page(s), end of job at %08X\n", FormName(job.form),
                                 job.bLeadingZeroBlocks ? "16 zero blocks first" : "no leading zero blocks",
                                 job.aPages.size(), job.nJobEndOffset);
  for (size_t i = 0; i < job.aPages.size(); ++i) {
    const DecodedPage& page = job.aPages[i];
    const PageHeader& h = page.header;
    // The letters are the command letters of the stream, so a value can be traced back to its line
    // in the listing. Thickness and media share N, the first in decimal and the second in hex.
    sText += FormatText("page %zu at %08X: %s, R %02X %02X, I %02X, D %02X, N %u/%02X, T %02X, s %02X", i + 1,
                        page.nOffset, FormName(page.form), h.aResolution[0], h.aResolution[1], h.nDotMode,
                        h.nDirection, h.nThickness, h.nMedia, h.nFeedCode, h.nPaperSize);
    if (h.bCustomWidth) sText += FormatText(" width %u", h.nCustomWidth);
    sText += FormatText(", S %d %d %d %d, y %02X", h.nTop, h.nVert, h.nLeft, h.nHorz, h.nPaperFlag);
    if (page.form == StreamForm::kRaster) {
      uint32_t nFeeds = 0;
      uint32_t nDotModes = 0;
      for (const PageEvent& event : page.aEvents) {
        nFeeds += event.kind == PageEventKind::kFeed ? 1 : 0;
        nDotModes += event.kind == PageEventKind::kDotMode ? 1 : 0;
      }
      uint32_t nBlocks = 0;
      for (const DecodedSwath& swath : page.aSwaths) {
        for (const SwathSlot& slot : swath.aSlots) nBlocks += slot.aLine.empty() ? 0 : 1;
      }
      sText += FormatText(", P %02X %02X, %u zero blocks; %u I, %u F (%u units), %zu swaths, %u line blocks",
                          h.aLayout[0], h.aLayout[1], page.nZeroBlocks, nDotModes, nFeeds, page.nFeedTotal,
                          page.aSwaths.size(), nBlocks);
    } else {
      sText += FormatText(", q %02X %02X, p %u x %u, h %02X; %zu G commands, %zu JPEG bytes", h.aJpegResolution[0],
                          h.aJpegResolution[1], h.nJpegWidth, h.nJpegHeight, h.nJpegOptions, page.aJpegChunks.size(),
                          page.aJpeg.size());
    }
    // The line break comes only here, so the part for the page's form stays on the same line as
    // the header values.
    sText += FormatText("; %s\n", EndName(page.end));
  }
  // A tail that goes out at the end of the job has no release and so no line here; it shows only
  // as a held form feed on its page.
  for (const TailRelease& release : job.aTailReleases) {
    sText += FormatText("t at %08X: held tail of page %u, %u bytes\n", release.nOffset, release.nPage + 1u,
                        release.nTailBytes);
  }
  return sText;
}

}  // namespace ztk
