/*
 * Builds raster and JPEG print streams byte by byte and checks what the decoder, the row expander,
 * the plane placement and the text listing make of them. StreamBuilder writes commands in the
 * order they are called and checks nothing, so it yields both whole jobs and deliberately broken
 * ones. A whole job is JobStart, then for each page a header, its feeds and swaths or G chunks and
 * an end mark, then JobEnd. Many expected offsets are read from Size() just before the bytes of
 * interest are added, so they follow changes to the builder.
 */
#include "stream_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plane_image.h"
#include "stream_listing.h"

namespace ztk {
namespace {

using Bytes = std::vector<uint8_t>;

// Compressed rows written out by hand, with the rows they stand for.
const Bytes kInkFirst = {0x20, 0x80, 0x03};  // 80 00 00 00
// The top three bits of a group byte count the literals and the low five count the zeros, which
// come before the literals. 0x23 is therefore three zeros and one literal.
const Bytes kInkLast = {0x23, 0x01};         // 00 00 00 01
// 0x41 is one zero and the two literals 11 22, and the closing 0x01 is one zero with no literals.
// The three rows expand to four bytes alike, because the lines of a swath must agree in length.
const Bytes kInkMiddle = {0x41, 0x11, 0x22, 0x01};  // 00 11 22 00

// Header values that the tests vary; they go into the page header unchanged. kHeldTails fills the
// members by position, so their order must stay as it is.
struct RasterOptions {
  std::array<uint8_t, 2> aResolution = {0x02, 0x02};  // 600 dpi
  uint8_t nDotMode = 0x10;                            // colour, one bit per dot
  // 0x5D is 93. With 01 in front the tests build swaths of 93 rows; with 00 in front the same 0x5D
  // goes with swaths of 94.
  std::array<uint8_t, 2> aLayout = {0x01, 0x5D};      // interleaved: 93 rows
  // A byte list and not a single byte, since FF may be followed by a two-byte custom width.
  Bytes aPaper = {0x01};                              // A4
};

// The 150-dpi A4 raster job whose page tails are held back: 94-row swaths.
const RasterOptions kHeldTails = {{0x02, 0x00}, 0x10, {0x00, 0x5D}, {0x01}};

// Each appending method returns the builder, so a chained expression reads in stream order.
// Lengths, order and page form go unchecked, which lets the rejection tests write faults with the
// same calls. aBytes is public so that those tests can also shorten the stream with pop_back or
// resize.
class StreamBuilder {
 public:
  // Also the offset of the next byte to be added, which is how a test notes a position before
  // writing to it.
  uint32_t Size() const { return static_cast<uint32_t>(aBytes.size()); }

  StreamBuilder& Add(const Bytes& aMore) {
    aBytes.insert(aBytes.end(), aMore.begin(), aMore.end());
    return *this;
  }
  StreamBuilder& Zeros(size_t n) {
    aBytes.insert(aBytes.end(), n, 0);
    return *this;
  }
  // 4096 zero bytes, five bytes of language command and two of reset make 4103, so the first page
  // header starts at 0x1007. The language byte is 01 for raster and 02 for JPEG, and the page
  // headers must repeat it.
  StreamBuilder& JobStart(uint8_t nLanguage = 0x01) {
    return Zeros(4096).Add({0x1B, 0x7C, nLanguage, 0x00, 0x0B, 0x1B, 0x40});
  }
  // Two-byte numbers go low byte first: after 0x53, the pairs 78 00, 10 01, FD FF and 20 00 read
  // 120, 272, -3 and 32. The decoder insists on this order of commands and on the 768 zero bytes,
  // three blocks of 256, that close a raster header.
  StreamBuilder& RasterHeader(const RasterOptions& o = {}) {
    Add({0x1B, 0x7C, 0x01, 0x00, 0x0B, 0x52, o.aResolution[0], o.aResolution[1], 0x49, o.nDotMode, 0x4D, 0x08,
         0x44, 0xFF, 0x4E, 0x04, 0x00, 0x4E, 0x05, 0x00, 0x50, 0x80, o.aLayout[0], o.aLayout[1], 0x54, 0x03, 0x73});
    Add(o.aPaper);
    Add({0x53, 0x78, 0x00, 0x10, 0x01, 0xFD, 0xFF, 0x20, 0x00, 0x79, 0x00, 0x59, 0x00, 0x00, 0x58, 0x00, 0x00});
    return Zeros(768);
  }
  // Not just a raster header with another language byte: q and p add the JPEG resolution and size
  // (80 02 and E0 01 are 640 and 480), h comes before y, M and P are absent, and no zero blocks
  // follow.
  StreamBuilder& JpegHeader(const Bytes& aPaper = {0x01}) {
    Add({0x1B, 0x7C, 0x02, 0x00, 0x0B, 0x52, 0x03, 0x03, 0x71, 0x02, 0x02, 0x70, 0x80, 0x02, 0xE0, 0x01,
         0x49, 0x31, 0x44, 0xFF, 0x4E, 0x04, 0x02, 0x4E, 0x05, 0x0C, 0x54, 0x03, 0x73});
    Add(aPaper);
    return Add({0x53, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x68, 0x05, 0x79, 0x01, 0x59, 0x00, 0x00,
                0x58, 0x00, 0x00});
  }
  // 3720 is 0x0E88 and goes out as 46 88 0E. A value above 7FFF can be written here but is not
  // valid in a stream; longer feeds need several F commands.
  StreamBuilder& Feed(uint16_t nUnits) {
    return Add({0x46, static_cast<uint8_t>(nUnits & 0xFF), static_cast<uint8_t>(nUnits >> 8)});
  }
  // A swath of nRows × nSlotsPerRow slots: the given slots hold these
  // compressed rows, every other slot is empty.
  StreamBuilder& Swath(uint32_t nRows, uint32_t nSlotsPerRow, const std::map<uint32_t, Bytes>& aBlocks) {
    // Slots are numbered row by row, so 5 * 92 + 2 is the third slot of the last of 93 rows. A key
    // of nRows * nSlotsPerRow or more is never looked up, and its block is silently left out.
    Add({0x69, 0x76, 0x54, 0x32, 0x01});
    for (uint32_t i = 0; i < nRows * nSlotsPerRow; ++i) {
      const auto found = aBlocks.find(i);
      if (found == aBlocks.end()) {
        // An empty slot costs one byte, a filled one three bytes plus its compressed data. The
        // offsets expected by the error cases are sums of these.
        aBytes.push_back(0x5A);
        continue;
      }
      const Bytes& aData = found->second;
      Add({0x47, static_cast<uint8_t>(aData.size() & 0xFF), static_cast<uint8_t>(aData.size() >> 8)});
      Add(aData);
    }
    return *this;
  }
  // G on a JPEG page has a fourth byte, 00 for data, whereas G inside a swath has only the count
  // before its data. The page end 47 00 00 FF is not written here; tests add it by hand.
  StreamBuilder& G(const Bytes& aData) {
    Add({0x47, static_cast<uint8_t>(aData.size() & 0xFF), static_cast<uint8_t>(aData.size() >> 8), 0x00});
    return Add(aData);
  }
  // Takes 4098 bytes, so a finished stream has its end of job at Size() - 4098.
  StreamBuilder& JobEnd() { return Add({0x1B, 0x40}).Zeros(4096); }

