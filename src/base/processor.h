// What the processor offers beyond the build's baseline, for the loops that
// keep a second form compiled for it. Both forms compute the same results;
// the choice is only of speed.
#pragma once

namespace ztk {

// True where the loops' AVX2 forms may run.
inline bool ProcessorHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace ztk
