#!/usr/bin/env bash
# Builds the window program and opens it under Wine.
#   scripts/show-window.sh [--korean] [--convert RECORDING.yvl] [SCREENSHOT.png]
# With a display ($DISPLAY set) the window opens there and the script returns when it is closed.
# Without one, the window opens in a private Xvfb, a screenshot of it goes to SCREENSHOT.png
# (default build/window.png), and Wine and Xvfb are ended again.
#   --korean            the Korean system locale (LANG=ko_KR.UTF-8), whose window is sized
#                       differently
#   --convert REC.yvl   (no display only; needs xdotool) copies the recording to C:\rec in the
#                       Wine prefix, then Read, Save with the proposed name and Start, as a user
#                       would; the screenshot shows the window after the conversion
#   --mpg               with --convert: Save as NAME.mpg with the save dialog's second type, so
#                       that the conversion writes an MPEG program stream
# YVL_BUILD_DIR overrides the build folder (default build/win32).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${YVL_BUILD_DIR:-$top/build/win32}
locale=1033
tag=c
recording=
mpg=
while [ $# -gt 0 ]; do
    case $1 in
        --korean) locale=1042; tag=ko; shift ;;
        --convert) recording=${2:?--convert needs a recording}; shift 2 ;;
        --mpg) mpg=1; shift ;;
        -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "show-window: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
shot=${1:-$top/build/window.png}
if [ -n "$recording" ]; then
    [ -f "$recording" ] || { echo "show-window: no such recording: $recording" >&2; exit 2; }
    command -v xdotool >/dev/null || { echo "show-window: --convert needs xdotool" >&2; exit 2; }
fi

echo "show-window: building YVL_Converter.exe in $build"
cmake --preset win32 -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target YVL_Converter >/dev/null
exe=$build/ui/YVL_Converter.exe

. "$top/scripts/wine-env.sh"
wine_env_locale "$locale" || exit 2
log=$build/show-window.log

if [ -n "${DISPLAY:-}" ] && [ -z "$recording" ]; then
    export WINEPREFIX=${YVL_WINEPREFIX:-${TMPDIR:-/tmp}/yvl-wine-show-$tag-$(id -u)}
    echo "show-window: Wine prefix $WINEPREFIX"
    wine_env_prefix "$WINEPREFIX" Y "$log" || exit 1
    echo "show-window: opening the window on $DISPLAY"
    exec wine "$exe"
fi

# A private Xvfb, without a window manager.
trap wine_env_stop EXIT
wine_env_start_xvfb 1024x768x24 "$build/xvfb.log" || exit 1
export WINEPREFIX=${YVL_WINEPREFIX:-${TMPDIR:-/tmp}/yvl-wine-xvfb-$tag-$(id -u)}
echo "show-window: Wine prefix $WINEPREFIX"
wine_env_prefix "$WINEPREFIX" N "$log" || exit 1
if [ -n "$recording" ]; then
    name=$(basename "$recording")
    mkdir -p "$WINEPREFIX/drive_c/rec"
    rm -f "$WINEPREFIX/drive_c/rec/"*
    cp "$recording" "$WINEPREFIX/drive_c/rec/$name"
fi
echo "show-window: starting the program under Xvfb $DISPLAY"
wine "$exe" >/dev/null 2>&1 &

# The id of the X window whose title is $1, once it is there.
find_window() {
    local title=$1 id=
    for _ in $(seq 150); do
        id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\"" 'index($0, t) { print $1; exit }')
        [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || { echo "show-window: no window \"$title\" appeared" >&2; return 1; }
    echo "$id"
}
window=$(find_window "YVL Converter 1.03")

if [ -n "$recording" ]; then
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Clicks at the centres of the dialog's pixel rectangles; without a window manager Wine
    # draws the frame itself, 3 pixels wide under a caption of about 19.
    click() { xdotool mousemove $((X + 3 + $1)) $((Y + 22 + $2)) click 1; }
    click 407 45  # "&Read"
    find_window Open >/dev/null
    sleep 0.5
    xdotool type --delay 20 "C:\\rec\\$name"
    xdotool key Return
    sleep 1
    click 407 165  # "&Save": the proposal is C:\rec\<name> with .mvp
    find_window "Save As" >/dev/null
    sleep 0.5
    out=$WINEPREFIX/drive_c/rec/${name%.*}.mvp
    if [ -n "$mpg" ]; then
        # The name with .mpg, then the second file type (Alt+T goes to the type box).
        xdotool key ctrl+a
        xdotool type --delay 20 "C:\\rec\\${name%.*}.mpg"
        xdotool key alt+t Down
        sleep 0.5
        out=$WINEPREFIX/drive_c/rec/${name%.*}.mpg
    fi
    xdotool key Return
    sleep 1
    click 175 310  # "&Start"
    # Done when the output has stopped growing; the window then shows the end report.
    last=-1
    for _ in $(seq 600); do
        size=$(stat -c %s "$out" 2>/dev/null || echo -1)
        [ "$size" -ge 0 ] && [ "$size" = "$last" ] && break
        last=$size
        sleep 0.5
    done
    sleep 1
    echo "show-window: converted to $out ($size bytes)"
fi

sleep 1  # let it paint
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"
echo "show-window: screenshot in $shot"
