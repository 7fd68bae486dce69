// The filter's colour table reader on files written by the colortable
// library: blocks found by tag, the refusals that fall back to the built-in
// set, and hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "color/builtin_tables.h"
#include "color/color_tables.h"
#include "color/color_test_support.h"
#include "colortable_file.h"
#include "settings/registry.h"

namespace ztk {
namespace {

// The tests build a file in memory, optionally damage its bytes, write it where the reader looks,
// run the table choice and then inspect the job's context. Flat tables make the outcome easy to
// read: each block holds one repeated value, so a single entry tells which block was loaded. With
// the 32-byte header, the 2304 curve entries make a block of 4640 bytes.
std::vector<uint16_t> FlatLut(uint16_t v) { return std::vector<uint16_t>(kLutEntries, v); }
std::vector<uint16_t> FlatCurves(uint16_t v) { return std::vector<uint16_t>(2304, v); }

// A model directory under a fresh root, and a plain-paper class-3 Natural
// diffusion job, whose tags are 0x8022 and 0xC022 and file index 0.
class ColorFileTest : public ::testing::Test {
protected:
    // The order matters: mkdtemp rewrites the template in place, so it must be a writable array,
    // and the model directory and root must both be set before a test runs the table choice. No
    // table file is written here, so a test that skips Write sees a missing file.
    void SetUp() override {
        char szTemplate[] = "/tmp/colortable-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
        std::strcpy(GetRcInfo()->szModelDir, "ztk5910r");
        const std::string dir = m_root + "/ztk5910r/inf/lut";
        std::system(("mkdir -p " + dir).c_str());
        m_path = dir + "/qxio08b.qcm";
        SetColorTableRoot(m_root.c_str());
    }
    // The root is set outside the fixture and would outlast it, so it is reset before the
    // directory it names is deleted.
    void TearDown() override {
        SetColorTableRoot(nullptr);
        std::system(("rm -rf " + m_root).c_str());
    }
    // Truncation matters when a test writes several files: a shorter one must not keep the tail of
    // the one before. The stream closes on return, so the bytes are on file before the reader
    // opens it.
    void Write(const std::vector<uint8_t>& a) {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    }
    // Runs the table choice; true when the file's tables are in use.
    bool Choose() {
        SetupColorTables(&m_job.context, 1);
        return m_job.context.pColorLut == m_job.context.pFileLut;
    }
    // Compares addresses, not contents, so a file table with equal values would not pass for the
    // built-in one.
    void ExpectBuiltin() {
        EXPECT_EQ(m_job.context.pColorLut, reinterpret_cast<const uint8_t*>(kBuiltinLuts[kLutNaturalDiffusion]));
        EXPECT_EQ(m_job.context.pCurveBlock, reinterpret_cast<const uint8_t*>(kBuiltinCurves[kCurvesOther]));
        EXPECT_EQ(m_job.context.nInkLimit, 1440);
    }

