/*
 * Checks code derivation, block coding and bit output against bit strings written out by hand. The
 * fixture makes a real encoder, and the tests set its block, predictors and write position
 * directly, so CodeBlock and WriteBits run without the scan around them. Encoder state carries
 * over between calls: a coded block changes its component's DC predictor and can leave bits
 * pending, so a test that codes several blocks must reset whatever the next expectation does not
 * count on.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jpeg/jpeg_state.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg/jpeg_test_support.h"

namespace ztk {
namespace {

using testing::BitString;
using testing::Bytes;

// The low aLength bits of the code, highest first, so leading zeros survive: code 2 of length 3
// gives "010". An absent symbol has length 0 and gives an empty string.
std::string CodeOf(const JpegHuffTable& table, uint8_t nSymbol) {
    std::string bits;
    for (int32_t b = table.aLength[nSymbol] - 1; b >= 0; --b) {
        bits.push_back(((table.aCode[nSymbol] >> b) & 1) != 0 ? '1' : '0');
    }
    return bits;
}

TEST(JpegHuffman, DerivesTheCodesOfTheBuiltInTables) {
    JpegHuffTable dcLuma{}, dcChroma{}, acLuma{}, acChroma{};
    DeriveHuffmanCodes(kJpegDcLumaCounts, kJpegDcLumaValues, dcLuma);
    DeriveHuffmanCodes(kJpegDcChromaCounts, kJpegDcChromaValues, dcChroma);
    DeriveHuffmanCodes(kJpegAcLumaCounts, kJpegAcLumaValues, acLuma);
    DeriveHuffmanCodes(kJpegAcChromaCounts, kJpegAcChromaValues, acChroma);
    struct Case {
        const JpegHuffTable* pTable;
        uint8_t nSymbol;
        const char* pszCode;
    };
    // Codes count up within a length and double when the length grows: in dcLuma symbol 0 takes
    // 00, the next code 1 becomes 2 at length 3, hence 010 for symbol 1.
    const Case aCases[] = {
        {&dcLuma, 0, "00"},
        {&dcLuma, 1, "010"},
        {&dcLuma, 6, "1110"},
        {&dcLuma, 11, "111111110"},
        {&dcLuma, 12, ""},  // not in the table
        {&dcChroma, 0, "00"},
        {&dcChroma, 3, "110"},
        {&dcChroma, 11, "11111111110"},
        {&acLuma, 0x00, "1010"},  // EOB
        {&acLuma, 0x01, "00"},
        {&acLuma, 0x11, "1100"},
        {&acLuma, 0xF0, "11111111001"},  // ZRL
        {&acLuma, 0xE1, "1111111111101011"},
        {&acLuma, 0xFA, "1111111111111110"},
        {&acChroma, 0x00, "00"},
        {&acChroma, 0xF0, "1111111010"},
        {&acChroma, 0xFA, "1111111111111110"},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(CodeOf(*c.pTable, c.nSymbol), c.pszCode) << "symbol " << int(c.nSymbol);
    }
}

// Codes blocks with the encoder's own tables and predictors.
class JpegCoding : public ::testing::Test {
protected:
    void SetUp() override {
        params = testing::PhotoParams(16, 16);
        pEncoder = CreateJpegEncoder(&params);
        ASSERT_NE(pEncoder, nullptr);
    }
    void TearDown() override { FreeJpegEncoder(pEncoder); }

    // The bits of one coded block (zigzag positions and values), stuffed
    // zero bytes left out, including the bits still pending.
    std::string Code(uint8_t nComponent, const std::vector<std::pair<size_t, int16_t>>& aValues) {
        // Selects the tables as well as the predictor CodeBlock uses. The predictor and the
        // pending bits are left as the caller set them.
        pEncoder->nComponent = nComponent;
        pEncoder->aBlock.fill(0);
        for (const auto& [nIndex, nValue] : aValues) {
            pEncoder->aBlock[nIndex] = nValue;
        }
        const int32_t nLength = CodeBlock(*pEncoder, aOut.data());
        EXPECT_LE(nLength, kJpegMaxCodedBlock);
        Bytes unstuffed;
        for (int32_t i = 0; i < nLength; ++i) {
            unstuffed.push_back(aOut[static_cast<size_t>(i)]);
            if (aOut[static_cast<size_t>(i)] == 0xFF) {
                // Steps over the stuffed byte while checking it, so it never reaches the bit
                // string.
                EXPECT_EQ(aOut[static_cast<size_t>(++i)], 0x00);
            }
        }
        std::string bits = BitString(unstuffed.data(), unstuffed.size());
        // Pending bits sit at the top of nBitAcc, so the first 8 - nBitsFree characters are the
        // valid ones; none when nBitsFree is 8.
        const std::string pending = BitString(&pEncoder->nBitAcc, 1);
        return bits + pending.substr(0, static_cast<size_t>(8 - pEncoder->nBitsFree));
    }

    JpegParams params;
    JpegEncoder* pEncoder = nullptr;
    std::array<uint8_t, 512> aOut{};
};

TEST_F(JpegCoding, CodesDcDifferencesAndAcRuns) {
    const std::string zrl = "11111111001";
    struct Case {
        const char* pszName;
        uint8_t nComponent;
        int16_t nPredictor;
        std::vector<std::pair<size_t, int16_t>> aValues;
        std::string bits;
    };
    // The run counts zeros since the last coded position, starting from DC. A value at 17 has run
    // 16, one ZRL and then symbol 0x01; at 63 the run of 62 is three ZRLs and 14 left, symbol
    // 0xE1. Negative values send the low bits of v - 1: -3 gives -4, whose low two bits are 00.
    const Case aCases[] = {
        {"all zero, DC as predicted", 0, 0, {}, "00" "1010"},
        {"DC difference +1", 0, 4, {{0, 5}}, "010" "1" "1010"},
        {"DC difference -1", 0, 5, {{0, 4}}, "010" "0" "1010"},
        {"negative AC", 0, 0, {{1, -3}}, "00" "01" "00" "1010"},
        {"16 zeros then 1", 0, 0, {{17, 1}}, "00" + zrl + "00" "1" "1010"},
        {"17 zeros then 1", 0, 0, {{18, 1}}, "00" + zrl + "1100" "1" "1010"},
        {"last coefficient set: no EOB", 0, 0, {{63, 1}}, "00" + zrl + zrl + zrl + "1111111111101011" "1"},
        {"chroma tables", 1, 0, {{0, 5}}, "110" "101" "00"},
    };
    for (const Case& c : aCases) {
        pEncoder->aDcPred[c.nComponent] = c.nPredictor;
        EXPECT_EQ(Code(c.nComponent, c.aValues), c.bits) << c.pszName;
        // Most cases end inside a byte; without this reset the leftover bits would lead the next
        // case's string.
        pEncoder->nBitAcc = 0;
        pEncoder->nBitsFree = 8;
    }
}

TEST_F(JpegCoding, EachComponentKeepsItsOwnPredictor) {
    pEncoder->aDcPred.fill(0);
    EXPECT_EQ(Code(0, {{0, 3}}), "011" "11" "1010");
    // Enough to drop the pending bits: the accumulator is shifted right by nBitsFree when loaded,
    // and a shift of 8 leaves nothing of it.
    pEncoder->nBitsFree = 8;
    EXPECT_EQ(Code(1, {{0, 3}}), "10" "11" "00");  // not from the luminance's 3
    pEncoder->nBitsFree = 8;
    EXPECT_EQ(Code(0, {{0, 3}}), "00" "1010");
    EXPECT_EQ(pEncoder->aDcPred[0], 3);
    EXPECT_EQ(pEncoder->aDcPred[1], 3);
}

TEST_F(JpegCoding, StuffsAZeroAfterEveryCodedFf) {
    // DC category 11 with all extra bits set: 111111110 11111111111 1010.
    pEncoder->aBlock.fill(0);
    pEncoder->aBlock[0] = 2047;
    pEncoder->aDcPred[0] = 0;
    const int32_t nLength = CodeBlock(*pEncoder, aOut.data());
    // The 24 bits make the bytes FF 7F FA, and the zero goes in after the first.
    EXPECT_EQ(Bytes(aOut.begin(), aOut.begin() + nLength), (Bytes{0xFF, 0x00, 0x7F, 0xFA}));
    EXPECT_EQ(pEncoder->nBitsFree, 8);
}

TEST_F(JpegCoding, WritesBitsAcrossBytesAndFlushesWithOnes) {
    uint8_t* const pStart = aOut.data();
    pEncoder->pWrite = pStart;
    pEncoder->nFree = 100;
    WriteBits(*pEncoder, 3, 0b101);
    EXPECT_EQ(pEncoder->pWrite, pStart);
    EXPECT_EQ(PendingFlushBytes(*pEncoder), 1);
    FlushBits(*pEncoder);
    WriteBits(*pEncoder, 12, 0xFFFFFF);  // only the low 12 bits count
    // Four 1-bits are pending, and filling with ones makes 0xFF, which needs its stuffed zero too.
    EXPECT_EQ(PendingFlushBytes(*pEncoder), 2);
    FlushBits(*pEncoder);
    FlushBits(*pEncoder);  // nothing pending: writes nothing
    // 101 filled with ones is BF; twelve ones give FF 00 and leave four bits, which the flush
    // turns into the second FF 00. Stuffed bytes count against nFree, so 100 falls by five.
    EXPECT_EQ(Bytes(pStart, pEncoder->pWrite), (Bytes{0xBF, 0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(pEncoder->nFree, 95);
    EXPECT_EQ(pEncoder->nBitsFree, 8);
}

}  // namespace
}  // namespace ztk