  Bytes aBytes;
};

// The message after << is evaluated only when the expectation fails, so the error is dereferenced
// only when there is one. A failure does not stop the caller, whose own checks still run on the
// job returned.
DecodedJob DecodeValid(const Bytes& aStream) {
  DecodeResult result = DecodeStream(aStream);
  EXPECT_FALSE(result.error) << FormatError(*result.error);
  return std::move(result.job);
}

// Pages count from 0; -1 collects the commands that belong to the job and not to a page.
std::vector<CommandKind> KindsOfPage(const DecodedJob& job, int32_t nPage) {
  std::vector<CommandKind> aKinds;
  for (const StreamCommand& command : job.aCommands) {
    if (command.nPage == nPage) aKinds.push_back(command.kind);
  }
  return aKinds;
}

TEST(StreamDecoder, TwoPagePlainA4RasterJob) {
  StreamBuilder s;
  s.JobStart().RasterHeader();
  const uint32_t nFirstFeed = s.Size();
  // Slots 0 and 4 lie in the first row and slot 462 in the last, so both ends of the swath are
  // checked. 3720 units are 93 rows of 40 units, half of what a 300-dpi row takes.
  s.Feed(3720).Swath(93, 5, {{0, kInkFirst}, {4, kInkLast}, {5 * 92 + 2, kInkMiddle}}).Feed(3720).Add({0x0C});
  const uint32_t nSecondPage = s.Size();
  s.RasterHeader().Add({0x0C}).JobEnd();

  const DecodedJob job = DecodeValid(s.aBytes);
  EXPECT_EQ(job.form, StreamForm::kRaster);
  EXPECT_TRUE(job.bLeadingZeroBlocks);
  ASSERT_EQ(job.aPages.size(), 2u);
  EXPECT_TRUE(job.aTailReleases.empty());
  EXPECT_EQ(job.nJobEndOffset, s.Size() - 4098);

  const DecodedPage& first = job.aPages[0];
  EXPECT_EQ(first.nOffset, 4103u);
  const PageHeader& h = first.header;
  EXPECT_EQ(h.aResolution, (std::array<uint8_t, 2>{0x02, 0x02}));
  EXPECT_EQ(h.nDotMode, 0x10);
  EXPECT_EQ(h.nCompression, 0x08);
  EXPECT_EQ(h.nDirection, 0xFF);
  EXPECT_EQ(h.aLayout, (std::array<uint8_t, 2>{0x01, 0x5D}));
  EXPECT_EQ(h.nFeedCode, 0x03);
  EXPECT_EQ(h.nPaperSize, 0x01);
  EXPECT_FALSE(h.bCustomWidth);
  EXPECT_EQ(h.nTop, 120);
  EXPECT_EQ(h.nVert, 272);
  EXPECT_EQ(h.nLeft, -3);
  EXPECT_EQ(h.nHorz, 32);
  EXPECT_EQ(first.nZeroBlocks, 3);
  EXPECT_EQ(first.end, PageEnd::kFormFeed);
  EXPECT_EQ(job.aPages[1].nOffset, nSecondPage);
  EXPECT_EQ(job.aPages[1].end, PageEnd::kFormFeed);
  EXPECT_TRUE(job.aPages[1].aEvents.empty());

  using K = CommandKind;
  EXPECT_EQ(KindsOfPage(job, -1), (std::vector<K>{K::kZeroBlocks, K::kLanguage, K::kReset, K::kReset, K::kZeroBlocks}));
  EXPECT_EQ(KindsOfPage(job, 0),
            (std::vector<K>{K::kLanguage, K::kResolution, K::kDotMode, K::kCompression, K::kDirection, K::kThickness,
                            K::kMedia, K::kLayout, K::kFeedCode, K::kPaperSize, K::kMargins, K::kPaperFlag,
                            K::kFixedY, K::kFixedX, K::kZeroBlocks, K::kFeed, K::kSwath, K::kFeed, K::kFormFeed}));

  ASSERT_EQ(first.aEvents.size(), 3u);
  EXPECT_EQ(first.aEvents[0].nOffset, nFirstFeed);
  EXPECT_EQ(first.aEvents[0].nValue, 3720u);
  EXPECT_EQ(first.aEvents[1].kind, PageEventKind::kSwath);
  EXPECT_EQ(first.nFeedTotal, 7440u);
  ASSERT_EQ(first.aSwaths.size(), 1u);
  const DecodedSwath& swath = first.aSwaths[0];
  EXPECT_EQ(swath.nOffset, nFirstFeed + 3);
  // The feed position counts only what was fed before the swath, while nFeedTotal, 7440 here, also
  // includes the feed after it.
  EXPECT_EQ(swath.nFeedPos, 3720u);
  EXPECT_EQ(swath.nRows, 93);
  EXPECT_EQ(swath.nSlotsPerRow, 5);
  ASSERT_EQ(swath.aSlots.size(), 465u);
  EXPECT_EQ(swath.aSlots[0].aLine, (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(swath.aSlots[0].nCompressedSize, 3);
  EXPECT_TRUE(swath.aSlots[1].aLine.empty());
  // Three bytes of G and count plus three of compressed data put the next slot six bytes on.
  EXPECT_EQ(swath.aSlots[1].nOffset, swath.aSlots[0].nOffset + 6);
  EXPECT_EQ(swath.aSlots[4].aLine, (Bytes{0, 0, 0, 0x01}));
  EXPECT_EQ(swath.aSlots[5 * 92 + 2].aLine, (Bytes{0, 0x11, 0x22, 0}));
}

TEST(StreamDecoder, JpegJobSplitsImageOverGCommands) {
  // 2500 bytes split into 1024, 1024 and a rest of 452. The decoder must join the data again and
  // still report the three sizes.
  Bytes aImage(2500);
  for (size_t i = 0; i < aImage.size(); ++i) aImage[i] = static_cast<uint8_t>(i * 7 + 1);
  StreamBuilder s;
  s.JobStart(0x02).JpegHeader();
  s.G(Bytes(aImage.begin(), aImage.begin() + 1024))
      .G(Bytes(aImage.begin() + 1024, aImage.begin() + 2048))
      .G(Bytes(aImage.begin() + 2048, aImage.end()));
  const uint32_t nEnd = s.Size();
  s.Add({0x47, 0x00, 0x00, 0xFF});
  s.JpegHeader().Add({0x47, 0x00, 0x00, 0xFF}).JobEnd();  // a page whose encoder sent nothing

  const DecodedJob job = DecodeValid(s.aBytes);
  EXPECT_EQ(job.form, StreamForm::kJpeg);
  ASSERT_EQ(job.aPages.size(), 2u);
  const DecodedPage& page = job.aPages[0];
  EXPECT_EQ(page.form, StreamForm::kJpeg);
  EXPECT_EQ(page.nZeroBlocks, 0);
  EXPECT_EQ(page.aJpeg, aImage);
  EXPECT_EQ(page.aJpegChunks, (std::vector<uint16_t>{1024, 1024, 452}));
  EXPECT_EQ(page.end, PageEnd::kJpegEnd);
  EXPECT_EQ(page.nEndOffset, nEnd);
  const PageHeader& h = page.header;
  EXPECT_EQ(h.aResolution, (std::array<uint8_t, 2>{0x03, 0x03}));
  EXPECT_EQ(h.aJpegResolution, (std::array<uint8_t, 2>{0x02, 0x02}));
  EXPECT_EQ(h.nJpegWidth, 640);
  EXPECT_EQ(h.nJpegHeight, 480);
  EXPECT_EQ(h.nDotMode, 0x31);
  EXPECT_EQ(h.nThickness, 2);
  EXPECT_EQ(h.nMedia, 0x0C);
  EXPECT_EQ(h.nJpegOptions, 0x05);
  EXPECT_EQ(h.nPaperFlag, 0x01);
  EXPECT_EQ(h.nTop, 1);
  EXPECT_TRUE(job.aPages[1].aJpeg.empty());
  using K = CommandKind;
  // No zero blocks and no image data are listed for this page: the end mark follows the header at
  // once.
  EXPECT_EQ(KindsOfPage(job, 1),
            (std::vector<K>{K::kLanguage, K::kResolution, K::kJpegResolution, K::kJpegSize, K::kDotMode,
                            K::kDirection, K::kThickness, K::kMedia, K::kFeedCode, K::kPaperSize, K::kMargins,
                            K::kJpegOptions, K::kPaperFlag, K::kFixedY, K::kFixedX, K::kJpegEnd}));
}

// `s FF` is either an unlisted paper (two bytes) or FF and a custom width
// (four bytes); the rest of the header tells them apart, whatever the width.
TEST(StreamDecoder, PaperSizeForms) {
  struct Case {
    Bytes aPaper;
    uint8_t nSize;
    bool bCustom;
    uint16_t nWidth;
  };
  // On a JPEG page a bare FF is followed by the S command, giving FF 53 01 00, while the width
  // 0x0153 gives FF 53 01 53. The first three bytes are the same, so the two forms can be told
  // apart only by looking further.
  const Case aCases[] = {
      {{0x01}, 0x01, false, 0},
      {{0xFF}, 0xFF, false, 0},
      {{0xFF, 0x62, 0x01}, 0xFF, true, 354},
      {{0xFF, 0x53, 0x01}, 0xFF, true, 0x0153},  // the width's low byte looks like S
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(testing::PrintToString(c.aPaper));
    RasterOptions options;
    options.aPaper = c.aPaper;
    StreamBuilder raster;
    raster.JobStart().RasterHeader(options).Add({0x0C}).JobEnd();
    StreamBuilder jpeg;
    jpeg.JobStart(0x02).JpegHeader(c.aPaper).Add({0x47, 0x00, 0x00, 0xFF}).JobEnd();
    // The margins that follow must come out whole in both forms.
    for (const auto& [aStream, nTop] : {std::pair{raster.aBytes, 120}, std::pair{jpeg.aBytes, 1}}) {
      const DecodedJob job = DecodeValid(aStream);
      ASSERT_EQ(job.aPages.size(), 1u);
      EXPECT_EQ(job.aPages[0].header.nPaperSize, c.nSize);
      EXPECT_EQ(job.aPages[0].header.bCustomWidth, c.bCustom);
      EXPECT_EQ(job.aPages[0].header.nCustomWidth, c.nWidth);
      EXPECT_EQ(job.aPages[0].header.nTop, nTop);
    }
  }
}

TEST(StreamDecoder, ExpandsCompressedRows) {
  // The cases reach the limits of both counts: 1F 09 is 31 + 9 = 40 zeros, and E0 with seven
  // literals followed by 40 with two makes a row of nine. 43 FF FF 21 10 shows zeros going before
  // literals in each group. Rows of nothing but zeros expand without error here, although a swath
  // may not contain a block for one.
  const std::vector<std::pair<Bytes, Bytes>> aCases = {
      {{0x22, 0x05, 0x04}, {0, 0, 0x05, 0, 0, 0, 0}},
      {{0x1F, 0x09}, Bytes(40, 0)},
      {{0xE0, 1, 2, 3, 4, 5, 6, 7, 0x40, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{0x43, 0xFF, 0xFF, 0x21, 0x10}, {0, 0, 0, 0xFF, 0xFF, 0, 0x10}},
      {{0xE0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x20, 0xAA}, Bytes(8, 0xAA)},
      {{0x01}, {0x00}},
      {{0x20, 0x7F}, {0x7F}},
  };
  for (const auto& [aCompressed, aRow] : aCases) {
    std::vector<uint8_t> aOut;
    DecodeError error;
    EXPECT_TRUE(ExpandRow(aCompressed, aOut, error)) << error.sReason;
    EXPECT_EQ(aOut, aRow) << testing::PrintToString(aCompressed);
  }
}

// Only the compressor's own grouping is accepted; another encoding of the same
// row is a fault of the sender.
TEST(StreamDecoder, RejectsRowsNotCompressedCanonically) {
  // The expected offset names the group that breaks the grouping, not the byte where this shows.
  // In 22 05 01 03 the first group is right, and the 01 at offset 2 is blamed because it and the
  // 03 belong together as 04.
  const std::vector<std::pair<Bytes, uint32_t>> aCases = {
      {{0x01, 0x01}, 0},              // two zero groups where one suffices
      {{0x20, 0x05, 0x20, 0x06}, 0},  // a run of literals split without cause
      {{0x22, 0x05, 0x01, 0x03}, 2},  // a zero run split without cause
      {{0x21, 0x00}, 0},              // a zero sent as a literal
      {{0x3F, 0x05}, 0},              // 31 zeros close their group before a literal
      {{0x1E, 0x01}, 0},              // 30 zeros and 1 zero in two groups
      {{0xE0, 0x01, 0x02}, 0},        // 7 literals announced, 2 present
  };
  for (const auto& [aCompressed, nOffset] : aCases) {
    std::vector<uint8_t> aOut;
    DecodeError error;
    EXPECT_FALSE(ExpandRow(aCompressed, aOut, error)) << testing::PrintToString(aCompressed);
    EXPECT_EQ(error.nOffset, nOffset) << testing::PrintToString(aCompressed);
  }
}

TEST(StreamDecoder, BlackOnlySwathsAndDotModeChanges) {
  RasterOptions options;
  options.aResolution = {0x11, 0x00};
  options.nDotMode = 0x00;
  options.aLayout = {0x00, 0x5D};
  options.aPaper = {0x02};  // Legal: no held tails
  StreamBuilder s;
  s.JobStart().RasterHeader(options);
  s.Add({0x49, 0x00}).Feed(15040).Swath(94, 2, {{1, kInkFirst}, {187, kInkLast}});
  const uint32_t nChange = s.Size();
  // Two bits per dot: the lines are twice as long from here on.
  s.Add({0x49, 0x30}).Feed(0x7FFF).Feed(0x0001).Swath(94, 2, {{3, {0x27, 0xC0}}}).Add({0x0C}).JobEnd();

  const DecodedJob job = DecodeValid(s.aBytes);
  const DecodedPage& page = job.aPages[0];
  ASSERT_EQ(page.aSwaths.size(), 2u);
  EXPECT_EQ(page.aSwaths[0].nSlotsPerRow, 2);
  EXPECT_EQ(page.aSwaths[0].nRows, 94);
  EXPECT_EQ(page.aSwaths[0].aSlots[187].aLine, (Bytes{0, 0, 0, 0x01}));
  EXPECT_EQ(page.aSwaths[1].nDotMode, 0x30);
  // 7FFF is the largest single feed and must be continued by another F, so the two feeds count as
  // 0x8000 together but stay separate events.
  EXPECT_EQ(page.aSwaths[1].nFeedPos, 15040u + 0x8000u);
  // 27 C0 is seven zeros and one literal, eight bytes against four in the first swath. Line
  // lengths need to agree only within a swath, so the change of dot mode may double them.
  EXPECT_EQ(page.aSwaths[1].aSlots[3].aLine, (Bytes{0, 0, 0, 0, 0, 0, 0, 0xC0}));
  std::vector<std::pair<PageEventKind, uint32_t>> aEvents;
  for (const PageEvent& event : page.aEvents) aEvents.emplace_back(event.kind, event.nValue);
  using E = PageEventKind;
  EXPECT_EQ(aEvents, (std::vector<std::pair<E, uint32_t>>{{E::kDotMode, 0x00}, {E::kFeed, 15040},
                                                          {E::kSwath, 0}, {E::kDotMode, 0x30},
                                                          {E::kFeed, 0x7FFF}, {E::kFeed, 1}, {E::kSwath, 1}}));
  EXPECT_EQ(page.aEvents[3].nOffset, nChange);
}

// Page 1 passes its limit and its tail is released by the t of page 2;
// page 2 never passes it, so page 3's t releases nothing; page 3's tail goes
// out at the end of the job without a t.
Bytes HeldTailJob(uint32_t& nFirstT, uint32_t& nSecondT) {
  StreamBuilder s;
  s.JobStart().RasterHeader(kHeldTails);
  s.Feed(15040).Swath(94, 5, {{0, kInkFirst}});
  // A t stands in front of the tail it releases: the feed, swath and 0C 00 added next still belong
  // to page 1.
  nFirstT = s.Size();
  s.Add({0x74}).Feed(15040).Swath(94, 5, {{9, kInkLast}}).Add({0x0C, 0x00});
  s.RasterHeader(kHeldTails).Feed(15040).Add({0x0C});
  // Page 2 ended with a bare 0C and has no tail left, yet the t is still required before the
  // header of page 3.
  nSecondT = s.Size();
  s.Add({0x74}).RasterHeader(kHeldTails).Feed(15040).Swath(94, 5, {{0, kInkFirst}});
  // 0C 00 with no t before it marks a tail that goes out with the end of the job, so no release is
  // recorded for page 3.
  s.Feed(15040).Swath(94, 5, {{0, kInkFirst}}).Add({0x0C, 0x00}).JobEnd();
  return s.aBytes;
}

TEST(StreamDecoder, HeldPageTailsAndTheirRelease) {
  uint32_t nFirstT = 0;
  uint32_t nSecondT = 0;
  const Bytes aStream = HeldTailJob(nFirstT, nSecondT);
  const DecodedJob job = DecodeValid(aStream);
  ASSERT_EQ(job.aPages.size(), 3u);
  EXPECT_EQ(job.aPages[0].end, PageEnd::kHeldFormFeed);
  EXPECT_EQ(job.aPages[0].aSwaths.size(), 2u);
  EXPECT_EQ(job.aPages[1].end, PageEnd::kFormFeed);
  EXPECT_EQ(job.aPages[2].end, PageEnd::kHeldFormFeed);
  ASSERT_EQ(job.aTailReleases.size(), 2u);
  EXPECT_EQ(job.aTailReleases[0].nOffset, nFirstT);
  EXPECT_EQ(job.aTailReleases[0].nPage, 0);
  // The tail runs from the byte after t to the next page header: a feed of 3 bytes, a swath of 5 +
  // 469 + 5 and the two bytes 0C 00, 484 in all.
  EXPECT_EQ(job.aTailReleases[0].nTailBytes, job.aPages[1].nOffset - nFirstT - 1);
  EXPECT_EQ(job.aTailReleases[1].nOffset, nSecondT);
  EXPECT_EQ(job.aTailReleases[1].nPage, 1);
  EXPECT_EQ(job.aTailReleases[1].nTailBytes, 0u);
}

struct ErrorCase {
  const char* pszName;
  // The offset may be that of a command byte, of one of its arguments, or the length of the stream
  // when something is missing at its end.
  std::function<uint32_t(StreamBuilder&)> build;  // builds the stream, returns the offending offset
  const char* pszReason;                           // a part of the reason
};

// Base of most cases: a 600-dpi colour page up to its first feed.
uint32_t RasterUpToFeed(StreamBuilder& s) {
  s.JobStart().RasterHeader().Feed(3720);
  return s.Size();
}

// For swaths that stop early or announce too much, which StreamBuilder::Swath cannot write.
const Bytes kSwathStart = {0x69, 0x76, 0x54, 0x32, 0x01};

TEST(StreamDecoder, RejectsStreamsThatBreakARule) {
  const ErrorCase aCases[] = {
      {"empty stream", [](StreamBuilder&) { return 0u; }, "empty"},
      {"partial leading zero blocks", [](StreamBuilder& s) { s.Zeros(300).Add({0x1B, 0x7C}); return 300u; },
       "zero bytes"},
      {"unknown command in the raster",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s); s.Add({0x99, 0x0C}).JobEnd(); return n; },
       "unknown command byte 0x99"},
      {"header command out of order",
       [](StreamBuilder& s) {
         s.JobStart().Add({0x1B, 0x7C, 0x01, 0x00, 0x0B, 0x52, 0x02, 0x02});
         const uint32_t n = s.Size();
         s.Add({0x4D, 0x08, 0x49, 0x10});
         return n;
       },
       "expected I"},
      {"value a command cannot carry",
       [](StreamBuilder& s) {
         s.JobStart().Add({0x1B, 0x7C, 0x01, 0x00, 0x0B, 0x52, 0x02, 0x02, 0x49, 0x10});
         const uint32_t n = s.Size();
         s.Add({0x4D, 0x07});
         return n;
       },
       "M 07"},
      {"argument cut short",
       [](StreamBuilder& s) { s.JobStart().Add({0x1B, 0x7C, 0x01, 0x00, 0x0B, 0x52, 0x02}); return s.Size() - 2; },
       "needs 3 bytes"},
      {"header zero blocks short",
       [](StreamBuilder& s) {
         // Leaves 512 of the 768 zero bytes, so the error lies where the third block should begin.
         s.JobStart().RasterHeader();
         s.aBytes.resize(s.Size() - 256);
         const uint32_t n = s.Size();
         s.Add({0x0C}).JobEnd();
         return n;
       },
       "expected 768"},
      {"page in the other language",
       [](StreamBuilder& s) { s.JobStart(); const uint32_t n = s.Size(); s.JpegHeader(); return n + 2; },
       "language of the job"},
      {"swath one slot short",
       [](StreamBuilder& s) {
         // Dropping the last one-byte slot makes the form feed stand where slot 464, counted from
         // 0, is due.
         RasterUpToFeed(s);
         s.Swath(93, 5, {{0, kInkFirst}});
         s.aBytes.pop_back();
         const uint32_t n = s.Size();
         s.Add({0x0C}).JobEnd();
         return n;
       },
       "slot 464 of 465 is 0x0C"},
      {"swath one slot long",
       [](StreamBuilder& s) {
         // All 465 slots are present, so the extra 5A is read as a page command and not as a slot.
         RasterUpToFeed(s);
         s.Swath(93, 5, {{0, kInkFirst}});
         const uint32_t n = s.Size();
         s.Add({0x5A, 0x0C}).JobEnd();
         return n;
       },
       "unknown command byte 0x5A"},
      {"swath cut off by the end of the stream",
       [](StreamBuilder& s) { RasterUpToFeed(s); s.Add(kSwathStart).Add({0x5A}); return s.Size(); },
       "after 1 of its 465 slots"},
      {"swath without a block",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s); s.Swath(93, 5, {}).Add({0x0C}).JobEnd(); return n; },
       "without any line data"},
      {"swath without its feed",
       [](StreamBuilder& s) {
         s.JobStart().RasterHeader().Add({0x49, 0x10});
         const uint32_t n = s.Size();
         s.Swath(93, 5, {{0, kInkFirst}}).Add({0x0C}).JobEnd();
         return n;
       },
       "not preceded by its feed"},
      {"block in the always empty slot",
       [](StreamBuilder& s) {
         // Five bytes of swath start and three empty slots precede slot 3, the fourth of each row,
         // which must stay empty.
         const uint32_t n = RasterUpToFeed(s) + 5 + 3;
         s.Swath(93, 5, {{3, kInkFirst}}).Add({0x0C}).JobEnd();
         return n;
       },
       "always empty"},
      {"block of a blank row",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s) + 5; s.Swath(93, 5, {{0, {0x04}}}); return n; },
       "blank row"},
      {"lines of different lengths",
       [](StreamBuilder& s) {
         // The first block takes 3 + 3 bytes after the five of the swath start. 20 80 04 then
         // expands to one literal and four zeros, five bytes against four.
         const uint32_t n = RasterUpToFeed(s) + 5 + 6;
         s.Swath(93, 5, {{0, kInkFirst}, {1, {0x20, 0x80, 0x04}}});
         return n;
       },
       "line of 5 bytes among lines of 4"},
      {"block longer than the stream",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s) + 5; s.Add(kSwathStart).Add({0x47, 0x09, 0x00, 0x20}); return n + 1; },
       "announces 9 bytes"},
      {"feed above 7FFF",
       [](StreamBuilder& s) { s.JobStart().RasterHeader(); const uint32_t n = s.Size(); s.Add({0x46, 0x00, 0x80}); return n + 1; },
       "exceeds 7FFF"},
      {"feed of 7FFF not continued",
       [](StreamBuilder& s) {
         s.JobStart().RasterHeader().Feed(0x7FFF);
         const uint32_t n = s.Size();
         s.Add({0x0C}).JobEnd();
         return n;
       },
       "continued"},
      {"dot mode turning colour into black only",
       [](StreamBuilder& s) { s.JobStart().RasterHeader(); const uint32_t n = s.Size(); s.Add({0x49, 0x30}); return n + 1; },
       "black-only"},
      {"page without its form feed",
       [](StreamBuilder& s) { RasterUpToFeed(s); const uint32_t n = s.Size(); s.Add({0x1B, 0x40}); return n; },
       "unknown command byte 0x1B"},
      {"missing end of job",
       [](StreamBuilder& s) { RasterUpToFeed(s); s.Add({0x0C}); return s.Size(); },
       "without the end of job"},
      {"end of job short of zero bytes",
       [](StreamBuilder& s) {
         RasterUpToFeed(s);
         s.Add({0x0C, 0x1B, 0x40}).Zeros(4000);
         return s.Size();
       },
       "4000 zero bytes"},
      {"bytes after the end of job",
       [](StreamBuilder& s) { RasterUpToFeed(s); s.Add({0x0C}).JobEnd(); const uint32_t n = s.Size(); s.Add({0x0C}); return n; },
       "follow the end of job"},
      {"end of job without pages",
       [](StreamBuilder& s) { s.JobStart(); const uint32_t n = s.Size(); s.JobEnd(); return n; },
       "without any page"},
      {"G count over the remaining bytes",
       [](StreamBuilder& s) {
         s.JobStart(0x02).JpegHeader();
         const uint32_t n = s.Size();
         s.Add({0x47, 0x10, 0x00, 0x00, 0xFF, 0xD8});
         return n + 1;
       },
       "announces 16 bytes, only 2"},
      {"G with a fourth byte other than 00",
       [](StreamBuilder& s) { s.JobStart(0x02).JpegHeader(); const uint32_t n = s.Size(); s.Add({0x47, 0x01, 0x00, 0x01, 0xFF}); return n + 3; },
       "fourth byte"},
      {"G without bytes",
       [](StreamBuilder& s) { s.JobStart(0x02).JpegHeader(); const uint32_t n = s.Size(); s.Add({0x47, 0x00, 0x00, 0x00}); return n + 1; },
       "no bytes"},
      {"G above the chunk size",
       [](StreamBuilder& s) { s.JobStart(0x02).JpegHeader(); const uint32_t n = s.Size(); s.G(Bytes(4097, 1)); return n + 1; },
       "exceeds the 4096-byte chunk"},
      {"t where page tails are never held",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s); s.Add({0x74}); return n; },
       "does not hold back"},
      {"held form feed where page tails are never held",
       [](StreamBuilder& s) { const uint32_t n = RasterUpToFeed(s); s.Add({0x0C, 0x00}); return n; },
       "does not hold back"},
      {"second page of a held-tail job without t",
       [](StreamBuilder& s) {
         // Even a page that held nothing back needs a t between it and the next page in such a
         // job.
         s.JobStart().RasterHeader(kHeldTails).Feed(15040).Add({0x0C});
         const uint32_t n = s.Size();
         s.RasterHeader(kHeldTails).Add({0x0C}).JobEnd();
         return n;
       },
       "not preceded by t"},
      {"t before the first page",
       [](StreamBuilder& s) { s.JobStart(); const uint32_t n = s.Size(); s.Add({0x74}).RasterHeader(kHeldTails); return n; },
       "before the first page"},
      {"t right after a page header",
       [](StreamBuilder& s) { s.JobStart().RasterHeader(kHeldTails); const uint32_t n = s.Size(); s.Add({0x74}); return n; },
       "must follow a feed or a swath"},
      {"released tail ending in a bare form feed",
       [](StreamBuilder& s) { s.JobStart().RasterHeader(kHeldTails).Feed(15040).Add({0x74}); const uint32_t n = s.Size(); s.Add({0x0C}); return n; },
       "ends with 0C 00"},
      {"t followed by the end of job",
       [](StreamBuilder& s) {
         s.JobStart().RasterHeader(kHeldTails).Feed(15040).Add({0x0C});
         // The t itself is accepted; the fault is the end of job one byte later, since a t must
         // lead to another page or a tail.
         const uint32_t n = s.Size() + 1;
         s.Add({0x74}).JobEnd();
         return n;
       },
       "follows a t"},
      {"page after a tail flushed without t",
       [](StreamBuilder& s) {
         s.JobStart().RasterHeader(kHeldTails).Feed(15040).Add({0x0C, 0x00});
         const uint32_t n = s.Size();
         s.RasterHeader(kHeldTails);
         return n;
       },
       "only the end of job"},
  };
  for (const ErrorCase& c : aCases) {
    SCOPED_TRACE(c.pszName);
    StreamBuilder s;
    const uint32_t nOffset = c.build(s);
    const DecodeResult result = DecodeStream(s.aBytes);
    // Stops the whole test when a case decodes without error, because the lines below dereference
    // the error.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->nOffset, nOffset) << result.error->sReason;
    EXPECT_NE(result.error->sReason.find(c.pszReason), std::string::npos) << result.error->sReason;
  }
}

