// Print-quality charts measured on the printed dots: a chart page (patches
// of greys, skin tones, a colour checker, tints, shades and a cube of the RGB
// space; ramps from white to each primary, secondary and black; a photo) is
// printed through the built filter in one mode, the stream is decoded, its
// dots are rendered with the print model as the preview renders them, and
// every goal of the print model is figured for that mode.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "goals.h"

namespace ztk::chart {

// One print mode: the settings that pick it.
struct Mode {
    std::string sMedia;       // Plain, Inkjet or Glossy: the plain, coated and glossy ink sets
    std::string sResolution;  // an RResolution value
    std::string sHalftone;    // Diffusion or Dither (the 1200-dpi classes always diffuse)
    std::string sMatch;       // Natural or Vivid
};

// Every mode the goals are asserted in: each resolution class with each
// halftone method it uses, both matchings, each ink set.
std::vector<Mode> AllModes();

// The figures of every goal in one mode. Colour differences are CIEDE2000
// between the colour a pixel should print (black point of the darkest colour
// the mode can print within its ink limit) and the printed dots.
struct Report {
    Mode mode;
    std::string sError;         // the mode could not be printed or read back
    int nInGamut = 0;           // patches within the gamut of the mode's ink limit
    double mean = 0, p90 = 0, max = 0;
    double greyMeanChroma = 0, greyMaxChroma = 0;
    bool bGreyRising = false;
    double greyMinRise = 0;     // least rise of L* from one grey to the next
    double whiteInk = 0;        // coverage of all inks on the white patch
    double blackInk = 0;        // and on the black one
    double limit = 0;           // the ink limit as total coverage
    double worstTotal = 0;      // largest total coverage of any patch or photo block
    std::array<double, 6> aCorner{};  // red, green, blue, cyan, magenta, yellow: share of the printable chroma
    double rampReversal = 0, rampStep = 0, rampStepRatio = 0;
    std::array<model::RampFigures, 7> aRamps{};  // each ramp's own, in the order of the corners, then black
    double meanChroma = 0;      // of all patches: Vivid must exceed Natural
    double photoMean = 0;       // mean ΔE00 of the photo's blocks (all of them)
    double seconds = 0;
};

// Prints the chart in the mode with the filter at sFilter, in a scratch
// folder under sWorkDir, and figures its goals.
Report MeasureMode(const Mode& mode, const std::string& sFilter, const std::string& sWorkDir);

// Several modes on nThreads threads, in the order given.
std::vector<Report> MeasureModes(const std::vector<Mode>& aModes, const std::string& sFilter,
                                 const std::string& sWorkDir, unsigned nThreads);

std::string FormatHeader();
std::string FormatRow(const Report& report);
// Each ramp's figures, one line per ramp.
std::string FormatRamps(const Report& report);

}  // namespace ztk::chart
