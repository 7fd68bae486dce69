#include "band/line_data.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ztk {
namespace {

using Bytes = std::vector<uint8_t>;

// Into a buffer of exactly the bound, so that a write past it is caught.
Bytes Compress(const Bytes& row) {
    Bytes out(CompressedBound(row.size()), 0xEE);
    // CompressRow may copy eight bytes where fewer are literals, so leftovers can lie behind the
    // returned length; the resize cuts them off.
    out.resize(CompressRow(row.data(), row.size(), out.data()));
    return out;
}

// The groups as the rules state them, a byte at a time.
Bytes CompressByRule(const Bytes& row) {
    Bytes out;
    for (size_t i = 0; i < row.size();) {
        size_t z = 0;
        while (i < row.size() && row[i] == 0 && z < 31) {
            ++z;
            ++i;
        }
        size_t m = 0;
        const size_t nLiterals = i;
        // A full run of 31 zeros closes its group without literals, even when ink follows: 31
        // zeros and then 05 become 1F, 20 05. The test on z keeps that rule.
        while (z < 31 && i < row.size() && row[i] != 0 && m < 7) {
            ++m;
            ++i;
        }
        out.push_back(static_cast<uint8_t>(m << 5 | z));
        out.insert(out.end(), row.begin() + static_cast<long>(nLiterals), row.begin() + static_cast<long>(i));
    }
    return out;
}

// Reads the groups back: z zero bytes, then m literals.
Bytes Expand(const Bytes& data) {
    Bytes row;
    for (size_t i = 0; i < data.size();) {
        // Control byte 0x22, for example, means two zeros (0x22 & 0x1F) followed by one literal
        // (0x22 >> 5).
        const uint8_t control = data[i++];
        row.insert(row.end(), control & 0x1F, 0x00);
        const size_t m = control >> 5;
        EXPECT_LE(i + m, data.size());
        row.insert(row.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + m));
        i += m;
    }
    return row;
}

TEST(LineData, CompressMirrorAndMaskExamples) {
    enum class Op { kCompress, kMirror1, kMirror2, kMask6000OneBitPhase2 };
    struct Case {
        Op op;
        Bytes in;
        Bytes out;
    };
    // Forty zeros split into 31 and 9, hence 1F 09, and nine literals into 7 and 2, hence control
    // bytes E0 and 40. Mirroring also reverses the byte order: C0 01 becomes 80 03. With two bits
    // per dot the order inside a pair is kept, so 1B (00 01 10 11) turns into E4 (11 10 01 00).
    const Case cases[] = {
        {Op::kCompress, {0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}, {0x22, 0x05, 0x04}},
        {Op::kCompress, Bytes(40, 0x00), {0x1F, 0x09}},
        {Op::kCompress, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0xE0, 1, 2, 3, 4, 5, 6, 7, 0x40, 8, 9}},
        {Op::kCompress, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x10}, {0x43, 0xFF, 0xFF, 0x21, 0x10}},
        {Op::kCompress, Bytes(8, 0xAA), {0xE0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x20, 0xAA}},
        {Op::kCompress, {0x00}, {0x01}},
        {Op::kCompress, {0x7F}, {0x20, 0x7F}},
        {Op::kCompress, Bytes(31, 0x00), {0x1F}},
        {Op::kMirror1, {0xC0, 0x01}, {0x80, 0x03}},
        {Op::kMirror2, {0x40, 0x00}, {0x00, 0x01}},
        {Op::kMirror2, {0x1B}, {0xE4}},
        {Op::kMask6000OneBitPhase2, Bytes(6, 0xFF), {0x08, 0x42, 0x10, 0x84, 0x21, 0x08}},
    };
    for (const Case& c : cases) {
        Bytes out(c.in.size());
        switch (c.op) {
            case Op::kCompress: out = Compress(c.in); break;
            case Op::kMirror1: MirrorRow(c.in.data(), c.in.size(), false, out.data()); break;
            case Op::kMirror2: MirrorRow(c.in.data(), c.in.size(), true, out.data()); break;
            case Op::kMask6000OneBitPhase2: MaskRow6000(c.in.data(), c.in.size(), false, 2, out.data()); break;
        }
        EXPECT_EQ(out, c.out) << "case " << (&c - cases);
    }
}