// Cutting a valid stream anywhere leaves an invalid one: nothing before the
// end of job may pass for a whole job.
TEST(StreamDecoder, EveryCutOfAValidStreamIsRejected) {
  uint32_t nFirstT = 0;
  uint32_t nSecondT = 0;
  StreamBuilder jpeg;
  jpeg.JobStart(0x02).JpegHeader().G(Bytes(40, 0xD8)).G({0xFF, 0xD9}).Add({0x47, 0x00, 0x00, 0xFF}).JobEnd();
  for (const Bytes& aStream : {HeldTailJob(nFirstT, nSecondT), jpeg.aBytes}) {
    ASSERT_FALSE(DecodeStream(aStream).error);
    // Cut 0 is the empty stream, and the full length is left out because that one is valid.
    for (size_t n = 0; n < aStream.size(); ++n) {
      // Inside a long run of zeros one cut stands for the others.
      if (n >= 2 && n + 2 < aStream.size() && aStream[n - 2] == 0 && aStream[n + 1] == 0 && n % 97 != 0) continue;
      // The span only views the first n bytes, so no cut copies the stream.
      const DecodeResult result = DecodeStream(std::span<const uint8_t>(aStream).first(n));
      ASSERT_TRUE(result.error) << "cut at " << n;
      EXPECT_LE(result.error->nOffset, n);
    }
  }
}

