// ztkchart [--filter PATH] [--threads N] [--media M] [--resolution R] [--halftone H] [--match M] [--ramps yes]
//
// Prints the print-quality chart through the filter in every mode the
// options leave open (each option narrows the modes to one value) and prints
// one line of goal figures per mode; with --ramps yes, each ramp's figures
// below it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chart.h"

int main(int argc, char** argv) {
    std::string sFilter = ZTK_FILTER_PATH;
    unsigned nThreads = 2;
    ztk::chart::Mode only;
    bool bRamps = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string sOption = argv[i], sValue = argv[i + 1];
        if (sOption == "--filter") {
            sFilter = sValue;
        } else if (sOption == "--threads") {
            nThreads = static_cast<unsigned>(std::max(1, std::atoi(sValue.c_str())));
        } else if (sOption == "--media") {
            only.sMedia = sValue;
        } else if (sOption == "--resolution") {
            only.sResolution = sValue;
        } else if (sOption == "--halftone") {
            only.sHalftone = sValue;
        } else if (sOption == "--match") {
            only.sMatch = sValue;
        } else if (sOption == "--ramps") {
            bRamps = sValue == "yes";
        } else {
            std::fprintf(stderr, "usage: ztkchart [--filter PATH] [--threads N] [--media M] [--resolution R] "
                                 "[--halftone H] [--match M] [--ramps yes]\n");
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "ztkchart: an option without its value\n");
        return 2;
    }
    std::vector<ztk::chart::Mode> aModes;
    for (const ztk::chart::Mode& m : ztk::chart::AllModes()) {
        const auto Keep = [](const std::string& sOnly, const std::string& sValue) { return sOnly.empty() || sOnly == sValue; };
        if (Keep(only.sMedia, m.sMedia) && Keep(only.sResolution, m.sResolution) && Keep(only.sHalftone, m.sHalftone) &&
            Keep(only.sMatch, m.sMatch)) {
            aModes.push_back(m);
        }
    }
    const char* pszTmp = std::getenv("TMPDIR");
    const std::vector<ztk::chart::Report> aReports =
        ztk::chart::MeasureModes(aModes, sFilter, pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp", nThreads);
    std::fputs(ztk::chart::FormatHeader().c_str(), stdout);
    bool bOk = true;
    for (const ztk::chart::Report& r : aReports) {
        std::fputs(ztk::chart::FormatRow(r).c_str(), stdout);
        if (bRamps && r.sError.empty()) std::fputs(ztk::chart::FormatRamps(r).c_str(), stdout);
        bOk = bOk && r.sError.empty();
    }
    return bOk ? 0 : 1;
}
