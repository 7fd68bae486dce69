// Colour processing: the colour tables of the job (from the model's colour
// table file or built in), the adjustment curves, and the conversion of one
// RGB pixel into four ink amounts, which the halftone kernels run for every
// pixel they print.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace ztk {

// At the start of every raster band: chooses the colour tables at the job's
// first band, then rebuilds the adjustment tables.
void PrepareBandColor(PrintContext* pContext);

// One pixel (red, green, blue bytes) into four ink amounts; also leaves the
// darkness index in nDarkness, except on the black-only path.
void ConvertRgbToInk(const uint8_t* pRgb, InkPixel* pOut, PrintContext* pContext);
// Ink curves and the total-ink limit, for the error-diffusion kernels.
void CorrectInkDiffusion(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext);
// Ink curves and the total-ink limit, for the dither kernel.
void CorrectInkDither(const InkPixel* pIn, InkPixel* pOut, PrintContext* pContext);

// The correction a row conversion applies after ConvertRgbToInk.
enum class RowCorrection : uint8_t { kNone, kDiffusion, kDither };

// What the row conversion reads, made once for as long as the context's
// tables and adjustments stay (a band): per channel and input byte the
// adjusted value with its grid cell and fraction, the darkness offsets by
// the largest adjusted channel, and the tables it indexes.
struct RowConversion {
    uint64_t aChannel[3 * 256];  // colour: the grid words by channel and input byte
    uint64_t aOffset[256];       // diffusion: the four inks' offsets by largest channel
    const uint8_t* pAdjust;
    const uint16_t* pLut;
    const uint16_t* pCurve;
    uint32_t nLimit;
    RowCorrection eCorrection;
    uint8_t nPath;  // which loop: colour (with or without a white test), mono, black only
    bool bBalance;  // dither: neutral greys get equal colour inks
    bool bAvx2;     // the loops in AVX2's encoding; the same results either way
};

// Reads the context's tables for rows corrected by eCorrection; the
// context's tables and adjustments must not change while it is in use.
void PrepareRowConversion(const PrintContext* pContext, RowCorrection eCorrection, RowConversion* pConversion);

// nPixels RGB pixels (three bytes each) of a row into pOut[0..nPixels),
// each exactly what ConvertRgbToInk and then eCorrection give for it; the
// black-only path applies no correction, as its kernels apply none.
// Leaves nDarkness as the conversion of the last pixel does.
void ConvertRowToInk(const RowConversion& conversion, const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut,
                     PrintContext* pContext);
// The same with the conversion made for this call.
void ConvertRowToInk(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, RowCorrection eCorrection,
                     PrintContext* pContext);

}  // namespace ztk
