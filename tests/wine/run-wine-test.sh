#!/usr/bin/env bash
# Runs the window-test driver under Wine, in an Xvfb and a Wine prefix of its own, so that tests
# may run in parallel: two drivers on one wineserver would split the debug-output lines.
#
#   run-wine-test.sh --state DIR --locale 1033|1042 --exe YVL_Converter.exe [--yvlconv yvlconv.exe]
#                    -- DRIVER [driver arguments]
#
# DIR keeps one template prefix per locale (made once, copied for every run) and the fresh
# folders of the runs, each removed at the end.
set -uo pipefail

state= locale=1033 exe= yvlconv=
while [ $# -gt 0 ]; do
    case $1 in
        --state) state=$2; shift 2 ;;
        --locale) locale=$2; shift 2 ;;
        --exe) exe=$2; shift 2 ;;
        --yvlconv) yvlconv=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "run-wine-test: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$state" ] || [ -z "$exe" ] || [ $# -lt 1 ]; then
    echo "usage: run-wine-test.sh --state DIR --locale 1033|1042 --exe EXE [--yvlconv EXE] -- DRIVER [ARGS]" >&2
    exit 2
fi
driver=$1
shift

case $locale in
    # Wine takes the system locale from the Unix one; C gives 1033.
    1033) lang=C.UTF-8 ;;
    1042)
        lang=ko_KR.UTF-8
        if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
            # Without it Wine falls back to 1033 without a word.
            echo "run-wine-test: the ko_KR.UTF-8 locale is not generated (localedef -i ko_KR -f UTF-8 ko_KR.UTF-8)" >&2
            exit 1
        fi
        ;;
    *) echo "run-wine-test: locale must be 1033 or 1042" >&2; exit 2 ;;
esac

for tool in wine wineserver Xvfb flock; do
    command -v "$tool" >/dev/null || { echo "run-wine-test: $tool is missing" >&2; exit 1; }
done

mkdir -p "$state"
run=$(mktemp -d "$state/run.XXXXXX") || exit 1
xvfb_pid=
prefix=$run/prefix

cleanup() {
    if [ -d "$prefix" ]; then
        WINEPREFIX=$prefix wineserver -k 2>/dev/null
        WINEPREFIX=$prefix wineserver -w 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display nobody uses: no socket and no lock file; Xvfb itself refuses one taken meanwhile.
start_xvfb() {
    local n tries
    n=$((100 + ($$ % 400)))
    for tries in $(seq 60); do
        n=$((n + 1))
        [ $n -gt 999 ] && n=100
        if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then
            continue
        fi
        Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >"$run/xvfb.log" 2>&1 &
        xvfb_pid=$!
        local waited
        for waited in $(seq 100); do
            if ! kill -0 "$xvfb_pid" 2>/dev/null; then
                break
            fi
            if [ -S "/tmp/.X11-unix/X$n" ]; then
                display=:$n
                return 0
            fi
            sleep 0.05
        done
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    done
    echo "run-wine-test: no Xvfb display could be started" >&2
    cat "$run/xvfb.log" >&2
    return 1
}
start_xvfb || exit 1

export DISPLAY=$display
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
export LANG=$lang

# The template: wineboot once per locale, no window manager (else every closing window stalls
# and captions are missing), and Wine's own fonts, without which dialog units change.
template=$state/template-$locale
stamp="$(wine --version) $lang"
(
    flock 9
    if [ "$(cat "$template/.yvl-template" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$template"
        export WINEPREFIX=$template
        if ! wineboot -i >"$run/wineboot.log" 2>&1 ||
            ! wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$run/wineboot.log" 2>&1; then
            cat "$run/wineboot.log" >&2
            exit 1
        fi
        wineserver -w
        cp /usr/share/wine/fonts/* "$template/drive_c/windows/Fonts/" || exit 1
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        echo "$stamp" >"$template/.yvl-template"
    fi
) 9>"$state/template-$locale.lock" || { echo "run-wine-test: the template prefix failed" >&2; exit 1; }

# Hard links keep the copy quick; Wine replaces, never rewrites, the files it changes, but the
# registry files are copied outright all the same.
if ! cp -al "$template" "$prefix" 2>/dev/null; then
    rm -rf "$prefix"
    cp -a "$template" "$prefix" || exit 1
else
    for f in system.reg user.reg userdef.reg .update-timestamp; do
        [ -e "$template/$f" ] && cp --remove-destination -p "$template/$f" "$prefix/$f"
    done
fi
rm -f "$prefix/.yvl-template"
export WINEPREFIX=$prefix

mkdir -p "$run/work"
# Drive Y: is the run's folder, so that the tests have a drive root of their own.
ln -s "$run/work" "$prefix/dosdevices/y:"
export YVL_EXE=$exe YVL_YVLCONV=$yvlconv YVL_WORK=$run/work YVL_LCID=$locale
timeout --kill-after=10 280 wine "$driver" "$@"
rc=$?
[ $rc -eq 124 ] && echo "run-wine-test: the driver ran out of time" >&2
exit $rc
