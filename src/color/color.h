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

// nPixels RGB pixels (three bytes each) of a row into pOut[0..nPixels),
// each exactly what ConvertRgbToInk and then eCorrection give for it; the
// black-only path applies no correction, as its kernels apply none.
// Leaves nDarkness as the conversion of the last pixel does.
void ConvertRowToInk(const uint8_t* pRgb, int32_t nPixels, InkPixel* pOut, RowCorrection eCorrection,
                     PrintContext* pContext);

}  // namespace ztk
