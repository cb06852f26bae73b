#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine, and only what is missing.
#   scripts/setup.sh native   compilers, cmake, libraries, ffmpeg, help2man and dpkg-dev: enough
#                             to build, convert and make the Debian package
#   scripts/setup.sh all      also the 32-bit Windows toolchain, Wine, Xvfb, fonts, the Korean
#                             locale, clang's fuzzing runtime, lintian, man, unzip and strace:
#                             everything the tests use
set -euo pipefail

what=${1:-all}

native_packages=(
    g++ make cmake git pkg-config
    googletest libgtest-dev libbenchmark-dev libcli11-dev
    ffmpeg time libavformat-dev libavcodec-dev libavutil-dev
    help2man gzip dpkg-dev file
)
test_packages=(
    mkvtoolnix mpv
    clang libclang-rt-14-dev
    g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386 xvfb xauth x11-utils xdotool fonts-wine fonts-nanum locales imagemagick
    lintian man-db bsdextrautils unzip
    jq strace
)

packages=("${native_packages[@]}")
if [ "$what" = all ]; then
    packages+=("${test_packages[@]}")
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

if [ "$what" = all ] && ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
    # The window's layout differs under the Korean system locale; Wine takes it from LANG.
    echo "setup: generating the ko_KR.UTF-8 locale"
    as_root localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
fi
