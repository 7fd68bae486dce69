#!/usr/bin/env bash
# Builds and runs every test: a release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of the
# threaded stages under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/check-layers.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZTK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: only what the threaded tests need (the filter, the
# end-to-end tests that run it with several threads, the pipeline's own
# tests), lightly optimised, so this part stays short.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DZTK_TSAN=ON \
  -DZTK_CUPS=OFF -DZTK_PRINTER_APP=OFF
cmake --build build-tsan -j "$jobs" --target ztkfilter ztk_thread_tests ztk_e2e_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/ztk_thread_tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/ztk_e2e_tests --gtest_filter='StreamE2e.*:JpegJob.*:-JpegJob.A4PageAt600Dpi'