TEST(LineData, MirrorTablesAreInvolutions) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(kMirrorBits[kMirrorBits[b]], b);
        EXPECT_EQ(kMirrorBitPairs[kMirrorBitPairs[b]], b);
        // A table that changed nothing would pass the double lookup above, so the position of each
        // bit is checked as well.
        for (int bit = 0; bit < 8; ++bit) {
            EXPECT_EQ((kMirrorBits[b] >> (7 - bit)) & 1, (b >> bit) & 1);
        }
        for (int pair = 0; pair < 4; ++pair) {
            EXPECT_EQ((kMirrorBitPairs[b] >> (6 - 2 * pair)) & 3, (b >> (2 * pair)) & 3);
        }
    }
}

// Every repetition of a plane line gets its own dots: together the masks of
// a set send each dot exactly once, whatever the phase they start from.
TEST(LineData, MaskSetsSendEveryDotOnce) {
    const Bytes row(10, 0xFF);
    for (bool bTwoBits : {false, true}) {
        // Each start is even, so it and its successor share the same value of phase >> 5 and
        // select different masks. Phases 31 and 32 would both select mask 1.
        for (uint8_t nMaskPhase : {uint8_t{0}, uint8_t{30}, uint8_t{32}, uint8_t{62}}) {
            Bytes first(row.size()), second(row.size());
            MaskRow2400(row.data(), row.size(), bTwoBits, nMaskPhase, first.data());
            MaskRow2400(row.data(), row.size(), bTwoBits, static_cast<uint8_t>(nMaskPhase + 1), second.data());
            for (size_t j = 0; j < row.size(); ++j) {
                EXPECT_EQ(first[j] | second[j], 0xFF);
                EXPECT_EQ(first[j] & second[j], 0);
            }
        }
        Bytes seen(row.size(), 0);
        // Doubling the phase for two bits per dot visits the masks in the order 0, 2, 4, 1, 3, so
        // five phases still use each one once at every byte.
        for (uint8_t nPhase = 0; nPhase < 5; ++nPhase) {
            Bytes out(row.size());
            MaskRow6000(row.data(), row.size(), bTwoBits, nPhase, out.data());
            for (size_t j = 0; j < row.size(); ++j) {
                // The overlap has to be tested before this phase's dots are added to seen, or they
                // would collide with themselves.
                EXPECT_EQ(seen[j] & out[j], 0);
                seen[j] = static_cast<uint8_t>(seen[j] | out[j]);
            }
        }
        EXPECT_EQ(seen, row);
    }
    // The checkerboard flips after 16 plane lines (32 writes).
    Bytes a(1), b(1);
    MaskRow2400(row.data(), 1, false, 0, a.data());
    // Phase 32 gives (32 + 1) & 1 = 1, the second mask, where phase 0 gives the first.
    MaskRow2400(row.data(), 1, false, 32, b.data());
    EXPECT_EQ(a[0], 0xAA);
    EXPECT_EQ(b[0], 0x55);
}

// Any row comes back from its compressed form, which never exceeds the bound
// and is grouped exactly as the rules say.
TEST(LineData, CompressionRoundTripsWithinItsBound) {
    std::mt19937 random(7);
    std::vector<Bytes> rows{{}, {0}, {1}, Bytes(3088, 0xFF), Bytes(3088, 0x00)};
    Bytes alternating(3088);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0 : 0x80;
    rows.push_back(alternating);
    // Ink to the row's end, around whole groups and the flag window.
    for (size_t n : {14, 15, 16, 21, 22, 63, 64, 65, 71, 72, 78}) {
        rows.push_back(Bytes(n, 0x11));
    }
    for (int n = 0; n < 400; ++n) {
        Bytes row(random() % (n < 300 ? 300 : 3088) + 1);
        const unsigned density = random() % 5;  // share of zero bytes
        for (uint8_t& b : row) b = random() % 5 < density ? 0 : static_cast<uint8_t>(random() % 255 + 1);
        if (n >= 300) {
            // Runs of zeros and of ink, some longer than a group takes.
            for (size_t i = 0; i < row.size();) {
                const size_t nZeros = random() % 80;
                for (size_t k = 0; k < nZeros && i < row.size(); ++k) row[i++] = 0;
                const size_t nInk = random() % 20;
                for (size_t k = 0; k < nInk && i < row.size(); ++k) row[i++] = static_cast<uint8_t>(random() % 255 + 1);
            }
        }
        rows.push_back(row);
    }
    for (const Bytes& row : rows) {
        const Bytes compressed = Compress(row);
        EXPECT_LE(compressed.size(), CompressedBound(row.size()));
        EXPECT_EQ(Expand(compressed), row);
        EXPECT_EQ(compressed, CompressByRule(row));
        EXPECT_EQ(IsBlankRow(row.data(), row.size()), std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
}  // namespace ztk
