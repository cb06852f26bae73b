#!/usr/bin/env bash
# The main job: installs what is missing, builds yvlconv and converts.
#   scripts/convert.sh                 makes a sample recording from a generated MPEG program
#                                      stream and converts it
#   scripts/convert.sh REC.yvl...      converts the given recordings (options go to yvlconv)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" native
cmake --preset release -S "$top" >/dev/null
cmake --build "$top/build/release" -j"$(nproc)" --target yvlconv mkyvl >/dev/null
bin=$top/build/release

if [ $# -gt 0 ]; then
    exec "$bin/cli/yvlconv" --stats "$@"
fi

sample=$top/build/sample
mkdir -p "$sample"
echo "Making a sample program stream (20 s of test picture and tone) ..."
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 20 -c:v mpeg2video -b:v 6M -c:a mp2 -b:a 192k -f vob "$sample/sample.mpg"
"$bin/tools/mkyvl" --from "$sample/sample.mpg" "$sample/sample.yvl"
echo "Converting $sample/sample.yvl ..."
"$bin/cli/yvlconv" --force --stats "$sample/sample.yvl"
echo "Result: $sample/sample.mvp"