    std::string m_root, m_path;
    ColorJob m_job;
    std::vector<uint16_t> m_lutA = FlatLut(5), m_lutB = FlatLut(9);
    std::vector<uint16_t> m_curves = FlatCurves(65535);
};

// Each wrong choice would show its own value: the blocks of other tags and the later duplicates
// carry 9 in the grid and 77 or 99 as ink limit, against the expected 5 and 1234.
TEST_F(ColorFileTest, BlocksFoundByTagFirstOfEqualTagsWins) {
    const TableBlock aBlocks[] = {
        MakeGridBlock(0x8052, m_lutB), MakeCurveBlock(0xC052, m_curves, 77), MakeGridBlock(0x8022, m_lutA),
        MakeGridBlock(0x8022, m_lutB), MakeCurveBlock(0xC022, m_curves, 1234), MakeCurveBlock(0xC022, m_curves, 99),
    };
    std::vector<uint8_t> a = BuildColorTableFile(aBlocks);
    a[10] = 0xFF;  // only bytes 8 and 9 are the version
    a[11] = 0x7E;
    Write(a);
    ASSERT_TRUE(Choose());
    EXPECT_EQ(m_job.Lut()[0], 5);
    EXPECT_EQ(m_job.Lut()[kLutEntries - 1], 5);
    EXPECT_EQ(m_job.context.nInkLimit, 1234);
    // The curve block is expected at the very start of the job's buffer.
    EXPECT_EQ(m_job.context.pCurveBlock, m_job.context.pLutBuffer);
    // Full-scale file entries of 65535 come out as 1023, the top of the ink range.
    EXPECT_EQ(m_job.InkCurve(2)[500], 1023);
    const std::string listing = ListColorTableFile(a);
    EXPECT_NE(listing.find("tag 0x8022 offset"), std::string::npos) << listing;
    EXPECT_NE(listing.find("curves, ink limit 1234"), std::string::npos) << listing;
}

TEST_F(ColorFileTest, RefusedFilesFallBackToTheBuiltinSetWithItsInkLimit) {
    struct Case {
        const char* pszWhat;
        std::vector<TableBlock> aBlocks;
        void (*pCorrupt)(std::vector<uint8_t>&);
    };
    // Changes only the length stated in the directory; the block's bytes stay whole. The block is
    // taken by value, so the shared grid and curves stay intact for the other cases.
    auto Sized = [](TableBlock b, uint32_t nLength) {
        b.nLength = nLength;
        return b;
    };
    std::vector<uint16_t> aHigh = m_lutA;
    // One above the highest permitted entry, and away from the start, so checking only the first
    // entries would miss it.
    aHigh[1234] = 1024;
    const TableBlock grid = MakeGridBlock(0x8022, m_lutA), curves = MakeCurveBlock(0xC022, m_curves, 1234);
    // The corrupted bytes follow the layout: the big-endian tag count fills bytes 128-131, so
    // clearing 131 turns 2 into 0, and the first directory entry starts at 132 with its tag, then
    // its offset at 136. The curve block comes last, so dropping one byte cuts into it.
    const Case aCases[] = {
        {"grid length 39,335", {Sized(grid, 39335), curves}, nullptr},
        {"grid length 39,337", {Sized(grid, 39337), curves}, nullptr},
        {"curve length 4,641", {grid, Sized(curves, 4641)}, nullptr},
        {"no curve block", {grid, MakeCurveBlock(0xC052, m_curves, 1234)}, nullptr},
        {"no grid block", {MakeGridBlock(0x8023, m_lutA), curves}, nullptr},
        {"tag count 0", {grid, curves}, [](std::vector<uint8_t>& a) { a[131] = 0; }},
        {"version 0x03", {grid, curves}, [](std::vector<uint8_t>& a) { a[8] = 0x03; }},
        {"version second byte", {grid, curves}, [](std::vector<uint8_t>& a) { a[9] = 0x01; }},
        {"grid entry above 1023", {MakeGridBlock(0x8022, aHigh), curves}, nullptr},
        {"file cut inside the curve block", {grid, curves}, [](std::vector<uint8_t>& a) { a.resize(a.size() - 1); }},
        {"file cut inside the header", {grid, curves}, [](std::vector<uint8_t>& a) { a.resize(100); }},
        {"block offset beyond the end", {grid, curves}, [](std::vector<uint8_t>& a) { a[136] = 0x7F; }},
        {"huge tag count, tag absent", {MakeGridBlock(0x8023, m_lutA), curves},
         [](std::vector<uint8_t>& a) { a[128] = 0xFF; }},
    };
    for (const Case& c : aCases) {
        std::vector<uint8_t> a = BuildColorTableFile(c.aBlocks);
        if (c.pCorrupt != nullptr) {
            c.pCorrupt(a);
        }
        Write(a);
        // A value that neither the file (1234) nor the built-in set (1440) uses, so the check
        // passes only if the fallback itself writes the limit.
        m_job.context.nInkLimit = 4321;
        EXPECT_FALSE(Choose()) << c.pszWhat;
        ExpectBuiltin();
    }
}

// An oversized count alone is no ground for refusal as long as both tags are found among the
// entries present. Read as signed, the count would be negative.
TEST_F(ColorFileTest, HugeTagCountScansOnlyTheEntriesInTheFile) {
    const TableBlock aBlocks[] = {MakeGridBlock(0x8022, m_lutA), MakeCurveBlock(0xC022, m_curves, 1234)};
    std::vector<uint8_t> a = BuildColorTableFile(aBlocks);
    a[128] = 0xFF;  // read unsigned: 0xFF000002 entries, all but two beyond the end
    Write(a);
    EXPECT_TRUE(Choose());
}

TEST_F(ColorFileTest, MissingFileOrOverlongPathFallsBack) {
    EXPECT_FALSE(Choose());
    ExpectBuiltin();
    const TableBlock aBlocks[] = {MakeGridBlock(0x8022, m_lutA), MakeCurveBlock(0xC022, m_curves, 1234)};
    // A root that makes the path longer than 128 bytes names no file, even
    // if a file exists under its first 127 characters.
    const std::string longRoot = m_root + "/" + std::string(90, 'd');
    // The long root lies under m_root, so TearDown removes it too.
    std::system(("mkdir -p " + longRoot + "/ztk5910r/inf/lut").c_str());
    const std::string path = longRoot + "/ztk5910r/inf/lut/qxio08b.qcm";
    // With the 22-character temporary root the path has 22 + 91 + 17 + 12 = 142 characters. The
    // file there is complete and valid, so only the path's length can cause the fallback.
    ASSERT_GT(path.size(), 127u);
    const std::vector<uint8_t> a = BuildColorTableFile(aBlocks);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    SetColorTableRoot(longRoot.c_str());
    EXPECT_FALSE(Choose());
    ExpectBuiltin();
}

}  // namespace
}  // namespace ztk
