#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when
# something is missing. Needs root for the installation itself.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev libjpeg-turbo-progs libpng-dev libjpeg62-turbo-dev
  libcups2-dev cups cups-daemon cups-client cups-filters ghostscript libpappl-dev cups-ipp-utils)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
