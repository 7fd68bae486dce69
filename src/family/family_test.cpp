#include "family/family.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "command/swath_config.h"
#include "command/commands.h"
#include "output/test_output.h"
#include "output/capture.h"
#include "settings/paper.h"
#include "base/records.h"
#include "settings/device.h"
#include "settings/registry.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::RedirectedOutput;
using testing::Zeros;

const Bytes kRasterLanguage{0x1B, 0x7C, 0x01, 0x00, 0x0B};
const Bytes kJpegLanguage{0x1B, 0x7C, 0x02, 0x00, 0x0B};
const Bytes kReset{0x1B, 0x40};

// ---- A job read from settings text, run through the entry points ----

// A file under the temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        const char* pszDir = std::getenv("TMPDIR");
        m_path = std::string(pszDir != nullptr ? pszDir : "/tmp") + "/ztkfamilyXXXXXX";
        const int fd = mkstemp(m_path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const char* Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// Small pages keep the jobs fast; the commands do not depend on the raster.
const char* const kPaperInf =
    "A4:test\t480\t640\n"
    "A6:test\t64\t40\n";

class SettingsJob {
public:
    // pszSettings: KEY=VALUE lines after the section line.
    SettingsJob(const std::string& settings, const std::string& paperInf = kPaperInf)
        : m_settingsFile("[ZTK5910R]\n" + settings), m_paperFile(paperInf) {
        ResetRcInfo(GetRcInfo());
        m_job.pszRcFile = m_settingsFile.Path();
        m_job.pszPaperInf = m_paperFile.Path();
        m_nReadResult = ReadRcFile(m_job.pszRcFile, GetRcInfo());
        if (m_nReadResult == 0) {
            m_nReadResult = FillJobInfo(GetRcInfo(), &m_job);
        }
        m_bandInfo.pContext = &m_context;
        m_bandInfo.pBand = &m_band;
        m_bandInfo.pDeviceSettings = &m_deviceSettings;
    }
    ~SettingsJob() {
        EndJobCleanup();
        FreeJobMemory();
        SetAllocFailHook(nullptr);
    }

    int32_t ReadResult() const { return m_nReadResult; }
    PrintContext& Context() { return m_context; }
    BandInfo& Info() { return m_bandInfo; }
    const JobInfo& Job() const { return m_job; }

    uint16_t Start() { return StartJob(&m_job, &m_bandInfo); }

    // One page of white raster, as the page loop runs it (the job starts
    // with page 1).
    void RunPage(int32_t nPageNumber) {
        std::vector<uint8_t> raster(static_cast<size_t>(m_job.nBytesPerLine) *
                                        static_cast<size_t>(m_job.nPageHeight),
                                    0xFF);
        RunPage(nPageNumber, raster);
    }

    // One page of the given raster (nBytesPerLine x the page height).
    void RunPage(int32_t nPageNumber, std::vector<uint8_t>& raster) {
        m_bandInfo.nBandIndex = 0;
        if (nPageNumber == 1) {
            ASSERT_EQ(Start(), 0);
        }
        ASSERT_EQ(StartPage(&m_job, &m_bandInfo, nPageNumber), 0);
        m_bandInfo.pBandData = raster.data();
        ASSERT_EQ(SendBand(&m_job, &m_bandInfo), 0);
        m_bandInfo.pBandData = nullptr;
        ++m_bandInfo.nBandIndex;
        ASSERT_EQ(EndPage(&m_bandInfo), 0);
    }

    void EndJob() {
        EndJobOutput(&m_context);
        EndJobCleanup();
        m_context.bmCapture = 0;
        FreeJobMemory();
    }

private:
    TempFile m_settingsFile;
    TempFile m_paperFile;
    JobInfo m_job{};
    DeviceSettings m_deviceSettings{};
    PrintContext m_context{};
    RasterBand m_band{};
    BandInfo m_bandInfo{};
    int32_t m_nReadResult = -1;
};

TEST(FamilyJob, TwoPagePlainA4RasterJob) {
    SettingsJob job(
        "Media=Plain\nRResolution=600x600dpi\nPaperType=A4\nColorOrMono=Color\n");
    ASSERT_EQ(job.ReadResult(), 0);
    RedirectedOutput output;
    job.RunPage(1);
    job.RunPage(2);
    job.EndJob();

    // Natural matching sets two bits per dot (0x2300). 480 x 640 dots make
    // 89 x 104 points of paper with 14-point top and 16-point left margins:
    // 116 and 132 dots, 115 at the bottom and 132 at the right.
    const Bytes header = Concat({
        kRasterLanguage,
        {0x52, 0x02, 0x02},
        {0x49, 0x31},
        {0x4D, 0x08},
        {0x44, 0x00},
        {0x4E, 0x04, 0x00},
        {0x4E, 0x05, 0x00},
        {0x50, 0x80, 0x01, 0x5D},
        {0x54, 0x03},
        {0x73, 0x01},
        {0x53, 0x74, 0x00, 0x73, 0x00, 0x84, 0x00, 0x84, 0x00},
        {0x79, 0x00},
        {0x59, 0x00, 0x00},
        {0x58, 0x00, 0x00},
        Zeros(768),
    });
    // A white page sends only the dot mode of its band and its paper feeds
    // between header and form feed: one per pass of 93 lines of 40 units, and
    // the four of the final flush.
    const Bytes feeds = Concat({
        {0x49, 0x31},
        {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E},
        {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E},
        {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E}, {0x46, 0x88, 0x0E},
    });
    EXPECT_EQ(output.Take(), Concat({
                                 Zeros(4096), kRasterLanguage, kReset,
                                 header, feeds, {0x0C},
                                 header, feeds, {0x0C},
                                 kReset, Zeros(4096),
                             }));
}

TEST(FamilyJob, JpegPageHeader) {
    // Glossy photo paper at 1200 x 1200 dpi is sent as JPEG by default.
    SettingsJob job(
        "Media=QuorvexGlossyR\nRResolution=1200x1200dpi\nPaperType=A6\nColorOrMono=Color\n"
        "ColorMatch=Vivid\n",
        "A6:test\t64\t40\n");
    ASSERT_EQ(job.ReadResult(), 0);
    RedirectedOutput output;
    ASSERT_EQ(job.Start(), 0);
    ASSERT_EQ(job.Context().bJpegMode, 1);
    EXPECT_EQ(output.Take(), Concat({Zeros(4096), kJpegLanguage, kReset}));

    ASSERT_EQ(StartPage(nullptr, &job.Info(), 1), 0);
    // 64 x 40 dots: paper 39 x 32 points, printable 23 x 18 points.
    EXPECT_EQ(output.Take(), Concat({
                                 kJpegLanguage,
                                 {0x52, 0x02, 0x03},
                                 {0x71, 0x02, 0x02},
                                 {0x70, 0x40, 0x00, 0x28, 0x00},  // one band: its own height
                                 {0x49, 0x31},
                                 {0x44, 0xFF},
                                 {0x4E, 0x04, 0x00},
                                 {0x4E, 0x05, 0x07},
                                 {0x54, 0x03},
                                 {0x73, 0x0B},
                                 {0x53, 0x74, 0x00, 0x73, 0x00, 0x84, 0x00, 0x85, 0x00},
                                 {0x68, 0x02},
                                 {0x79, 0x00},
                                 {0x59, 0x00, 0x00},
                                 {0x58, 0x00, 0x00},
                             }));
    EXPECT_EQ(EndPage(&job.Info()), 0);
    EXPECT_EQ(output.Take(), (Bytes{0x47, 0x00, 0x00, 0xFF}));
}

TEST(FamilyJob, MissingJobMemoryStopsTheStart) {
    struct Case {
        const char* pszName;
        const char* pszSettings;
        AllocFailHook pHook;
    };
    const Case cases[] = {
        {"capture buffer", "RResolution=150x150dpi\nPaperType=A4\nColorOrMono=Color\n",
         [](size_t nSize) { return nSize == kCaptureBufferSize; }},
        {"job block 1", "PaperType=A4\n",
         [](size_t nSize) { return nSize > kCaptureBufferSize; }},
        {"job block 2", "PaperType=A4\n", [](size_t nSize) { return nSize == kJobBlock2Size; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        SettingsJob job(c.pszSettings);
        ASSERT_EQ(job.ReadResult(), 0);
        SetAllocFailHook(c.pHook);
        RedirectedOutput output;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(job.Start(), kStatusNoMemory);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: memory allocation failed !!\n");
        // Nothing is left pointing at memory the job does not have.
        const PrintContext& context = job.Context();
        EXPECT_EQ(context.bmCapture, 0);
        EXPECT_EQ(context.pCaptureStart, nullptr);
        EXPECT_EQ(context.aSwathBuf[0].pStart, nullptr);
        EXPECT_EQ(context.pInkTables, nullptr);
        EXPECT_EQ(context.pLutBuffer, nullptr);
        // The driver still ends the job.
        output.Take();
        job.EndJob();
        EXPECT_EQ(output.Take(), Concat({kReset, Zeros(4096)}));
    }
}

// Reads a printer stream command by command; every mismatch names its offset.
class StreamReader {
public:
    explicit StreamReader(const Bytes& bytes) : m_bytes(bytes) {}

    bool AtEnd() const { return m_nPos == m_bytes.size(); }
    uint8_t Peek() const { return AtEnd() ? uint8_t{0} : m_bytes[m_nPos]; }
    uint8_t Next() {
        if (AtEnd()) {
            throw Error("stream ends early");
        }
        return m_bytes[m_nPos++];
    }
    uint16_t Le16() {
        const uint16_t wLow = Next();
        return static_cast<uint16_t>(wLow | (Next() << 8));
    }
    void Expect(const Bytes& bytes, const char* pszWhat) {
        for (uint8_t byte : bytes) {
            if (Next() != byte) {
                throw Error(pszWhat);
            }
        }
    }
    // One argument byte from the allowed set.
    uint8_t Arg(std::initializer_list<uint8_t> allowed) {
        const uint8_t nArg = Next();
        if (std::find(allowed.begin(), allowed.end(), nArg) == allowed.end()) {
            throw Error("argument out of range");
        }
        return nArg;
    }
    // The command letter and one argument byte from the allowed set.
    uint8_t Command(uint8_t nLetter, std::initializer_list<uint8_t> allowed) {
        Expect({nLetter}, "command letter");
        return Arg(allowed);
    }
    std::runtime_error Error(const std::string& what) const {
        return std::runtime_error(what + " at offset " + std::to_string(m_nPos));
    }

private:
    const Bytes& m_bytes;
    size_t m_nPos = 0;
};

struct DecodedHeader {
    uint16_t wWidth = 0;  // 'p' of the JPEG form
    uint16_t wHeight = 0;
};

// The commands both page forms share, from 'D' to 'N' media.
void ReadDirectionAndMedia(StreamReader& reader) {
    reader.Command(0x44, {0x00, 0xFF});
    reader.Expect({0x4E}, "N");
    reader.Command(0x04, {0, 1, 2, 3});
    reader.Expect({0x4E}, "N");
    reader.Command(0x05, {0x00, 0x01, 0x02, 0x04, 0x05, 0x07, 0x08, 0x0C});
}

// 'T', 's' (a listed size), 'S' with its four margins.
void ReadFeedPaperAndMargins(StreamReader& reader) {
    reader.Command(0x54, {1, 2, 3});
    reader.Expect({0x73}, "s");
    if (reader.Next() == 0xFF) {
        throw reader.Error("paper size without a code");
    }
    reader.Expect({0x53}, "S");
    for (int i = 0; i < 4; ++i) {
        reader.Le16();
    }
}

void ReadTrailer(StreamReader& reader) {
    reader.Command(0x79, {0x00});
    reader.Expect({0x59, 0x00, 0x00, 0x58, 0x00, 0x00}, "Y and X");
}

DecodedHeader ReadPageHeader(StreamReader& reader, bool bJpeg) {
    DecodedHeader header;
    reader.Expect(bJpeg ? kJpegLanguage : kRasterLanguage, "language");
    reader.Command(0x52, {0x02, 0x03, 0x11});
    reader.Arg({0x00, 0x01, 0x02, 0x03, 0x04, 0x06});
    if (bJpeg) {
        const uint8_t nClass = reader.Command(0x71, {0x00, 0x01, 0x02});
        reader.Expect({nClass}, "q");
        reader.Expect({0x70}, "p");
        header.wWidth = reader.Le16();
        header.wHeight = reader.Le16();
        reader.Command(0x49, {0x30, 0x31});
    } else {
        reader.Command(0x49, {0x00, 0x10, 0x30, 0x31});
        reader.Expect({0x4D, 0x08}, "M");
    }
    ReadDirectionAndMedia(reader);
    if (!bJpeg) {
        reader.Command(0x50, {0x80});
        reader.Arg({0x00, 0x01});
        reader.Arg({0x5D});
    }
    ReadFeedPaperAndMargins(reader);
    if (bJpeg) {
        reader.Command(0x68, {0, 1, 2, 3, 4, 5, 6, 7});
    }
    ReadTrailer(reader);
    if (!bJpeg) {
        reader.Expect(Zeros(768), "zero blocks");
    }
    return header;
}

// A JPEG page: data commands up to the page end. The number of data
// commands.
int32_t ReadJpegBody(StreamReader& reader) {
    for (int32_t nCommands = 0;; ++nCommands) {
        reader.Expect({0x47}, "G");
        const uint16_t wCount = reader.Le16();
        const uint8_t nLast = reader.Next();
        if (wCount == 0 && nLast == 0xFF) {
            return nCommands;
        }
        if (nLast != 0x00) {
            throw reader.Error("G header");
        }
        for (uint16_t i = 0; i < wCount; ++i) {
            reader.Next();
        }
    }
}

// Every resolution, media and paper the registry offers, colour and mono and
// each JPEG preference in turn: a two-page job decodes command by command and
// ends cleanly.
// The body of a white raster page up to its form feed: paper feeds and dot
// mode commands only, and, under capture, the 't' of the held tail and the
// held form feed. At least one feed.
void ReadWhiteRasterBody(StreamReader& reader, bool bCapture) {
    int32_t nFeeds = 0;
    for (;;) {
        const uint8_t nByte = reader.Next();
        if (nByte == 0x46) {
            reader.Le16();
            ++nFeeds;
        } else if (nByte == 0x49) {
            reader.Next();
        } else if (nByte == 0x74 && bCapture) {
        } else if (nByte == 0x0C) {
            if (bCapture && reader.Peek() == 0x00) {
                reader.Next();
            }
            break;
        } else {
            throw reader.Error("not a feed in a white page");
        }
    }
    if (nFeeds == 0) {
        throw reader.Error("white page without a feed");
    }
}

TEST(FamilyJob, EverySettingsCombinationFramesItsPages) {
    RcInfo* pRcInfo = GetRcInfo();
    ResetRcInfo(pRcInfo);
    const RcParam& media = pRcInfo->pParam[kRowMedia];
    const RcParam& resolution = pRcInfo->pParam[kRowResolution];
    const RcParam& paper = pRcInfo->pParam[kRowPaperType];
    const RcParam& jpeg = pRcInfo->pParam[kRowJpegPrinting];
    std::string paperInf;
    for (int16_t i = 0; i < paper.nChoiceCount; ++i) {
        paperInf += std::string(paper.apszChoices[i]) + ":test\t64\t40\n";
    }
    std::vector<std::string> settingsTexts;
    for (int16_t r = 0; r < resolution.nChoiceCount; ++r) {
        for (int16_t m = 0; m < media.nChoiceCount; ++m) {
            for (int16_t p = 0; p < paper.nChoiceCount; ++p) {
                const size_t nIndex = settingsTexts.size();
                settingsTexts.push_back(std::string("RResolution=") + resolution.apszChoices[r] +
                                        "\nMedia=" + media.apszChoices[m] +
                                        "\nPaperType=" + paper.apszChoices[p] +
                                        "\nColorOrMono=" + (nIndex % 2 == 0 ? "Color" : "Mono") +
                                        "\nJpegPrinting=" + jpeg.apszChoices[nIndex % 3] + "\n");
            }
        }
    }
    int32_t nJpegJobs = 0;
    int32_t nCaptureJobs = 0;
    for (const std::string& settings : settingsTexts) {
        SCOPED_TRACE(settings);
        SettingsJob job(settings, paperInf);
        ASSERT_EQ(job.ReadResult(), 0);
        RedirectedOutput output;
        job.RunPage(1);
        const bool bJpeg = job.Context().bJpegMode == 1;
        const bool bCapture = job.Context().bmCapture != 0;
        const int32_t nWidth = job.Info().nPageWidth;
        const int32_t nHeight = job.Info().nBandLines;
        job.RunPage(2);
        job.EndJob();
        nJpegJobs += bJpeg ? 1 : 0;
        nCaptureJobs += bCapture ? 1 : 0;

        const Bytes stream = output.Take();
        StreamReader reader(stream);
        try {
            reader.Expect(Zeros(4096), "job start zero blocks");
            reader.Expect(bJpeg ? kJpegLanguage : kRasterLanguage, "job language");
            reader.Expect(kReset, "reset");
            for (int nPage = 1; nPage <= 2; ++nPage) {
                if (nPage > 1 && bCapture && reader.Peek() == 0x74) {
                    reader.Next();  // an empty held tail
                }
                const DecodedHeader header = ReadPageHeader(reader, bJpeg);
                if (bJpeg) {
                    EXPECT_EQ(header.wWidth, nWidth);
                    EXPECT_EQ(header.wHeight, nHeight);
                    EXPECT_GT(ReadJpegBody(reader), 0);
                } else {
                    ReadWhiteRasterBody(reader, bCapture);
                }
            }
            reader.Expect(Concat({kReset, Zeros(4096)}), "job end");
            if (!reader.AtEnd()) {
                throw reader.Error("bytes after the job end");
            }
        } catch (const std::runtime_error& error) {
            ADD_FAILURE() << error.what();
        }
    }
    // The table reaches both forms and the capture mode.
    EXPECT_GT(nJpegJobs, 0);
    EXPECT_GT(nCaptureJobs, 0);
}

// ---- Capture ----

TEST(FamilyCapture, ArmedOnlyForRasterJobsAt150OnA4OrLetter) {
    struct Case {
        uint16_t wModeCode;
        int16_t nPaperSize;
        uint8_t bJpegMode;
        uint8_t bmCapture;
    };
    const Case cases[] = {
        {0x0107, 9, 0, 0x05},   // colour A4
        {0x1106, 1, 0, 0x05},   // mono Letter
        {0x5107, 9, 0, 0x05},
        {0x0107, 5, 0, 0x00},   // Legal
        {0x2205, 9, 0, 0x00},   // 300 x 300
        {0x0300, 1, 0, 0x00},
        {0x0107, 9, 1, 0x00},   // sent as JPEG
    };
    for (const Case& c : cases) {
        PrintContext context{};
        context.wModeCode = c.wModeCode;
        context.nPaperSize = c.nPaperSize;
        context.bJpegMode = c.bJpegMode;
        context.nCaptureLimit = 99;
        InitCaptureState(&context);
        EXPECT_EQ(context.bmCapture, c.bmCapture) << std::hex << c.wModeCode << " " << c.nPaperSize;
        EXPECT_EQ(context.nCaptureLimit, 0u);
        ASSERT_EQ(AllocCaptureBuffer(&context), 0);
        EXPECT_EQ(context.pCaptureStart != nullptr, c.bmCapture != 0);
        EXPECT_EQ(context.pCaptureWrite, context.pCaptureStart);
        FreeCaptureBuffer();
        FreeCaptureBuffer();
    }
}

TEST(FamilyCapture, HeldTailsReachTheStreamAtTheNextPageAndAtTheEnd) {
    // 150-dpi A4 from settings text; the band emitter's part (switching to
    // capture once the page passes its limit) is played by the test.
    SettingsJob job("RResolution=150x150dpi\nPaperType=A4\nColorOrMono=Color\n");
    ASSERT_EQ(job.ReadResult(), 0);
    PrintContext& context = job.Context();
    BandInfo& info = job.Info();
    RedirectedOutput output;
    const auto send = [&](const Bytes& bytes) {
        SendBytes(&context, bytes.data(), static_cast<int32_t>(bytes.size()));
    };
    const auto header = [&] {
        PrintContext copy = context;
        RedirectedOutput headerOutput;
        SendPageHeader(&copy);
        return headerOutput.Take();
    };

    ASSERT_EQ(job.Start(), 0);
    ASSERT_EQ(context.bmCapture, 0x05);
    const Bytes jobStart = output.Take();
    const Bytes pageHeader = header();

    // Page 1: the first page only clears its bit; its tail is held.
    ASSERT_EQ(StartPage(nullptr, &info, 1), 0);
    EXPECT_EQ(context.bmCapture, 0x01);
    send({0x46, 0x01, 0x00});
    context.bmCapture |= kCapturing;
    send({0x46, 0x02, 0x00});
    ASSERT_EQ(EndPage(&info), 0);
    EXPECT_EQ(output.Take(), Concat({pageHeader, {0x46, 0x01, 0x00}}));

    // Page 2 never reaches its limit: its form feed goes straight out.
    ASSERT_EQ(StartPage(nullptr, &info, 2), 0);
    ASSERT_EQ(EndPage(&info), 0);
    EXPECT_EQ(output.Take(), Concat({{0x74, 0x46, 0x02, 0x00, 0x0C, 0x00}, pageHeader, {0x0C}}));

    // Page 3: 't' with nothing after it, then a held tail released at the
    // end of the job without a 't'.
    ASSERT_EQ(StartPage(nullptr, &info, 3), 0);
    context.bmCapture |= kCapturing;
    send({0x46, 0x03, 0x00});
    ASSERT_EQ(EndPage(&info), 0);
    EndJobOutput(&context);
    EXPECT_EQ(context.bmCapture, 0);
    EXPECT_EQ(output.Take(), Concat({{0x74}, pageHeader, {0x46, 0x03, 0x00, 0x0C, 0x00}, kReset,
                                     Zeros(4096)}));
    EXPECT_EQ(jobStart, Concat({Zeros(4096), kRasterLanguage, kReset}));
}

TEST(FamilyPage, EndAndAbortForms) {
    PrintContext context{};
    BandInfo info{};
    info.pContext = &context;
    RedirectedOutput output;
    EXPECT_EQ(EndPage(&info), 0);
    EXPECT_EQ(output.Take(), (Bytes{0x0C}));
    context.bJpegMode = 1;
    EXPECT_EQ(EndPage(&info), 0);
    EXPECT_EQ(output.Take(), (Bytes{0x47, 0x00, 0x00, 0xFF}));

    EXPECT_EQ(AbortPage(), 0);
    EXPECT_EQ(output.Take(), (Bytes{0x0C}));
}

TEST(FamilyPage, FormFeedThatCannotBeWrittenFails) {
    std::FILE* pReadOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(pReadOnly, nullptr);
    SetOutputStream(pReadOnly);
    PrintContext context{};
    BandInfo info{};
    info.pContext = &context;
    EXPECT_EQ(EndPage(&info), 1);
    EXPECT_EQ(AbortPage(), 1);
    SetOutputStream(nullptr);
    std::fclose(pReadOnly);
    std::signal(SIGTERM, SIG_DFL);
}

// ---- Memory ----

TEST(FamilyMemory, JobBlockSizes) {
    struct Case {
        uint16_t wModeCode;
        uint8_t nPrintControl;
        int16_t nBaseDpi;
        int16_t nSwathBuffers;
        size_t nSwathSize;
        int32_t nDotWidth;
    };
    // A printable width of 4,892 600-dpi dots.
    const Case cases[] = {
        {0x0300, 0x00, 600, 4, 586815, 4892},
        {0x0107, 0x00, 150, 1, 586815, 4892},   // 1,223 x 4
        {0x1106, 0x00, 150, 1, 586815, 3669},   // 1,223 x 3
        {0x2205, 0x00, 300, 2, 586815, 4892},   // 2,446 x 2
        {0x0508, 0x00, 600, 8, 586815, 4892},
        {0x0510, 0x04, 600, 16, 1173535, 9784},
        {0x0700, 0x00, 600, 40, 1173535, 9784},
    };
    // The page's width in pixels at the mode's base resolution.
    for (const Case& c : cases) {
        PrintContext context{};
        context.wModeCode = c.wModeCode;
        context.nPrintControl = c.nPrintControl;
        context.nBaseDpi = c.nBaseDpi;
        context.nPrintableWidth = 4892;
        const JobMemoryLayout layout = ComputeJobMemoryLayout(&context, 4892 * c.nBaseDpi / 600);
        SCOPED_TRACE(::testing::Message() << std::hex << c.wModeCode);
        EXPECT_EQ(layout.nSwathBuffers, c.nSwathBuffers);
        EXPECT_EQ(layout.nSwathSize, c.nSwathSize);
        EXPECT_EQ(layout.nDotWidth, c.nDotWidth);
        EXPECT_EQ(layout.nErrorLineSize, (2 * c.nDotWidth + 48) * 3);
    }
    PrintContext context{};
    context.wModeCode = 0x300;
    context.nBaseDpi = 600;
    context.nPrintableWidth = 4892;
    const JobMemoryLayout layout = ComputeJobMemoryLayout(&context, 4892);
    EXPECT_EQ(layout.nErrorLineSize, 29496);
    EXPECT_EQ(layout.nBlock1Size,
              4u * 586815u + 117984u + kAdjustTablesSize + kHalftoneStateSize + kInkTablesSize);
    EXPECT_GE(kHalftoneStateSize, sizeof(HalftoneState));
}

// Rows wider than the usual swath size allows, yet within the plane rows:
// every swath gets room for its rows at their longest compressed form.
TEST(FamilyMemory, WidePagesGetSwathsOfTheirWorstCase) {
    PrintContext context{};
    context.wModeCode = 0x2300;
    context.nHalftoneKind = 2;
    context.nBaseDpi = 600;
    context.nPrintableWidth = 6000;
    // Rows of 1,500 bytes: 93 rows of four blocks of 3 + 1,500 + 215 bytes
    // and the always empty slot.
    EXPECT_EQ(ComputeJobMemoryLayout(&context, 6000).nSwathSize, 93u * (4u * 1718u + 1u));
    EXPECT_EQ(ComputeJobMemoryLayout(&context, 4892).nSwathSize, 586815u);
}

TEST(FamilyMemory, JobBlocksAreCarvedInOrderWithoutOverlap) {
    PrintContext context{};
    context.wModeCode = 0x2205;
    context.nBaseDpi = 300;
    context.nPrintableWidth = 4891;  // odd sizes everywhere
    BandInfo info{};
    info.pContext = &context;
    ASSERT_EQ(AllocJobMemory(&info), 0);
    const JobMemoryLayout layout = ComputeJobMemoryLayout(&context, info.nPageWidth);
    const auto nLine = static_cast<size_t>(layout.nErrorLineSize);
    uint8_t* const pBase = context.aSwathBuf[0].pStart;
    ASSERT_NE(pBase, nullptr);
    for (int i = 0; i < kSwathBufferRecords; ++i) {
        const SwathBuffer& buffer = context.aSwathBuf[i];
        EXPECT_EQ(buffer.pStart, i < 2 ? pBase + static_cast<size_t>(i) * layout.nSwathSize : nullptr);
        EXPECT_EQ(buffer.pWrite, buffer.pStart);
    }
    // Each region after the previous one; the typed tables aligned.
    struct Region {
        uint8_t* pStart;
        size_t nSize;
    };
    const Region regions[] = {
        {pBase, 2 * layout.nSwathSize},
        {context.pAdjustTables, kAdjustTablesSize},
        {reinterpret_cast<uint8_t*>(context.pHalftoneState), kHalftoneStateSize},
        {context.pErrorLineC, nLine},
        {context.pErrorLineM, nLine},
        {context.pErrorLineY, nLine},
        {context.pErrorLineK, nLine},
        {context.pInkTables, kInkTablesSize},
        {context.pLutBuffer, kJobBlock2Size},
    };
    for (size_t i = 1; i < std::size(regions); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(regions[i].pStart) % 16, 0u) << i;
        if (i + 1 < std::size(regions)) {
            EXPECT_GE(regions[i].pStart, regions[i - 1].pStart + regions[i - 1].nSize) << i;
        }
    }
    // The halftone state and the error lines start cleared; every region is
    // writable to its end (the sanitizer build checks the bounds).
    for (size_t i = 2; i <= 6; ++i) {
        const Region& region = regions[i];
        EXPECT_TRUE(std::all_of(region.pStart, region.pStart + region.nSize, [](uint8_t b) { return b == 0; }))
            << i;
    }
    for (const Region& region : regions) {
        std::memset(region.pStart, 0xA5, region.nSize);
    }
    FreeJobMemory();
    FreeJobMemory();
}

TEST(FamilyMemory, BandWorkAndItsFailure) {
    PrintContext context{};
    RasterBand band{};
    BandInfo info{};
    info.pContext = &context;
    info.pBand = &band;
    uint8_t data[3] = {};
    ASSERT_EQ(AllocBandWork(&info, data), 1);
    EXPECT_EQ(info.pBandData, data);
    EXPECT_EQ(context.pBandWork1, context.pBandWork0 + kBandWorkAreaSize);
    EXPECT_EQ(context.pPlaneBuffer, context.pBandWork0 + 2 * kBandWorkAreaSize);
    std::memset(context.pBandWork0, 0x5A, kBandWorkSize);
    FreeBandWork();
    FreeBandWork();

    SetAllocFailHook([](size_t nSize) { return nSize == kBandWorkSize; });
    RedirectedOutput output;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SendBand(nullptr, &info), kStatusNoMemory);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DEBUG:   MSendBandData_INK() InitGrayMemory\n");
    EXPECT_TRUE(output.Take().empty());
    SetAllocFailHook(nullptr);
}

TEST(FamilyBand, RasterBandStoresItsInkEdgesAndPrintsItsSwaths) {
    // A white 64 x 40 page at 150 dpi with ink in columns 2 and 5 of line 1.
    SettingsJob job("Media=Plain\nRResolution=150x150dpi\nPaperType=A6\n");
    ASSERT_EQ(job.ReadResult(), 0);
    RedirectedOutput output;
    const size_t nLineBytes = static_cast<size_t>(job.Job().nBytesPerLine);
    std::vector<uint8_t> raster(nLineBytes * static_cast<size_t>(job.Job().nPageHeight), 0xFF);
    ASSERT_GT(raster.size(), nLineBytes * 2);
    raster[nLineBytes + 2 * 3] = 0x00;
    raster[nLineBytes + 5 * 3 + 1] = 0x10;
    job.RunPage(1, raster);
    EXPECT_EQ(job.Context().nInkStart, 2);
    EXPECT_EQ(job.Context().nInkEnd, 6);
    const Bytes stream = output.Take();
    const Bytes swathStart{0x69, 0x76, 0x54, 0x32, 0x01};
    EXPECT_NE(std::search(stream.begin(), stream.end(), swathStart.begin(), swathStart.end()), stream.end());
    job.EndJob();
}

}  // namespace
}  // namespace ztk
