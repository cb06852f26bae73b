#!/usr/bin/env bash
# Builds the window program and opens it under Wine.
#   scripts/show-window.sh [--korean] [SCREENSHOT.png]
# With a display ($DISPLAY set) the window opens there and the script returns when it is closed.
# Without one, the window opens in a private Xvfb, a screenshot of it goes to SCREENSHOT.png
# (default build/window.png), and Wine and Xvfb are ended again.
# --korean runs it under the Korean system locale (LANG=ko_KR.UTF-8), whose window is sized
# differently. YVL_BUILD_DIR overrides the build folder (default build/win32).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${YVL_BUILD_DIR:-$top/build/win32}
lang=C
tag=c
if [ "${1:-}" = --korean ]; then
    lang=ko_KR.UTF-8
    tag=ko
    shift
fi
shot=${1:-$top/build/window.png}

echo "show-window: building YVL_Converter.exe in $build"
cmake --preset win32 -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target YVL_Converter >/dev/null
exe=$build/ui/YVL_Converter.exe

export WINEDEBUG=-all
export LANG=$lang LC_ALL=$lang

# A prefix of our own, made once: the fonts Debian's Wine does not load by itself and, without a
# window manager, unmanaged windows (a managed window without one stalls every close).
prepare_prefix() {
    local managed=$1
    if [ -f "$WINEPREFIX/.yvl-ready" ]; then
        return
    fi
    echo "show-window: preparing the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    if [ "$managed" = N ]; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    fi
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    wineserver -w
    touch "$WINEPREFIX/.yvl-ready"
}

if [ -n "${DISPLAY:-}" ]; then
    export WINEPREFIX=${YVL_WINEPREFIX:-${TMPDIR:-/tmp}/yvl-wine-show-$tag-$(id -u)}
    prepare_prefix Y
    echo "show-window: opening the window on $DISPLAY"
    exec wine "$exe"
fi

# No display: a private Xvfb on the first free display number.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
    n=$((n + 1))
done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export WINEPREFIX=${YVL_WINEPREFIX:-${TMPDIR:-/tmp}/yvl-wine-xvfb-$tag-$(id -u)}
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

prepare_prefix N
echo "show-window: starting the program under Xvfb $DISPLAY"
wine "$exe" >/dev/null 2>&1 &

# The window is there when its X window carries the dialog's title.
window=
for _ in $(seq 150); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"YVL Converter 1.03"/ { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "show-window: the window did not appear" >&2
    exit 1
fi
sleep 1  # let it paint
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"
echo "show-window: screenshot in $shot"
