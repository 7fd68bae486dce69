#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer that comes after
# its own in src/LAYERS (tests beside the code are held to the same rule), or
# when a folder under src/ is missing from src/LAYERS.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank
n=0
while read -r layer; do
  [[ -z $layer || $layer == \#* ]] && continue
  rank[$layer]=$n
  n=$((n + 1))
done < src/LAYERS

status=0
for dir in src/*/; do
  layer=$(basename "$dir")
  if [[ -z ${rank[$layer]+x} ]]; then
    echo "src/$layer is not listed in src/LAYERS" >&2
    status=1
  fi
done

while IFS=: read -r file line text; do
  from=$(cut -d/ -f2 <<< "$file")
  to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<< "$text")
  [[ $to == "$text" ]] && continue  # an include without a folder
  if [[ -z ${rank[$to]+x} ]]; then
    echo "$file:$line: includes from unknown layer '$to'" >&2
    status=1
  elif ((rank[$to] > rank[$from])); then
    echo "$file:$line: layer '$from' includes '$to', a layer above it" >&2
    status=1
  fi
done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src/*/*.h src/*/*.cpp)

if ((status == 0)); then
  echo "layers: every include runs down"
fi
exit $status
