// Arbitrary bytes as the settings file and as the paper-information file:
// both readers, the page geometry and the device translation must stay
// within their records whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "settings/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string problem = ztk::ProbeSettingsInput(std::span(pData, nSize));
    if (!problem.empty()) {
        std::fprintf(stderr, "settings probe: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
