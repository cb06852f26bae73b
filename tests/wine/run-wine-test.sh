#!/usr/bin/env bash
# Runs the window-test driver under Wine, in an Xvfb and a Wine prefix of its own, so that tests
# may run in parallel: two drivers on one wineserver would split the debug-output lines.
#
#   run-wine-test.sh --state DIR --locale 1033|1042 --exe YVL_Converter.exe [--yvlconv yvlconv.exe]
#                    -- DRIVER [driver arguments]
#
# DIR keeps one template prefix per locale (made once, copied for every run) and the fresh
# folders of the runs, each removed at the end. The locale, the Xvfb and the making of the
# template are scripts/wine-env.sh's, shared with scripts/show-window.sh.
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

for tool in wine wineserver Xvfb flock; do
    command -v "$tool" >/dev/null || { echo "run-wine-test: $tool is missing" >&2; exit 1; }
done
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
wine_env_locale "$locale" || exit $?

mkdir -p "$state"
run=$(mktemp -d "$state/run.XXXXXX") || exit 1
prefix=$run/prefix

cleanup() {
    wine_env_stop
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wine_env_start_xvfb 1280x1024x24 "$run/xvfb.log" || exit 1

# The template, made once per locale and copied for every run; no window manager here.
template=$state/template-$locale
wine_env_prefix "$template" N "$run/wineboot.log" || exit 1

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
rm -f "$prefix/.yvl-prefix"
export WINEPREFIX=$prefix

mkdir -p "$run/work"
# Drive Y: is the run's folder, so that the tests have a drive root of their own.
ln -s "$run/work" "$prefix/dosdevices/y:"
export YVL_EXE=$exe YVL_YVLCONV=$yvlconv YVL_WORK=$run/work YVL_LCID=$locale
timeout --kill-after=10 280 wine "$driver" "$@"
rc=$?
[ $rc -eq 124 ] && echo "run-wine-test: the driver ran out of time" >&2
exit $rc
