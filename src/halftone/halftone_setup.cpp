// Halftone set-up at the start of every band: dither or error diffusion,
// one or two bits per dot, the dot-mode command, and while the page holds no
// dot yet the mode lookup and the seeding of the error lines. The lookup
// tables are keyed by the print mode; every key the modes can produce finds
// a complete row, so the band kernels never meet an empty one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/halftone_state.h"
#include "base/records.h"
#include "command/commands.h"
#include "halftone/halftone.h"
#include "halftone/halftone_internal.h"
#include "halftone/halftone_tables.h"

namespace ztk {
namespace {

constexpr uint8_t kMethodDither = 1;
constexpr uint8_t kMethodDiffusion = 2;

// Key bits added to a diffusion key: coated media, envelopes on plain paper.
constexpr uint32_t kKeyCoated = 0x40;
constexpr uint32_t kKeyEnvelope = 0x10;

struct Geometry {
    BandKernel pBandKernel;
    int32_t nPlanePitch;
    uint32_t nDotsPerByte;
    uint32_t nBitsPerDot;
    uint32_t nDotRepeat;
};

struct DitherRow {
    uint32_t nKey;
    Geometry geometry;
};

constexpr std::array<DitherRow, 4> kDitherModeTable{{
    {0x0107, {DitherBand, 1544, 8, 1, 4}},
    {0x0106, {DitherBand, 1544, 8, 1, 3}},
    {0x0205, {DitherBand, 1544, 8, 1, 2}},
    {0x0300, {DitherBand, 1544, 8, 1, 1}},
}};

// nLevel3Min, nLevel2Min, nLevel1Min, the three amounts, nBlankMin,
// nBlankAmount.
struct ParamSet {
    int16_t aValue[8];
};
constexpr ParamSet kP1{{0, 0, 0, 1023, 1023, 1023, 0, 388}};
constexpr ParamSet kPA{{506, 306, 0, 1023, 506, 447, 0, 388}};
constexpr ParamSet kPB{{300, 100, 0, 1536, 792, 731, 0, 388}};
constexpr ParamSet kPC{{400, 130, 0, 1023, 411, 362, 0, 325}};
constexpr ParamSet kPD{{300, 100, 0, 1536, 780, 400, 0, 388}};
constexpr ParamSet kPE{{600, 200, 0, 1536, 780, 400, 0, 388}};

struct DiffusionRow {
    uint32_t nKey;
    Geometry geometry;
    DotKernel pFwd;
    DotKernel pRev;
    ParamSet params;  // the same for all four planes
};

constexpr BandKernel kSingle = DiffuseBandSingle;
constexpr BandKernel kDouble = DiffuseBandDouble;

constexpr std::array<DiffusionRow, 16> kDiffusionModeTable{{
    {0x0107, {kSingle, 1544, 8, 1, 4}, DiffuseDot1Fwd, DiffuseDot1Rev, kP1},
    {0x0106, {kSingle, 1544, 8, 1, 3}, DiffuseDot1Fwd, DiffuseDot1Rev, kP1},
    {0x0117, {kSingle, 1544, 8, 1, 4}, DiffuseDot1Fwd, DiffuseDot1Rev, kP1},
    {0x0116, {kSingle, 1544, 8, 1, 3}, DiffuseDot1Fwd, DiffuseDot1Rev, kP1},
    {0x2205, {kSingle, 1544, 4, 2, 2}, DiffuseDot2Fwd, DiffuseDot2Rev, kPA},
    {0x2300, {kSingle, 1544, 4, 2, 1}, DiffuseDot2Fwd, DiffuseDot2Rev, kPA},
    {0x2215, {kSingle, 1544, 4, 2, 2}, DiffuseDot2Fwd, DiffuseDot2Rev, kPA},
    {0x2310, {kSingle, 1544, 4, 2, 1}, DiffuseDot2Fwd, DiffuseDot2Rev, kPA},
    {0x2500, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPB},
    {0x2510, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPB},
    {0x2600, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPB},
    {0x2700, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPB},
    {0x2548, {kDouble, 1544, 4, 2, 1}, DiffuseDot2Fwd, DiffuseDot2Rev, kPC},
    {0x2540, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPD},
    {0x2640, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPE},
    {0x2740, {kDouble, 3088, 4, 2, 2}, DiffuseDot2WideFwd, DiffuseDot2WideRev, kPE},
}};

// The first row with the key. Coated media at 150 to 600 dpi and envelopes
// at 1200 x 2400 and 1200 x 6000 dpi have no row of their own and print with
// the row of the same mode without the media or envelope bits; a key with
// neither (not made by any mode) falls back to the first row, so a kernel is
// always set.
template <class Row, size_t kRows>
const Row& FindRow(const std::array<Row, kRows>& table, uint32_t nKey) {
    for (uint32_t nTry : {nKey, nKey & ~(kKeyCoated | kKeyEnvelope)}) {
        const auto it = std::find_if(table.begin(), table.end(),
                                     [nTry](const Row& row) { return row.nKey == nTry; });
        if (it != table.end()) {
            return *it;
        }
    }
    return table.front();
}

void SetGeometry(PrintContext* pContext, const Geometry& geometry) {
    pContext->pBandKernel = geometry.pBandKernel;
    pContext->nPlanePitch = geometry.nPlanePitch;
    pContext->nDotsPerByte = geometry.nDotsPerByte;
    pContext->nBitsPerDot = geometry.nBitsPerDot;
    pContext->nDotRepeat = geometry.nDotRepeat;
}

bool IsEnvelopeSize(int16_t nPaperSize) {
    constexpr std::array<int16_t, 8> kEnvelopes{20, 27, 28, 30, 34, 37, 73, 91};
    return std::find(kEnvelopes.begin(), kEnvelopes.end(), nPaperSize) != kEnvelopes.end();
}

bool IsCoatedMedia(int16_t nMediaCode) {
    return nMediaCode == 1 || nMediaCode == 3 || nMediaCode == 9 || nMediaCode == 11;
}

// A plane's seed table: -4 everywhere and 252 at the plane's four spikes.
constexpr std::array<int16_t, 256> MakeSeedTable(const SeedSpikes& spikes) {
    std::array<int16_t, 256> a{};
    a.fill(-4);
    for (uint8_t nAt : spikes.aAt) {
        a[nAt] = 252;
    }
    return a;
}

void SeedLine(uint8_t* pLine, const std::array<int16_t, 256>& seed, int32_t nEntries) {
    int16_t* p = reinterpret_cast<int16_t*>(pLine);
    for (int32_t i = 0; i < nEntries; ++i) {
        p[i] = seed[static_cast<size_t>(i & 0xFF)];
    }
}

constexpr std::array<int16_t, 256> kSeedTableC = MakeSeedTable(kSeedSpikesC);
constexpr std::array<int16_t, 256> kSeedTableM = MakeSeedTable(kSeedSpikesM);
constexpr std::array<int16_t, 256> kSeedTableY = MakeSeedTable(kSeedSpikesY);
constexpr std::array<int16_t, 256> kSeedTableK = MakeSeedTable(kSeedSpikesK);

}  // namespace

void SetupHalftone(PrintContext* pContext, RasterBand* pBand) {
    const uint16_t wMode = pContext->wModeCode;
    pContext->nHalftoneMethod = pContext->nHalftoneKind == 1 ? kMethodDither : kMethodDiffusion;
    if ((wMode & kModeNumberMask) > 0x4FF || (wMode & (kModeMono | kModeMonoMedia)) == 0x5000 ||
        (pContext->nMediaCode == 0 && pContext->bSlowDrying == 1)) {
        pContext->nHalftoneMethod = kMethodDiffusion;
    }
    pContext->wModeCode = static_cast<uint16_t>(pContext->wModeCode & ~kModeTwoBit);
    if (pContext->nHalftoneMethod == kMethodDiffusion && (wMode & kResolutionClassMask) != 0x100) {
        pContext->wModeCode = static_cast<uint16_t>(pContext->wModeCode | kModeTwoBit);
    }
    SendDotMode(pContext);
    if (pContext->wPageInk != 0) {
        return;
    }
    SelectHalftoneMode(pContext);
    const int32_t nDots = pBand->nWidth * static_cast<int32_t>(pContext->nDotRepeat);
    if (pContext->nHalftoneMethod == kMethodDiffusion) {
        SeedErrorLines(pContext, 4, nDots);
    }
}

void SelectHalftoneMode(PrintContext* pContext) {
    HalftoneState* pState = pContext->pHalftoneState;
    if (pContext->nHalftoneMethod == kMethodDither) {
        SetGeometry(pContext, FindRow(kDitherModeTable, pContext->wModeCode & 0x0F0Fu).geometry);
    } else {
        uint32_t nKey = pContext->wModeCode & 0x2F0Fu;
        if (IsCoatedMedia(pContext->nMediaCode)) {
            nKey += kKeyCoated;
        } else if (pContext->nMediaCode == 0 && IsEnvelopeSize(pContext->nPaperSize)) {
            nKey += kKeyEnvelope;
        }
        const DiffusionRow& row = FindRow(kDiffusionModeTable, nKey);
        SetGeometry(pContext, row.geometry);
        pContext->pPlaneKernelFwd = row.pFwd;
        pContext->pPlaneKernelRev = row.pRev;
        SetPlaneParams(pState, row.params.aValue);
    }
    pState->pNoise = kNoiseTable.data();
    if (pContext->nColorMode == 2) {
        pState->nPlaneMode = kPlaneModeColor;
    } else if ((pContext->wModeCode & (kModeMono | kModeMonoMedia)) == 0x5000) {
        pState->nPlaneMode = kPlaneModeMonoAllInks;
    } else {
        pState->nPlaneMode = kPlaneModeBlackOnly;
    }
}

void SeedErrorLines(PrintContext* pContext, int32_t, int32_t nDots) {
    const int32_t nEntries = 3 * (nDots + 4);
    SeedLine(pContext->pErrorLineC, kSeedTableC, nEntries);
    SeedLine(pContext->pErrorLineM, kSeedTableM, nEntries);
    SeedLine(pContext->pErrorLineY, kSeedTableY, nEntries);
    SeedLine(pContext->pErrorLineK, kSeedTableK, nEntries);
    HalftoneState* pState = pContext->pHalftoneState;
    pState->nRowPhase = 0;
    pState->nNoisePos2 = 0;
    pContext->nDiffusionLine = 0;
}

void SetPlaneParams(HalftoneState* pState, std::span<const int16_t, 8> aValue) {
    for (PlaneState& plane : pState->aPlane) {
        plane.nLevel3Min = aValue[0];
        plane.nLevel2Min = aValue[1];
        plane.nLevel1Min = aValue[2];
        plane.nLevel3Amount = static_cast<uint16_t>(aValue[3]);
        plane.nLevel2Amount = static_cast<uint16_t>(aValue[4]);
        plane.nLevel1Amount = static_cast<uint16_t>(aValue[5]);
        plane.nBlankMin = aValue[6];
        plane.nBlankAmount = static_cast<uint16_t>(aValue[7]);
    }
}

}  // namespace ztk
