/*
 * Checks that bytes given to the output channel reach the stream complete and in order, whether
 * they go straight through, are held in the capture buffer, or are released early because it
 * cannot grow. The fixture allocates the buffer and redirects the stream, so a test sets the
 * flags, sends bytes and compares what arrived. Tests without the fixture cover a failing stream,
 * whose error state and routine are global and must be put back afterwards, and the arithmetic of
 * the capture limit.
 */
#include "output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "output/test_output.h"
#include "base/memory.h"
#include "output/capture.h"
#include "base/records.h"

namespace ztk {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::RedirectedOutput;
using testing::Zeros;

// A context with the capture buffer made and capture mode on.
class OutputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_context.bmCapture = kCaptureMode;
        ASSERT_EQ(AllocCaptureBuffer(&m_context), 0);
    }
    void TearDown() override {
        // The hook is global too; left set, it would make allocations in later tests fail.
        SetAllocFailHook(nullptr);
        FreeCaptureBuffer();
    }
    void StartCapturing() { m_context.bmCapture = kCaptureMode | kCapturing; }
    int32_t Send(const Bytes& bytes) {
        return SendBytes(&m_context, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    PrintContext m_context{};
    RedirectedOutput m_output;
};

TEST_F(OutputChannelTest, WritesStraightThroughUntilCapturing) {
    EXPECT_EQ(Send({0x1B, 0x40}), 1);
    EXPECT_EQ(m_output.Take(), (Bytes{0x1B, 0x40}));
    // Capture mode alone holds nothing back: SendBytes looks only at kCapturing.
    EXPECT_EQ(m_context.pCaptureWrite, m_context.pCaptureStart);

    StartCapturing();
    EXPECT_EQ(Send({0x46, 0x00, 0x00}), 1);
    EXPECT_TRUE(m_output.Take().empty());
    EXPECT_EQ(m_context.pCaptureWrite - m_context.pCaptureStart, 3);
}

TEST_F(OutputChannelTest, ZeroLengthWritesNothingAndSucceeds) {
    for (uint8_t bmCapture : {uint8_t{0}, static_cast<uint8_t>(kCaptureMode | kCapturing)}) {
        m_context.bmCapture = bmCapture;
        const uint8_t byte = 0x55;
        EXPECT_EQ(SendBytes(&m_context, &byte, 0), 1);
        EXPECT_TRUE(m_output.Take().empty());
        EXPECT_EQ(m_context.pCaptureWrite, m_context.pCaptureStart);
    }
}

TEST_F(OutputChannelTest, ZeroBlockIsAlwaysZeros) {
    // More than the block's 256 bytes of 0xFF go first, so a block sharing storage with earlier
    // output would show up.
    Send(Bytes(300, 0xFF));
    SendZeroBlock(&m_context);
    EXPECT_EQ(m_output.Take(), Concat({Bytes(300, 0xFF), Zeros(256)}));
}

TEST_F(OutputChannelTest, FlushCaptureSendsTailAfterT) {
    StartCapturing();
    Send({0x46, 0x10, 0x00, 0x0C, 0x00});
    FlushCapture(&m_context);
    EXPECT_EQ(m_output.Take(), (Bytes{0x74, 0x46, 0x10, 0x00, 0x0C, 0x00}));
    // The flush clears kCapturing but leaves the mode on, so a later page can be held again.
    EXPECT_EQ(m_context.bmCapture, kCaptureMode);
    EXPECT_EQ(m_context.pCaptureWrite, m_context.pCaptureStart);

    // A page that never reached its limit held nothing: only the 't'.
    FlushCapture(&m_context);
    EXPECT_EQ(m_output.Take(), (Bytes{0x74}));
}

TEST_F(OutputChannelTest, EndOfJobFlushSendsTailWithoutT) {
    StartCapturing();
    Send({0x0C, 0x00});
    // This flag alone suppresses the 't'; the held bytes are sent either way.
    m_context.bmCapture |= kCaptureEndFlush;
    FlushCapture(&m_context);
    EXPECT_EQ(m_output.Take(), (Bytes{0x0C, 0x00}));
}

TEST_F(OutputChannelTest, CaptureBeyondTheBufferKeepsEveryByte) {
    // Two writes that together overrun the initial buffer, with a pattern
    // that shows any byte lost, doubled or reordered.
    Bytes first(kCaptureBufferSize - 10);
    Bytes second(1000);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(i * 7);
    }
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    StartCapturing();
    Send(first);
    Send(second);
    EXPECT_TRUE(m_output.Take().empty());
    FlushCapture(&m_context);
    EXPECT_EQ(m_output.Take(), Concat({{0x74}, first, second}));
}