// Two passes of a 300-dpi interleave: swaths advance by 93 rows of 80 units,
// so the second swath's rows fall between the first one's, and black prints
// half a nozzle row below colour.
TEST(PlaneImage, PlacesInterleavedRowsAtTheirPaperPositions) {
  RasterOptions options;
  options.aResolution = {0x02, 0x01};
  StreamBuilder s;
  s.JobStart().RasterHeader(options);
  // Both blocks are in row 1 of the swath, in slots 0 and 4. Image rows are 80 units but the rows
  // of one swath lie 160 apart, so cyan lands in image row 2 and black, 80 units lower, in row 3.
  s.Feed(7440).Swath(93, 5, {{5 * 1 + 0, kInkFirst}, {5 * 1 + 4, kInkLast}});
  // The second swath starts 7440 / 80 = 93 image rows below the first. Its row 0 lands in row 93
  // and its row 92 in 93 + 184 = 277.
  s.Feed(7440).Swath(93, 5, {{5 * 0 + 1, kInkMiddle}, {5 * 92 + 2, kInkFirst}}).Add({0x0C}).JobEnd();
  const DecodedJob job = DecodeValid(s.aBytes);
  const PlaneImage image = PlacePageLines(job.aPages[0]);

  EXPECT_EQ(image.nRowUnits, 80);
  EXPECT_EQ(image.nOriginPos, 7440u);
  EXPECT_EQ(image.nLineBytes, 4);
  EXPECT_FALSE(image.bBlackOnly);
  EXPECT_EQ(image.nCollisions, 0u);
  // Rows: first swath row r at 2r, second swath row r at 93 + 2r, black one further.
  EXPECT_EQ(image.nRows, (7440u + 92 * 160 + 80) / 80 + 1);
  auto row = [&](PlaneIndex p, uint32_t r) {
    return Bytes(image.aPlanes[p].begin() + r * 4, image.aPlanes[p].begin() + r * 4 + 4);
  };
  EXPECT_EQ(row(kPlaneCyan, 2), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(row(kPlaneBlack, 3), (Bytes{0, 0, 0, 0x01}));
  EXPECT_EQ(row(kPlaneMagenta, 93), (Bytes{0, 0x11, 0x22, 0}));
  EXPECT_EQ(row(kPlaneYellow, 93 + 184), (Bytes{0x80, 0, 0, 0}));
  size_t nInkedBytes = 0;
  for (const auto& aPlane : image.aPlanes) {
    for (uint8_t b : aPlane) nInkedBytes += b != 0 ? 1 : 0;
  }
  // 80, 01, 11, 22 and 80 are the only non-zero bytes sent, so a line placed twice or in a wrong
  // plane as well would raise the count.
  EXPECT_EQ(nInkedBytes, 5u);
}

TEST(PlaneImage, SingleSwathRowsAndPgm) {
  RasterOptions options = kHeldTails;
  options.nDotMode = 0x31;  // two bits per dot
  // Paper 02 turns off the held tails, so the page can close with a plain 0C.
  options.aPaper = {0x02};
  StreamBuilder s;
  s.JobStart().RasterHeader(options);
  s.Feed(15040).Swath(94, 5, {{5 * 1 + 4, {0x20, 0xE4}}});  // black 11 10 01 00
  s.Feed(15040).Swath(94, 5, {{5 * 1 + 0, {0x20, 0xE4}}}).Add({0x0C}).JobEnd();
  const DecodedJob job = DecodeValid(s.aBytes);
  const PlaneImage image = PlacePageLines(job.aPages[0]);
  EXPECT_EQ(image.nRowUnits, 160);
  EXPECT_EQ(image.nBitsPerDot, 2);
  // Two swaths of 94 rows follow each other without overlap, since 15040 / 160 = 94. Row 1 of the
  // second is thus image row 95.
  EXPECT_EQ(image.nRows, 188u);
  EXPECT_EQ(image.aPlanes[kPlaneBlack][1], 0xE4);  // no stagger without interleave
  EXPECT_EQ(image.aPlanes[kPlaneCyan][95], 0xE4);

  const Bytes aPgm = EncodePgm(image, kPlaneBlack);
  const std::string sHeader = "P5\n4 188\n255\n";
  ASSERT_EQ(aPgm.size(), sHeader.size() + 4 * 188);
  EXPECT_EQ(std::string(aPgm.begin(), aPgm.begin() + static_cast<ptrdiff_t>(sHeader.size())), sHeader);
  // The second image row begins four pixels after the header. E4 holds the dot values 3, 2, 1 and
  // 0, and each step darkens the pixel by 85, so they come out as 0, 85, 170 and 255, where 255 is
  // bare paper.
  EXPECT_EQ(Bytes(aPgm.begin() + static_cast<ptrdiff_t>(sHeader.size() + 4),
                  aPgm.begin() + static_cast<ptrdiff_t>(sHeader.size() + 8)),
            (Bytes{0, 85, 170, 255}));
}

TEST(StreamListing, OneLinePerCommandWithOffsets) {
  StreamBuilder s;
  s.JobStart().RasterHeader().Feed(3720).Swath(93, 5, {{0, kInkFirst}}).Add({0x0C}).JobEnd();
  const DecodedJob job = DecodeValid(s.aBytes);
  const std::string sListing = FormatListing(job, s.aBytes);
  EXPECT_EQ(static_cast<size_t>(std::count(sListing.begin(), sListing.end(), '\n')), job.aCommands.size());
  const size_t nLine = sListing.find("0000100C  p1   R ");
  ASSERT_NE(nLine, std::string::npos) << sListing;
  // The six characters before the line break are the two arguments of R. This holds only because
  // the listing leaves no blanks at the end of a line.
  EXPECT_EQ(sListing.substr(sListing.find('\n', nLine) - 6, 6), " 02 02");
  EXPECT_NE(sListing.find("top 120 vert 272 left -3 horz 32\n"), std::string::npos);
  EXPECT_NE(sListing.find("swath          #0: 93 rows x 5 slots, 1 line blocks"), std::string::npos);
  EXPECT_NE(FormatSummary(job).find("1 F (3720 units), 1 swaths, 1 line blocks; form feed"), std::string::npos);
}

}  // namespace
}  // namespace ztk
