/*
 * Decodes a complete print stream from memory into a job, checks its commands against a strict
 * grammar and stops at the first deviation. DecodeStream runs a Decoder, whose Run reads the job
 * start and then loops over pages, t commands and the job end, with a Between state that says what
 * may come next. ReadPage reads language, header and zero blocks, then hands over to ReadJpegData
 * or ReadRaster, which move the shared position nPos_ forward command by command. A failure is
 * stored as an offset and a reason, and the result keeps what was decoded before it.
 */
#include "stream_decoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "format_text.h"

namespace ztk {
namespace {

constexpr uint32_t kZeroBlockSize = 256;
// 4096 bytes: the run required after the reset at the job end, and the only run of zeros that may
// open a job.
constexpr uint32_t kJobZeroBytes = 16 * kZeroBlockSize;
constexpr uint16_t kRasterHeaderBlocks = 3;
constexpr uint16_t kLongestFeedPart = 0x7FFF;
constexpr uint32_t kLargestJpegChunk = 4096;
constexpr std::array<uint8_t, 5> kSwathStart = {0x69, 0x76, 0x54, 0x32, 0x01};
constexpr std::array<uint8_t, 2> kLanguageTail = {0x00, 0x0B};
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kLanguageLead = 0x7C;
constexpr uint8_t kResetLead = 0x40;
constexpr uint8_t kEmptySlot = 0x5A;
constexpr uint8_t kBlockMark = 0x47;  // line data block, and the JPEG data command G
constexpr uint8_t kFeedMark = 0x46;
constexpr uint8_t kDotModeMark = 0x49;
constexpr uint8_t kFormFeedMark = 0x0C;
constexpr uint8_t kTailReleaseMark = 0x74;
constexpr uint8_t kInterleavedLayout = 0x01;
constexpr uint8_t kInterleavedRows = 93;
constexpr uint8_t kSingleRows = 94;
constexpr uint8_t kColourSlots = 5;
constexpr uint8_t kBlackSlots = 2;
constexpr uint8_t kColourReservedSlot = 3;
constexpr uint8_t kBlackReservedSlot = 0;
constexpr uint8_t kMaxRunZeros = 31;
constexpr uint8_t kMaxRunLiterals = 7;

// Vertical resolution bytes of `R` whose lines are split over passes by dot
// masks: a masked copy of a line with ink may be blank.
constexpr uint8_t kMaskedVertical2400 = 0x04;
constexpr uint8_t kMaskedVertical6000 = 0x06;

// Whole pairs are compared: 02 04 is refused although both bytes occur in the table. The second
// byte is the vertical one that HoldsTails and ReadSwath test.
constexpr std::array<std::array<uint8_t, 2>, 8> kResolutions = {{
    {0x11, 0x00}, {0x02, 0x00}, {0x02, 0x01}, {0x02, 0x02},
    {0x03, 0x03}, {0x02, 0x03}, {0x03, 0x04}, {0x03, 0x06},
}};
constexpr std::array<uint8_t, 4> kRasterDotModes = {0x00, 0x10, 0x30, 0x31};
constexpr std::array<uint8_t, 2> kJpegColours = {0x30, 0x31};
constexpr std::array<uint8_t, 8> kMediaBytes = {0x00, 0x01, 0x02, 0x04, 0x05, 0x07, 0x0C, 0x08};
constexpr std::array<std::array<uint8_t, 2>, 2> kLayouts = {{{0x00, 0x5D}, {0x01, 0x5D}}};
constexpr std::array<uint8_t, 23> kPaperBytes = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x0D,
    0x0E, 0x10, 0x11, 0x13, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0xFF,
};
constexpr std::array<std::array<uint8_t, 2>, 3> kJpegResolutions = {{{0x00, 0x00}, {0x01, 0x01}, {0x02, 0x02}}};
constexpr uint8_t kPaperCustom = 0xFF;
constexpr uint8_t kPaperLetter = 0x00;
constexpr uint8_t kPaperA4 = 0x01;
constexpr uint8_t kVertical150 = 0x00;

// The fixed start of a header command and how many argument bytes follow it.
struct CommandRule {
  CommandKind kind;
  std::array<uint8_t, 2> aLead;
  // How many bytes of aLead count; with 1, the second is a filler that is not compared. A command
  // takes nLead + nArgs bytes in the stream, so S takes 1 + 8 = 9.
  uint8_t nLead;
  uint8_t nArgs;
};

// The two N commands share their first byte, so the second lead byte has to tell them apart. Each
// kind listed in kRasterHeader or kJpegHeader needs a rule here, because RuleOf relies on finding
// one.
constexpr std::array<CommandRule, 16> kHeaderRules = {{
    {CommandKind::kResolution, {0x52, 0}, 1, 2},
    {CommandKind::kDotMode, {0x49, 0}, 1, 1},
    {CommandKind::kCompression, {0x4D, 0}, 1, 1},
    {CommandKind::kDirection, {0x44, 0}, 1, 1},
    {CommandKind::kThickness, {0x4E, 0x04}, 2, 1},
    {CommandKind::kMedia, {0x4E, 0x05}, 2, 1},
    {CommandKind::kLayout, {0x50, 0x80}, 2, 2},
    {CommandKind::kFeedCode, {0x54, 0}, 1, 1},
    {CommandKind::kPaperSize, {0x73, 0}, 1, 1},
    {CommandKind::kMargins, {0x53, 0}, 1, 8},
    {CommandKind::kPaperFlag, {0x79, 0}, 1, 1},
    {CommandKind::kFixedY, {0x59, 0}, 1, 2},
    {CommandKind::kFixedX, {0x58, 0}, 1, 2},
    {CommandKind::kJpegResolution, {0x71, 0}, 1, 2},
    {CommandKind::kJpegSize, {0x70, 0}, 1, 4},
    {CommandKind::kJpegOptions, {0x68, 0}, 1, 1},
}};

// The order is that of the stream: ReadHeaderSteps expects these commands one after the other,
// none missing and none repeated. kFixedX comes last and carries two zero bytes, which must be
// consumed as its arguments before ReadHeaderZeroBlocks starts to count zeros.
constexpr std::array<CommandKind, 13> kRasterHeader = {
    CommandKind::kResolution, CommandKind::kDotMode,   CommandKind::kCompression,
    CommandKind::kDirection,  CommandKind::kThickness, CommandKind::kMedia,
    CommandKind::kLayout,     CommandKind::kFeedCode,  CommandKind::kPaperSize,
    CommandKind::kMargins,    CommandKind::kPaperFlag, CommandKind::kFixedY,
    CommandKind::kFixedX,
};
constexpr std::array<CommandKind, 14> kJpegHeader = {
    CommandKind::kResolution, CommandKind::kJpegResolution, CommandKind::kJpegSize,
    CommandKind::kDotMode,    CommandKind::kDirection,      CommandKind::kThickness,
    CommandKind::kMedia,      CommandKind::kFeedCode,       CommandKind::kPaperSize,
    CommandKind::kMargins,    CommandKind::kJpegOptions,    CommandKind::kPaperFlag,
    CommandKind::kFixedY,     CommandKind::kFixedX,
};

template <typename T, size_t N>
bool Contains(const std::array<T, N>& aValues, const T& value) {
  return std::find(aValues.begin(), aValues.end(), value) != aValues.end();
}

const CommandRule& RuleOf(CommandKind kind) {
  return *std::find_if(kHeaderRules.begin(), kHeaderRules.end(),
                       [kind](const CommandRule& rule) { return rule.kind == kind; });
}

// Low byte first: 34 12 gives 0x1234. The caller has to make sure that two bytes are there.
uint16_t Le16(const uint8_t* pBytes) {
  return static_cast<uint16_t>(pBytes[0] | (pBytes[1] << 8));
}

// Of the four raster modes, 00 and 30 are black-only, 10 and 31 are colour. The answer sets the
// slots per row in ReadSwath and limits the mode changes within a page.
bool IsBlackOnly(uint8_t nDotMode) { return nDotMode == 0x00 || nDotMode == 0x30; }

// A job holds back the tail of each page only when it is sent as raster at
// 150 lines per inch on A4 or Letter.
bool HoldsTails(const DecodedPage& page) {
  // Only the second resolution byte counts, so 11 00 and 02 00 both qualify.
  const PageHeader& h = page.header;
  return page.form == StreamForm::kRaster && h.aResolution[1] == kVertical150 && !h.bCustomWidth &&
         (h.nPaperSize == kPaperA4 || h.nPaperSize == kPaperLetter);
}

// Checks the argument bytes of a header command and stores them; returns the
// reason when a value is not one the command can carry.
std::optional<std::string> StoreHeaderArgs(CommandKind kind, StreamForm form, const uint8_t* pArgs,
                                           PageHeader& h) {
  // A value that is kept gets stored before its check, so the header of a failed page still shows
  // the byte that was refused.
  switch (kind) {
    case CommandKind::kResolution:
      h.aResolution = {pArgs[0], pArgs[1]};
      if (!Contains(kResolutions, h.aResolution)) {
        return FormatText("R %02X %02X is not a known resolution", pArgs[0], pArgs[1]);
      }
      break;
    // The form picks the table for the same command: 10 passes in a raster page and fails in a
    // JPEG page, while 30 and 31 pass in both.
    case CommandKind::kDotMode:
      h.nDotMode = pArgs[0];
      if (form == StreamForm::kJpeg && !Contains(kJpegColours, pArgs[0])) {
        return FormatText("I %02X: the JPEG page colour is 30 or 31", pArgs[0]);
      }
      if (form == StreamForm::kRaster && !Contains(kRasterDotModes, pArgs[0])) {
        return FormatText("I %02X is not a dot mode (00, 10, 30, 31)", pArgs[0]);
      }
      break;
    case CommandKind::kCompression:
      h.nCompression = pArgs[0];
      if (pArgs[0] != 0x08) return FormatText("M %02X: the only line compression is 08", pArgs[0]);
      break;
    case CommandKind::kDirection:
      h.nDirection = pArgs[0];
      if (pArgs[0] != 0x00 && pArgs[0] != 0xFF) return FormatText("D %02X: direction is 00 or FF", pArgs[0]);
      break;
    case CommandKind::kThickness:
      h.nThickness = pArgs[0];
      if (pArgs[0] > 3) return FormatText("N 04 %02X: thickness is 0 to 3", pArgs[0]);
      break;
    case CommandKind::kMedia:
      h.nMedia = pArgs[0];
      if (!Contains(kMediaBytes, pArgs[0])) return FormatText("N 05 %02X is not a media byte", pArgs[0]);
      break;
    case CommandKind::kLayout:
      h.aLayout = {pArgs[0], pArgs[1]};
      if (!Contains(kLayouts, h.aLayout)) {
        return FormatText("P 80 %02X %02X is not a swath layout", pArgs[0], pArgs[1]);
      }
      break;
    case CommandKind::kFeedCode:
      h.nFeedCode = pArgs[0];
      if (pArgs[0] < 1 || pArgs[0] > 3) return FormatText("T %02X: feed code is 01 to 03", pArgs[0]);
      break;
    case CommandKind::kPaperSize:
      h.nPaperSize = pArgs[0];
      if (!Contains(kPaperBytes, pArgs[0])) return FormatText("s %02X is not a paper size", pArgs[0]);
      break;
    case CommandKind::kMargins:
      // The four margins are signed: F6 FF reads as 0xFFF6 and becomes -10.
      h.nTop = static_cast<int16_t>(Le16(pArgs));
      h.nVert = static_cast<int16_t>(Le16(pArgs + 2));
      h.nLeft = static_cast<int16_t>(Le16(pArgs + 4));
      h.nHorz = static_cast<int16_t>(Le16(pArgs + 6));
      break;
    case CommandKind::kPaperFlag:
      h.nPaperFlag = pArgs[0];
      if (pArgs[0] > 1) return FormatText("y %02X: the flag is 00 or 01", pArgs[0]);
      break;
    case CommandKind::kFixedY:
    case CommandKind::kFixedX:
      if (pArgs[0] != 0 || pArgs[1] != 0) {
        return FormatText("%s %02X %02X: the arguments are always 00 00", CommandName(kind), pArgs[0], pArgs[1]);
      }
      break;
    case CommandKind::kJpegResolution:
      h.aJpegResolution = {pArgs[0], pArgs[1]};
      if (!Contains(kJpegResolutions, h.aJpegResolution)) {
        return FormatText("q %02X %02X: the JPEG resolution is 00 00, 01 01 or 02 02", pArgs[0], pArgs[1]);
      }
      break;
    case CommandKind::kJpegSize:
      h.nJpegWidth = Le16(pArgs);
      h.nJpegHeight = Le16(pArgs + 2);
      break;
    case CommandKind::kJpegOptions:
      h.nJpegOptions = pArgs[0];
      if (pArgs[0] > 7) return FormatText("h %02X: only the bits 01, 02 and 04 exist", pArgs[0]);
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The page header as far as it has been read. Kept apart from the job so that
// the two readings of `s FF` can each be tried on a copy.
struct HeaderReading {
  PageHeader header;
  std::vector<StreamCommand> aCommands;
  // Next byte to read. It stands in for nPos_ while the header is tried, so a failed attempt does
  // not move the decoder.
  uint32_t nPos = 0;
};

// Compresses a row the one way the line compressor does: a group closes when a
// run of non-zero bytes ends, at 31 zeros, at 7 literals and at the row's end.
std::vector<uint8_t> CompressCanonical(std::span<const uint8_t> aRow) {
  // A group is a control byte, with the literal count in the top three bits and the zero count in
  // the low five, followed by the literals. The row 00 00 05 07 00 03 closes one group after 07
  // and one at its end, which gives 42 05 07 21 03.
  std::vector<uint8_t> aOut;
  uint32_t nZeros = 0;
  uint32_t nLiterals = 0;
  const size_t n = aRow.size();
  for (size_t j = 0; j < n; ++j) {
    bool bRunEnds = false;
    if (aRow[j] != 0) {
      ++nLiterals;
      // A literal run followed by a zero closes its group, so within a group the zeros come before
      // the literals. That is why the literals can be copied as the last nLiterals bytes of the
      // row up to j.
      bRunEnds = j + 1 < n && aRow[j + 1] == 0;
    } else {
      ++nZeros;
    }
    // The limits are the largest numbers the two bit fields hold, so neither count spills into the
    // other. 40 zeros and 9 literals become 1F, then E9 with 7 literals, then 40 with the last 2.
    if (bRunEnds || nZeros == kMaxRunZeros || nLiterals == kMaxRunLiterals || j + 1 == n) {
      aOut.push_back(static_cast<uint8_t>(nLiterals << 5 | nZeros));
      aOut.insert(aOut.end(), aRow.begin() + static_cast<ptrdiff_t>(j + 1 - nLiterals),
                  aRow.begin() + static_cast<ptrdiff_t>(j + 1));
      nZeros = 0;
      nLiterals = 0;
    }
  }
  return aOut;
}

// What may stand at nPos_ between two pages. ReadPage sets it back to kAny; ReadFormFeed and
// ReadReleaseBetweenPages move it to one of the stricter states, which Run and ReadPage then
// enforce.
enum class Between : uint8_t {
  kAny,          // a page header, a t or the end of job
  kNeedHeader,   // after a t: the next page must start
  kNeedJobEnd,   // a held tail ended without t: it was the job-end flush
};

// Serves one stream: nPos_ starts at 0 and moves only forward, and findings go straight into the
// caller's result, which must outlive the decoder, as must the input bytes. The methods that read
// at nPos_ return false after calling Fail. The two const header readers work on a HeaderReading
// instead and report through a DecodeError, so that an attempt can be dropped without a trace.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> aIn, DecodeResult& result) : aIn_(aIn), result_(result), job_(result.job) {}

  void Run() {
    // Offsets are 32-bit and Left casts the size to 32 bits, so a longer stream would appear cut
    // to its size modulo 2^32.
    if (aIn_.size() > std::numeric_limits<uint32_t>::max()) {
      Fail(0, "stream larger than 4 GiB");
      return;
    }
    if (aIn_.empty()) {
      Fail(0, "empty stream: no job start");
      return;
    }
    if (!ReadJobStart()) return;
    Between state = Between::kAny;
    while (true) {
      if (Left() == 0) {
        Fail(nPos_, "stream ends without the end of job (1B 40 and 16 zero blocks)");
        return;
      }
      const uint8_t nByte = aIn_[nPos_];
      // A lone 1B as the last byte of the stream matches neither escape branch and is reported as
      // an unknown command byte.
      if (nByte == kEscape && Left() >= 2 && aIn_[nPos_ + 1] == kLanguageLead) {
        if (state == Between::kNeedJobEnd) {
          Fail(nPos_, "a page follows a held tail that was sent without t; only the end of job may follow it");
          return;
        }
        if (!ReadPage(state)) return;
      } else if (nByte == kEscape && Left() >= 2 && aIn_[nPos_ + 1] == kResetLead) {
        // kNeedJobEnd passes here just like kAny: a tail that was flushed without t is followed by
        // exactly this reset.
        if (state == Between::kNeedHeader) {
          Fail(nPos_, "the end of job follows a t; a t is sent only when a page starts");
          return;
        }
        ReadJobEnd();
        return;
      } else if (nByte == kTailReleaseMark) {
        if (!ReadReleaseBetweenPages(state)) return;
      } else {
        Fail(nPos_, FormatText("unknown command byte 0x%02X between pages", nByte));
        return;
      }
    }
  }

 private:
  // The subtraction is unsigned, so nPos_ must not pass the end of the input. The reading methods
  // therefore compare against Left before they move on.
  uint32_t Left() const { return static_cast<uint32_t>(aIn_.size()) - nPos_; }

  // Returns false so that a caller can record the error and leave in one statement. The caller has
  // to stop then, because a second call would replace the first error.
  bool Fail(uint32_t nAt, std::string sReason) {
    result_.error = DecodeError{nAt, std::move(sReason)};
    return false;
  }

  // nPage counts from 0 and is -1 for commands that belong to the job. nIndex is the number of a
  // swath or JPEG chunk within its page, and 0 for other commands.
  void Record(CommandKind kind, uint32_t nOffset, uint32_t nLength, int32_t nPage, uint32_t nIndex = 0) {
    job_.aCommands.push_back(StreamCommand{nOffset, nLength, kind, nPage, nIndex});
  }

  // Stops at the end of the input, so it can be called with nFrom at the very end, where it gives
  // 0.
  uint32_t CountZeros(uint32_t nFrom) const {
    uint32_t nEnd = nFrom;
    while (nEnd < aIn_.size() && aIn_[nEnd] == 0) ++nEnd;
    return nEnd - nFrom;
  }

  bool ReadJobStart() {
    const uint32_t nZeros = CountZeros(0);
    // The whole run is counted, so 4095 and 4097 zeros both fail. The error points at the byte
    // that ends a short run, or at the first surplus zero of a long one.
    if (nZeros == kJobZeroBytes) {
      job_.bLeadingZeroBlocks = true;
      Record(CommandKind::kZeroBlocks, 0, nZeros, -1);
    } else if (nZeros != 0) {
      return Fail(std::min(nZeros, kJobZeroBytes),
                  FormatText("job starts with %u zero bytes; expected 16 zero blocks (4096 bytes) or none", nZeros));
    }
    nPos_ = nZeros;
    if (!ReadLanguage(-1, job_.form)) return false;
    if (Left() < 2 || aIn_[nPos_] != kEscape || aIn_[nPos_ + 1] != kResetLead) {
      return Fail(nPos_, "the job start needs the reset 1B 40 after its language command");
    }
    Record(CommandKind::kReset, nPos_, 2, -1);
    nPos_ += 2;
    return true;
  }

  // Used for the job start and again at the start of each page. The third byte is checked before
  // it is cast, and form is written only when all five bytes are right, so it never gets a value
  // outside the two known languages.
  bool ReadLanguage(int32_t nPage, StreamForm& form) {
    const uint32_t nAt = nPos_;
    if (Left() < 5) return Fail(nAt, "language command 1B 7C xx 00 0B cut short");
    const uint8_t* p = &aIn_[nAt];
    if (p[0] != kEscape || p[1] != kLanguageLead) {
      return Fail(nAt, FormatText("expected the language command 1B 7C, found %02X %02X", p[0], p[1]));
    }
    if (p[2] != static_cast<uint8_t>(StreamForm::kRaster) && p[2] != static_cast<uint8_t>(StreamForm::kJpeg)) {
      return Fail(nAt + 2, FormatText("language %02X is neither raster (01) nor JPEG (02)", p[2]));
    }
    if (p[3] != kLanguageTail[0] || p[4] != kLanguageTail[1]) {
      return Fail(nAt + 3, FormatText("language command ends %02X %02X; expected 00 0B", p[3], p[4]));
    }
    form = static_cast<StreamForm>(p[2]);
    Record(CommandKind::kLanguage, nAt, 5, nPage);
    nPos_ += 5;
    return true;
  }

  void ReadJobEnd() {
    job_.nJobEndOffset = nPos_;
    Record(CommandKind::kReset, nPos_, 2, -1);
    nPos_ += 2;
    if (job_.aPages.empty()) {
      Fail(job_.nJobEndOffset, "end of job without any page");
      return;
    }
    const uint32_t nZeros = CountZeros(nPos_);
    // Only a shortage fails here. With more zeros, 4096 are booked as the job end and the rest is
    // reported below as bytes that follow it.
    if (nZeros < kJobZeroBytes) {
      Fail(nPos_ + nZeros, FormatText("end of job has %u zero bytes; expected 16 zero blocks (4096 bytes)", nZeros));
      return;
    }
    Record(CommandKind::kZeroBlocks, nPos_, kJobZeroBytes, -1);
    nPos_ += kJobZeroBytes;
    if (Left() != 0) Fail(nPos_, FormatText("%u bytes follow the end of job", Left()));
  }

  // A t right after a page that ended with its form feed: that page held nothing.
  bool ReadReleaseBetweenPages(Between& state) {
    if (job_.aPages.empty()) return Fail(nPos_, "t before the first page: nothing can be held yet");
    // Refuses a second t in a row and a t after a held form feed, since both leave a state other
    // than kAny.
    if (state != Between::kAny) return Fail(nPos_, "t where the next page must start");
    const uint16_t nPrevious = static_cast<uint16_t>(job_.aPages.size() - 1);
    if (!HoldsTails(job_.aPages[nPrevious])) {
      return Fail(nPos_, "t in a job that does not hold back page tails (only 150-dpi raster on A4 or Letter does)");
    }
    // The previous page ended with a bare form feed, so no tail follows this t and the length in
    // the last field stays 0.
    job_.aTailReleases.push_back(TailRelease{nPos_, nPrevious, 0});
    Record(CommandKind::kTailRelease, nPos_, 1, nPrevious);
    ++nPos_;
    state = Between::kNeedHeader;
    return true;
  }

  bool ReadPage(Between& state) {
    const uint16_t nIndex = static_cast<uint16_t>(job_.aPages.size());
    const int32_t nPage = nIndex;
    // The header of the first page decides this for the whole job. kNeedHeader proves that a t was
    // read, either alone between the pages or inside the previous page, whose released tail then
    // ended with 0C 00.
    if (nIndex > 0 && HoldsTails(job_.aPages[0]) && state != Between::kNeedHeader) {
      return Fail(nPos_, FormatText("page %u is not preceded by t, though the job holds back page tails", nIndex + 1));
    }
    state = Between::kAny;
    // Added before it is read, so a page that fails halfway is still in the job with what was
    // decoded of it. The reference below stays usable because no other page is added until this
    // one is done.
    job_.aPages.emplace_back();
    DecodedPage& page = job_.aPages.back();
    page.nOffset = nPos_;
    if (!ReadLanguage(nPage, page.form)) return false;
    if (page.form != job_.form) {
      return Fail(page.nOffset + 2, FormatText("page %u is not in the language of the job", nIndex + 1));
    }
    if (page.form == StreamForm::kRaster) {
      if (!ReadHeader(kRasterHeader, nPage, page)) return false;
    } else {
      if (!ReadHeader(kJpegHeader, nPage, page)) return false;
    }
    if (!ReadHeaderZeroBlocks(nPage, page)) return false;
    // A JPEG page leaves the state at kAny. Only the raster path gets it passed on, because only
    // there can a form feed end a held tail.
    if (page.form == StreamForm::kJpeg) return ReadJpegData(nPage, page);
    return ReadRaster(nPage, page, state);
  }

  bool ReadHeader(std::span<const CommandKind> aSteps, int32_t nPage, DecodedPage& page) {
    HeaderReading reading;
    reading.nPos = nPos_;
    DecodeError error;
    // On failure the commands and values read so far still go into the job, but nPos_ stays at the
    // first header command.
    if (!ReadHeaderSteps(aSteps, page.form, nPage, reading, error)) {
      job_.aCommands.insert(job_.aCommands.end(), reading.aCommands.begin(), reading.aCommands.end());
      page.header = reading.header;
      return Fail(error.nOffset, std::move(error.sReason));
    }
    job_.aCommands.insert(job_.aCommands.end(), reading.aCommands.begin(), reading.aCommands.end());
    page.header = reading.header;
    nPos_ = reading.nPos;
    return true;
  }

  // Reads the header commands in their fixed order. `s FF` has two forms
  // (unlisted paper, or FF and a custom width); only one of them lets the
  // rest of the header follow, so both are tried.
  bool ReadHeaderSteps(std::span<const CommandKind> aSteps, StreamForm form, int32_t nPage,
                       HeaderReading& reading, DecodeError& error) const {
    for (size_t i = 0; i < aSteps.size(); ++i) {
      const CommandRule& rule = RuleOf(aSteps[i]);
      const uint32_t nAt = reading.nPos;
      const uint32_t nLeft = static_cast<uint32_t>(aIn_.size()) - nAt;
      const uint32_t nSize = rule.nLead + rule.nArgs;
      // The tests go from one byte to the whole command: the first lead byte needs nLeft above 0,
      // while the second lead byte and the arguments are read only once nSize bytes are known to
      // be there.
      if (nLeft == 0 || aIn_[nAt] != rule.aLead[0]) {
        error = {nAt, nLeft == 0 ? FormatText("page header ends before %s", CommandName(rule.kind))
                                 : FormatText("expected %s (0x%02X) in the page header, found 0x%02X",
                                          CommandName(rule.kind), rule.aLead[0], aIn_[nAt])};
        return false;
      }
      if (nLeft < nSize) {
        error = {nAt, FormatText("%s needs %u bytes, only %u left", CommandName(rule.kind), nSize, nLeft)};
        return false;
      }
      if (rule.nLead == 2 && aIn_[nAt + 1] != rule.aLead[1]) {
        error = {nAt + 1, FormatText("%s starts %02X %02X, found %02X %02X", CommandName(rule.kind), rule.aLead[0],
                                 rule.aLead[1], rule.aLead[0], aIn_[nAt + 1])};
        return false;
      }
      const uint8_t* pArgs = &aIn_[nAt + rule.nLead];
      if (auto reason = StoreHeaderArgs(rule.kind, form, pArgs, reading.header)) {
        error = {nAt, std::move(*reason)};
        return false;
      }
      // The rest of the header is now read on copies, and their outcome is final for this call.
      // The paper size occurs once in each header list, so the reading splits in two at most once.
      if (rule.kind == CommandKind::kPaperSize && pArgs[0] == kPaperCustom) {
        return ReadHeaderAfterPaperFF(aSteps.subspan(i + 1), form, nPage, reading, error);
      }
      // Booked only after its arguments passed, so a refused command is not in the list.
      reading.aCommands.push_back(StreamCommand{nAt, nSize, rule.kind, nPage, 0});
      reading.nPos = nAt + nSize;
    }
    return true;
  }

  bool ReadHeaderAfterPaperFF(std::span<const CommandKind> aRest, StreamForm form, int32_t nPage,
                              HeaderReading& reading, DecodeError& error) const {
    const uint32_t nAt = reading.nPos;
    // At this point reading already holds FF as its paper size, but neither the command nor a new
    // position. Each copy adds its own length, 2 or 4 bytes.
    HeaderReading plain = reading;
    plain.aCommands.push_back(StreamCommand{nAt, 2, CommandKind::kPaperSize, nPage, 0});
    plain.nPos = nAt + 2;
    DecodeError plainError;
    // The short form is tried first and wins if the whole rest of the header fits it. With 73 FF
    // 34 08 53 it finds 34 where S (53) must stand and fails at once; the long form then takes 34
    // 08 as the width 0x0834 = 2100 and finds S behind it.
    if (ReadHeaderSteps(aRest, form, nPage, plain, plainError)) {
      reading = std::move(plain);
      return true;
    }
    if (aIn_.size() - nAt >= 4) {
      HeaderReading custom = reading;
      custom.header.bCustomWidth = true;
      custom.header.nCustomWidth = Le16(&aIn_[nAt + 2]);
      custom.aCommands.push_back(StreamCommand{nAt, 4, CommandKind::kPaperSize, nPage, 0});
      custom.nPos = nAt + 4;
      DecodeError customError;
      if (ReadHeaderSteps(aRest, form, nPage, custom, customError)) {
        reading = std::move(custom);
        return true;
      }
      // Report the reading that got further.
      if (customError.nOffset > plainError.nOffset) {
        reading = std::move(custom);
        error = std::move(customError);
        return false;
      }
    }
    // Reached when fewer than four bytes are left for the long form, and also when both forms
    // failed at the same offset: a tie is reported as the short form.
    reading = std::move(plain);
    error = std::move(plainError);
    return false;
  }

  bool ReadHeaderZeroBlocks(int32_t nPage, DecodedPage& page) {
    // The run ends at the first command of the body, since none of the commands allowed there
    // starts with a zero byte. A raster page must therefore show exactly 3 * 256 = 768 zeros, and
    // a JPEG page, whose G follows the header directly, none.
    const uint32_t nZeros = CountZeros(nPos_);
    const uint16_t nExpected = page.form == StreamForm::kRaster ? kRasterHeaderBlocks : 0;
    if (nZeros != nExpected * kZeroBlockSize) {
      return Fail(nPos_ + std::min<uint32_t>(nZeros, nExpected * kZeroBlockSize),
                  FormatText("page %d header is followed by %u zero bytes; expected %u", nPage + 1, nZeros,
                         nExpected * kZeroBlockSize));
    }
    page.nZeroBlocks = static_cast<uint16_t>(nZeros / kZeroBlockSize);
    if (nZeros != 0) Record(CommandKind::kZeroBlocks, nPos_, nZeros, nPage);
    nPos_ += nZeros;
    return true;
  }

  bool ReadJpegData(int32_t nPage, DecodedPage& page) {
    while (true) {
      const uint32_t nAt = nPos_;
      if (Left() == 0) {
        return Fail(nAt, FormatText("page %d ends without the JPEG page end 47 00 00 FF", nPage + 1));
      }
      if (aIn_[nAt] != kBlockMark) {
        return Fail(nAt, FormatText("unknown command byte 0x%02X in the JPEG data of page %d; expected G (0x47)",
                                aIn_[nAt], nPage + 1));
      }
      if (Left() < 4) return Fail(nAt, "G command cut short: it has a 4-byte header");
      const uint16_t nCount = Le16(&aIn_[nAt + 1]);
      const uint8_t nFourth = aIn_[nAt + 3];
      // The page end has to be recognised first: 47 00 00 FF would otherwise fail the test of the
      // fourth byte and the test for an empty chunk below.
      if (nCount == 0 && nFourth == 0xFF) {
        page.end = PageEnd::kJpegEnd;
        page.nEndOffset = nAt;
        Record(CommandKind::kJpegEnd, nAt, 4, nPage);
        nPos_ += 4;
        return true;
      }
      if (nFourth != 0x00) {
        return Fail(nAt + 3, FormatText("G command's fourth byte is %02X; expected 00 (or 47 00 00 FF to end the page)",
                                    nFourth));
      }
      if (nCount == 0) return Fail(nAt + 1, "G command carries no bytes");
      // 47 00 10 00 announces 0x1000 = 4096 bytes, the largest count that passes.
      if (nCount > kLargestJpegChunk) {
        return Fail(nAt + 1, FormatText("G command of %u bytes exceeds the %u-byte chunk", nCount, kLargestJpegChunk));
      }
      // The subtraction cannot wrap, because the four header bytes were tested above.
      if (nCount > Left() - 4) {
        return Fail(nAt + 1, FormatText("G command announces %u bytes, only %u follow", nCount, Left() - 4));
      }
      const uint8_t* pData = &aIn_[nAt + 4];
      page.aJpeg.insert(page.aJpeg.end(), pData, pData + nCount);
      // The chunk's index is the size of aJpegChunks before its count is appended, so the order of
      // these two statements matters. The bytes themselves are joined in aJpeg without a look at
      // their content.
      Record(CommandKind::kJpegData, nAt, 4u + nCount, nPage, static_cast<uint32_t>(page.aJpegChunks.size()));
      page.aJpegChunks.push_back(nCount);
      nPos_ += 4u + nCount;
    }
  }

  // Running state of a raster page body.
  struct RasterState {
    uint8_t nDotMode = 0;
    uint16_t nLineBytes = 0;           // length of the page's lines; 0 until the first block
    bool bFeedContinues = false;       // the last F was 0x7FFF: the rest of the feed must follow
    bool bHeadReleased = false;        // a t split the page: the rest is its held tail
    std::optional<CommandKind> last;   // last command of the body
    size_t nRelease = 0;               // index of that t in aTailReleases
  };

  bool ReadRaster(int32_t nPage, DecodedPage& page, Between& state) {
    RasterState rs;
    rs.nDotMode = page.header.nDotMode;
    while (true) {
      const uint32_t nAt = nPos_;
      if (Left() == 0) return Fail(nAt, FormatText("page %d ends without a form feed", nPage + 1));
      const uint8_t nByte = aIn_[nAt];
      // Tested before all commands, the form feed included, so neither a page end nor a t can
      // split a long feed between its parts.
      if (rs.bFeedContinues && nByte != kFeedMark) {
        return Fail(nAt, "a feed of 7FFF must be continued by another F");
      }
      if (nByte == kFormFeedMark) return ReadFormFeed(nPage, page, rs, state);
      bool bOk = true;
      switch (nByte) {
        case kDotModeMark:
          bOk = ReadDotModeChange(nPage, page, rs);
          break;
        case kFeedMark:
          bOk = ReadFeed(nPage, page, rs);
          break;
        // The first start byte alone picks this branch; ReadSwath checks all five.
        case kSwathStart[0]:
          bOk = ReadSwath(nPage, page, rs);
          break;
        case kTailReleaseMark:
          bOk = ReadReleaseInPage(nPage, page, rs);
          break;
        default:
          return Fail(nAt, FormatText("unknown command byte 0x%02X in the raster of page %d", nByte, nPage + 1));
      }
      if (!bOk) return false;
    }
  }

  // Books a command of the raster: its page event, its listing line, and the
  // position after it.
  void TakeBodyCommand(int32_t nPage, DecodedPage& page, RasterState& rs, const PageEvent& event, CommandKind kind,
                       uint32_t nLength) {
    page.aEvents.push_back(event);
    Record(kind, event.nOffset, nLength, nPage, kind == CommandKind::kSwath ? event.nValue : 0);
    // A t does not come through here: it adds no page event and leaves this at the command before
    // it.
    rs.last = kind;
    nPos_ = event.nOffset + nLength;
  }

  bool ReadDotModeChange(int32_t nPage, DecodedPage& page, RasterState& rs) {
    const uint32_t nAt = nPos_;
    if (Left() < 2) return Fail(nAt, "I cut short: it has one argument");
    const uint8_t nMode = aIn_[nAt + 1];
    if (!Contains(kRasterDotModes, nMode)) return Fail(nAt + 1, FormatText("I %02X is not a dot mode", nMode));
    // The page header is the reference: 10 to 31 stays within colour and passes, while 10 to 30
    // would change the number of slots per row and fails.
    if (IsBlackOnly(nMode) != IsBlackOnly(page.header.nDotMode)) {
      return Fail(nAt + 1, FormatText("I %02X changes between black-only and colour within the job", nMode));
    }
    // Repeating the current mode keeps the length, so the lines that follow still have to match
    // the earlier ones.
    if (nMode != rs.nDotMode) rs.nLineBytes = 0;  // the line length may follow the bits per dot
    rs.nDotMode = nMode;
    TakeBodyCommand(nPage, page, rs, {PageEventKind::kDotMode, nAt, nMode}, CommandKind::kDotMode, 2);
    return true;
  }

  bool ReadFeed(int32_t nPage, DecodedPage& page, RasterState& rs) {
    const uint32_t nAt = nPos_;
    if (Left() < 3) return Fail(nAt, "F cut short: it has a 16-bit argument");
    const uint16_t nUnits = Le16(&aIn_[nAt + 1]);
    if (nUnits > kLongestFeedPart) {
      return Fail(nAt + 1, FormatText("F %04X exceeds 7FFF; longer feeds are split", nUnits));
    }
    // A part of exactly 7FFF means that more follows. A feed of 40000 comes as F 7FFF and F 1C41
    // (32767 + 7233), and one of exactly 32767 still needs another F, such as F 0000.
    rs.bFeedContinues = nUnits == kLongestFeedPart;
    // Runs over the whole page. A swath takes the current sum as its position and adds nothing to
    // it.
    page.nFeedTotal += nUnits;
    TakeBodyCommand(nPage, page, rs, {PageEventKind::kFeed, nAt, nUnits}, CommandKind::kFeed, 3);
    return true;
  }

  bool ReadSwath(int32_t nPage, DecodedPage& page, RasterState& rs) {
    const uint32_t nStart = nPos_;
    if (Left() < kSwathStart.size() || !std::equal(kSwathStart.begin(), kSwathStart.end(), &aIn_[nStart])) {
      return Fail(nStart, "0x69 does not begin the swath start 69 76 54 32 01");
    }
    // Each swath needs a feed of its own, and a mode change has to come before that feed: F, I,
    // swath is refused. F, t, swath passes, because the feed is still the last command remembered.
    if (rs.last != CommandKind::kFeed) return Fail(nStart, "swath not preceded by its feed");
    // Built apart from the page and added only when complete, so a swath that fails midway does
    // not show up in aSwaths.
    DecodedSwath swath;
    swath.nOffset = nStart;
    swath.nFeedPos = page.nFeedTotal;
    swath.nRows = page.header.aLayout[0] == kInterleavedLayout ? kInterleavedRows : kSingleRows;
    swath.nDotMode = rs.nDotMode;
    const bool bBlackOnly = IsBlackOnly(rs.nDotMode);
    swath.nSlotsPerRow = bBlackOnly ? kBlackSlots : kColourSlots;
    const uint8_t nReserved = bBlackOnly ? kBlackReservedSlot : kColourReservedSlot;
    const uint8_t nVertical = page.header.aResolution[1];
    const bool bMasked = nVertical == kMaskedVertical2400 || nVertical == kMaskedVertical6000;
    // Colour in the interleaved layout has 93 * 5 = 465 slots, and black-only in the other layout
    // 94 * 2 = 188. The stream carries no count, so a wrong row or slot number would make the loop
    // read past the swath or stop inside it.
    const uint32_t nSlots = static_cast<uint32_t>(swath.nRows) * swath.nSlotsPerRow;
    const uint32_t nSwath = static_cast<uint32_t>(page.aSwaths.size());
    swath.aSlots.resize(nSlots);
    nPos_ += static_cast<uint32_t>(kSwathStart.size());
    bool bHasData = false;
    for (uint32_t i = 0; i < nSlots; ++i) {
      SwathSlot& slot = swath.aSlots[i];
      const uint32_t nAt = nPos_;
      slot.nOffset = nAt;
      if (Left() == 0) {
        return Fail(nAt, FormatText("swath ends after %u of its %u slots (%u rows of %u)", i, nSlots, swath.nRows,
                                swath.nSlotsPerRow));
      }
      // An empty slot is this one byte. Its offset is kept and its aLine stays empty, which tells
      // it from a slot with data.
      if (aIn_[nAt] == kEmptySlot) {
        ++nPos_;
        continue;
      }
      if (aIn_[nAt] != kBlockMark) {
        return Fail(nAt, FormatText("slot %u of %u is 0x%02X, neither an empty slot (5A) nor a line data block (47)", i,
                                nSlots, aIn_[nAt]));
      }
      // Slots run row by row: in colour, slot 13 is position 3 of row 2 (13 = 2 * 5 + 3) and so
      // has to be empty.
      if (i % swath.nSlotsPerRow == nReserved) {
        return Fail(nAt, FormatText("slot %u of row %u is always empty, but holds a line data block",
                                nReserved, i / swath.nSlotsPerRow));
      }
      if (Left() < 3) return Fail(nAt, "line data block cut short: it has a 3-byte header");
      const uint16_t nSize = Le16(&aIn_[nAt + 1]);
      if (nSize == 0) return Fail(nAt + 1, "line data block of length 0");
      if (nSize > Left() - 3) {
        return Fail(nAt + 1, FormatText("line data block announces %u bytes, only %u follow", nSize, Left() - 3));
      }
      DecodeError rowError;
      if (!ExpandRow(aIn_.subspan(nAt + 3, nSize), slot.aLine, rowError)) {
        // ExpandRow counts its offset from the first compressed byte, which lies 3 bytes after the
        // block mark.
        return Fail(nAt + 3 + rowError.nOffset, std::move(rowError.sReason));
      }
      // With masked passes a blank line is accepted and counts as data, so a swath of nothing but
      // blank lines passes there. At other resolutions it is refused.
      if (!bMasked && std::all_of(slot.aLine.begin(), slot.aLine.end(), [](uint8_t b) { return b == 0; })) {
        return Fail(nAt, "line data block of a blank row; blank rows are sent as empty slots");
      }
      // The first line after the page start or after a change of dot mode sets the length for the
      // rest. One compressed byte can stand for 31 zeros, so a line may exceed 65535 bytes; it is
      // capped here and then fails the comparison below.
      if (rs.nLineBytes == 0) rs.nLineBytes = static_cast<uint16_t>(std::min<size_t>(slot.aLine.size(), 0xFFFF));
      if (slot.aLine.size() != rs.nLineBytes) {
        return Fail(nAt, FormatText("line of %zu bytes among lines of %u bytes", slot.aLine.size(), rs.nLineBytes));
      }
      slot.nCompressedSize = nSize;
      bHasData = true;
      nPos_ += 3u + nSize;
    }
    // Slots that are all 5A parse without error, so this case has to be caught after the loop.
    if (!bHasData) return Fail(nStart, "swath without any line data block is never sent");
    // nSwath was taken before this step, so it is the index of the swath added here, and the event
    // and the command list can refer to it.
    page.aSwaths.push_back(std::move(swath));
    TakeBodyCommand(nPage, page, rs, {PageEventKind::kSwath, nStart, nSwath}, CommandKind::kSwath, nPos_ - nStart);
    return true;
  }

  // A t inside a page: the page reached its limit, the rest of it was held
  // back and is released here, when the next page starts.
  bool ReadReleaseInPage(int32_t nPage, DecodedPage& page, RasterState& rs) {
    const uint32_t nAt = nPos_;
    if (!HoldsTails(page)) {
      return Fail(nAt, "t in a job that does not hold back page tails (only 150-dpi raster on A4 or Letter does)");
    }
    if (rs.bHeadReleased) return Fail(nAt, "second t inside one page");
    // rs.last is empty until the first command of the body, so a t directly after the header fails
    // here, as does one after a mode change.
    if (rs.last != CommandKind::kFeed && rs.last != CommandKind::kSwath) {
      return Fail(nAt, "t inside a page must follow a feed or a swath: holding back starts after a swath flush");
    }
    rs.bHeadReleased = true;
    rs.nRelease = job_.aTailReleases.size();
    // The tail length is not known yet. ReadFormFeed finds this entry again through rs.nRelease
    // and fills it in when the tail ends.
    job_.aTailReleases.push_back(TailRelease{nAt, static_cast<uint16_t>(nPage), 0});
    Record(CommandKind::kTailRelease, nAt, 1, nPage);
    ++nPos_;
    return true;
  }

  bool ReadFormFeed(int32_t nPage, DecodedPage& page, RasterState& rs, Between& state) {
    const uint32_t nAt = nPos_;
    page.nEndOffset = nAt;
    // After a bare 0C comes 1B or t, neither of which is zero, so a zero byte here marks the
    // two-byte form. A 0C at the very end of the input counts as bare.
    const bool bHeld = Left() >= 2 && aIn_[nAt + 1] == 0x00;
    if (!bHeld) {
      if (rs.bHeadReleased) return Fail(nAt, "a tail released after t ends with 0C 00, not a bare 0C");
      page.end = PageEnd::kFormFeed;
      Record(CommandKind::kFormFeed, nAt, 1, nPage);
      nPos_ += 1;
      return true;
    }
    if (!HoldsTails(page)) {
      return Fail(nAt, "form feed 0C 00 ends a held tail, but this job does not hold back page tails");
    }
    page.end = PageEnd::kHeldFormFeed;
    Record(CommandKind::kHeldFormFeed, nAt, 2, nPage);
    nPos_ += 2;
    if (rs.bHeadReleased) {
      TailRelease& release = job_.aTailReleases[rs.nRelease];
      // Counts the bytes behind the t up to and including 0C 00: with the t at 1000 and the 0C at
      // 1500, that is 1502 - 1000 - 1 = 501.
      release.nTailBytes = nPos_ - release.nOffset - 1;
      state = Between::kNeedHeader;
    } else {
      state = Between::kNeedJobEnd;
    }
    return true;
  }

  std::span<const uint8_t> aIn_;
  DecodeResult& result_;
  DecodedJob& job_;
  uint32_t nPos_ = 0;
};

}  // namespace

const char* CommandName(CommandKind kind) {
  // Without a default case, a compiler that warns about unhandled enumerators points here when a
  // kind is added. The names also appear in the error texts for header commands.
  switch (kind) {
    case CommandKind::kZeroBlocks: return "zero blocks";
    case CommandKind::kLanguage: return "language";
    case CommandKind::kReset: return "reset";
    case CommandKind::kResolution: return "R";
    case CommandKind::kDotMode: return "I";
    case CommandKind::kCompression: return "M";
    case CommandKind::kDirection: return "D";
    case CommandKind::kThickness: return "N thickness";
    case CommandKind::kMedia: return "N media";
    case CommandKind::kLayout: return "P";
    case CommandKind::kFeedCode: return "T";
    case CommandKind::kPaperSize: return "s";
    case CommandKind::kMargins: return "S";
    case CommandKind::kPaperFlag: return "y";
    case CommandKind::kFixedY: return "Y";
    case CommandKind::kFixedX: return "X";
    case CommandKind::kJpegResolution: return "q";
    case CommandKind::kJpegSize: return "p";
    case CommandKind::kJpegOptions: return "h";
    case CommandKind::kFeed: return "F";
    case CommandKind::kSwath: return "swath";
    case CommandKind::kJpegData: return "G";
    case CommandKind::kJpegEnd: return "JPEG page end";
    case CommandKind::kFormFeed: return "form feed";
    case CommandKind::kHeldFormFeed: return "held form feed";
    case CommandKind::kTailRelease: return "t";
  }
  return "?";
}

// Expands the bytes, then compresses the row again and compares, so that each row has just one
// accepted coding. 20 05 20 07 expands to 05 07 like 40 05 07 does, but is refused at byte 0.
// Empty input gives an empty row and passes; ReadSwath rules it out beforehand. After a failure
// aRow holds what was expanded so far.
bool ExpandRow(std::span<const uint8_t> aData, std::vector<uint8_t>& aRow, DecodeError& error) {
  aRow.clear();
  size_t nPos = 0;
  while (nPos < aData.size()) {
    const uint8_t nControl = aData[nPos];
    const uint32_t nLiterals = nControl >> 5;
    const uint32_t nZeros = nControl & 0x1Fu;
    // The 1 stands for the control byte itself. The loop condition guarantees that it exists, so
    // the subtraction cannot wrap.
    if (nLiterals > aData.size() - nPos - 1) {
      error = {static_cast<uint32_t>(nPos),
               FormatText("control byte %02X needs %u literal bytes, only %zu follow", nControl, nLiterals,
                      aData.size() - nPos - 1)};
      return false;
    }
    aRow.insert(aRow.end(), nZeros, 0);
    aRow.insert(aRow.end(), aData.begin() + static_cast<ptrdiff_t>(nPos + 1),
                aData.begin() + static_cast<ptrdiff_t>(nPos + 1 + nLiterals));
    // Moves on by at least one byte, so the loop ends even on a control byte 00. That one adds
    // nothing to the row and fails the comparison below, because the compressor writes no empty
    // groups.
    nPos += 1 + nLiterals;
  }
  const std::vector<uint8_t> aCanonical = CompressCanonical(aRow);
  // Given both ends, the search stops at the shorter sequence. A difference in length alone then
  // shows as one iterator at its end and the other not, hence the two tests.
  const auto mismatch = std::mismatch(aData.begin(), aData.end(), aCanonical.begin(), aCanonical.end());
  if (mismatch.first != aData.end() || mismatch.second != aCanonical.end()) {
    const size_t nAt = static_cast<size_t>(mismatch.first - aData.begin());
    // If the data ends before the canonical form does, nAt is one past its last byte; the minimum
    // keeps the reported offset inside the block.
    error = {static_cast<uint32_t>(std::min(nAt, aData.size() - 1)),
             FormatText("line data not compressed the one canonical way (groups close at the end of a run, at 31 "
                    "zeros, at 7 literals); byte %zu differs",
                    nAt)};
    return false;
  }
  return true;
}

std::string FormatError(const DecodeError& error) {
  // Gives the offset in both notations: 4096 appears as 0x1000 (4096).
  return FormatText("offset 0x%X (%u): %s", error.nOffset, error.nOffset, error.sReason.c_str());
}

DecodeResult DecodeStream(std::span<const uint8_t> aStream) {
  DecodeResult result;
  // The decoder fills result by reference and is gone after this statement. After a failure the
  // job keeps what was decoded up to the error, so a caller has to look at the error before taking
  // the job as complete.
  Decoder(aStream, result).Run();
  return result;
}

}  // namespace ztk