TEST_F(OutputChannelTest, CaptureThatCannotGrowReleasesTheTailInOrder) {
    // The buffer from SetUp already exists, so the hook refuses only the growth, which asks for
    // twice the initial size.
    SetAllocFailHook([](size_t nSize) { return nSize > kCaptureBufferSize; });
    const Bytes first(kCaptureBufferSize - 1, 0xA5);
    StartCapturing();
    Send(first);
    // One byte is free and three are needed. SendBytes sends the held tail first and then these
    // bytes directly, still returning 1 and adding no 't'.
    EXPECT_EQ(Send({0x01, 0x02, 0x03}), 1);
    EXPECT_EQ(m_output.Take(), Concat({first, {0x01, 0x02, 0x03}}));
    EXPECT_EQ(m_context.bmCapture, kCaptureMode);
    EXPECT_EQ(m_context.pCaptureWrite, m_context.pCaptureStart);
}

// Global because the failure routine is a plain function pointer, and a lambda with captures
// cannot convert to one.
std::vector<int> g_failures;

// A buffered stream shows a failure at a flush or a later write; the first
// one, wherever it shows, stops the stream and is reported once.
TEST(OutputChannel, FirstFailedWriteOrFlushStopsTheStream) {
    // Linux's /dev/full accepts being opened but fails every write with ENOSPC.
    std::FILE* pFull = std::fopen("/dev/full", "w");
    ASSERT_NE(pFull, nullptr);
    SetOutputStream(pFull);
    SetOutputFailureRoutine([](int nError) { g_failures.push_back(nError); });
    PrintContext context{};
    const uint8_t byte = 0x0C;
    EXPECT_EQ(SendBytes(&context, &byte, 1), 1);  // still in the buffer
    EXPECT_EQ(OutputError(), 0);
    EXPECT_EQ(FlushOutput(), 0);
    EXPECT_EQ(OutputError(), ENOSPC);
    // From here the stored error makes each call return 0 before it touches the stream, so the
    // routine is not called a second time.
    EXPECT_EQ(SendBytes(&context, &byte, 1), 0);
    EXPECT_EQ(WriteOutputByte(byte), 0);
    EXPECT_EQ(FlushOutput(), 0);
    EXPECT_EQ(g_failures, std::vector<int>{ENOSPC});

    // Unbuffered, the failure shows at the write itself.
    g_failures.clear();
    std::FILE* pUnbuffered = std::fopen("/dev/full", "w");
    ASSERT_NE(pUnbuffered, nullptr);
    // Must come before any other operation on the stream.
    std::setvbuf(pUnbuffered, nullptr, _IONBF, 0);
    // Also resets the stored error; otherwise the next write would be refused without being tried
    // and the routine would stay silent.
    SetOutputStream(pUnbuffered);
    EXPECT_EQ(WriteOutputByte(byte), 0);
    EXPECT_EQ(g_failures, std::vector<int>{ENOSPC});

    SetOutputFailureRoutine(nullptr);
    // The channel must let go of the stream before it is closed.
    SetOutputStream(nullptr);
    std::fclose(pFull);
    std::fclose(pUnbuffered);
}

TEST(OutputChannel, CaptureLimitIsPrintableHeightLess282Rows) {
    struct Case {
        int32_t nPrintableHeight;
        uint32_t nLimit;
    };
    // Heights are divided by 4, rounding down, and each row beyond 282 adds 24000 / 150 = 160. So
    // 1131 gives 282 rows and 0 through the formula itself, while 1127 gives 281 and takes the
    // branch that avoids unsigned wraparound.
    const Case cases[] = {
        {0, 0},
        {1127, 0},          // 281 rows
        {1131, 0},          // 282 rows
        {1132, 160},        // 283 rows
        {6600, 1650 * 160 - 282 * 160},
    };
    for (const Case& c : cases) {
        PrintContext context{};
        // A nonzero start shows that the zero cases are really written.
        context.nCaptureLimit = 12345;
        context.nPrintableHeight = c.nPrintableHeight;
        ComputeCaptureLimit(&context);
        EXPECT_EQ(context.nCaptureLimit, c.nLimit) << c.nPrintableHeight;
    }
}

}  // namespace
}  // namespace ztk
