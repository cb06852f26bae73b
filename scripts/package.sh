#!/usr/bin/env bash
# Makes the packages into build/packages/:
#   yvl-converter_VERSION_ARCH.deb      yvlconv and mkyvl with their manual pages and bash
#                                       completion, from the release build
#   YVL_Converter-VERSION-win32.zip     YVL_Converter.exe, yvlconv.exe and README.txt, from the
#                                       win32 build
# Give deb or zip to make only that one (scripts/package.sh deb).
set -euo pipefail

cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
jobs=$(nproc)
out=build/packages

need=native
for kind in "${kinds[@]}"; do
    case $kind in
        deb) ;;
        zip) need=all ;;
        *) echo "package: unknown package kind $kind (deb, zip)" >&2; exit 2 ;;
    esac
done
bash scripts/setup.sh "$need"

# pack PRESET: builds the preset and runs CPack on it; the package goes to build/packages/.
pack() {
    local preset=$1 build=build/$1
    echo "=== package: $preset"
    cmake --preset "$preset" >/dev/null
    if ! cmake --build --preset "$preset" -j"$jobs" >"$build.package.log" 2>&1; then
        tail -n 40 "$build.package.log"
        echo "package: the $preset build failed" >&2
        return 1
    fi
    rm -rf "$build/cpack"
    if ! cpack --config "$build/CPackConfig.cmake" -B "$PWD/$build/cpack" >>"$build.package.log" 2>&1; then
        tail -n 40 "$build.package.log"
        echo "package: cpack of $preset failed" >&2
        return 1
    fi
    mkdir -p "$out"
    local made
    for made in "$build"/cpack/*.deb "$build"/cpack/*.zip; do
        [ -e "$made" ] || continue
        mv -f "$made" "$out/"
        echo "$out/$(basename "$made")"
    done
}

for kind in "${kinds[@]}"; do
    case $kind in
        deb) pack release ;;
        zip) pack win32 ;;
    esac
done
