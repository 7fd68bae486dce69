#!/usr/bin/env bash
# Builds the filter and its companion tools, prints the bundled sample job
# into build/sample.ztk and writes its print preview to build/sample-preview/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target ztkfilter ztkinfo ztkdecode make_test_page
build/make_test_page 1904 2796 > build/sample-page.ppm
build/ztkfilter -pi examples/paperinfo.txt -rc examples/settings.rc build/sample-page.ppm > build/sample.ztk && status=0 || status=$?
echo "exit status $status; $(stat -c %s build/sample.ztk) bytes of printer data in build/sample.ztk"
mkdir -p build/sample-preview
build/tools/ztkstream/ztkdecode --summary --preview build/sample-preview build/sample.ztk
echo "print preview: $(ls build/sample-preview/*.png | tr '\n' ' ')"
