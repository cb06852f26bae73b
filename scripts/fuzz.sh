#!/usr/bin/env bash
# Runs the differential fuzzer for longer than the test run does: scripts/fuzz.sh [SECONDS]
# (default 600). Builds the fuzz preset, fuzzes from a fresh corpus grown from the generated
# seeds, and fails on any crash, sanitizer report or difference from the reference model.
# Inputs that failed are kept in build/fuzz/tests/fuzz/fuzz_work/crashes; replay one with
#   build/fuzz/tests/fuzz/fuzz_convert FILE
set -euo pipefail

seconds=${1:-600}
case $seconds in
    '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
bash scripts/setup.sh all
cmake --preset fuzz -DYVL_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_convert make_fuzz_seeds
ctest --preset fuzz -R '^fuzz_differential$' --verbose
