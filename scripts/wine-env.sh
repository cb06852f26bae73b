# shellcheck shell=bash
# Sourced by the scripts that run the window program under Wine (scripts/show-window.sh,
# tests/wine/run-wine-test.sh): the system locale, a private Xvfb, and a Wine prefix made the way
# the window needs it. Functions print their complaints to stderr and return non-zero; the
# caller decides whether to stop.
#
#   wine_env_locale 1033|1042         exports LANG for that Windows system locale
#   wine_env_start_xvfb SCREEN LOG    starts Xvfb on a free display, exports DISPLAY
#   wine_env_prefix DIR MANAGED LOG   makes the prefix DIR once (MANAGED: Y or N)
#   wine_env_stop                     ends the prefix's wineserver and the Xvfb started here

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_env_xvfb_pid=

wine_env_locale() {
    local lang
    case $1 in
        # Wine takes the system locale from the Unix one; C gives 1033.
        1033) lang=C.UTF-8 ;;
        1042)
            lang=ko_KR.UTF-8
            if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
                # Without it Wine falls back to 1033 without a word.
                echo "wine-env: the ko_KR.UTF-8 locale is not generated (localedef -i ko_KR -f UTF-8 ko_KR.UTF-8)" >&2
                return 1
            fi
            ;;
        *)
            echo "wine-env: the locale must be 1033 or 1042" >&2
            return 2
            ;;
    esac
    unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
    export LANG=$lang
}

# A display nobody uses: no socket and no lock file; Xvfb itself refuses one taken meanwhile.
wine_env_start_xvfb() {
    local screen=$1 log=$2 n _
    n=$((100 + ($$ % 400)))
    for _ in $(seq 60); do
        n=$((n + 1))
        [ $n -gt 999 ] && n=100
        if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then
            continue
        fi
        Xvfb ":$n" -nolisten tcp -screen 0 "$screen" >"$log" 2>&1 &
        wine_env_xvfb_pid=$!
        for _ in $(seq 100); do
            if ! kill -0 "$wine_env_xvfb_pid" 2>/dev/null; then
                break
            fi
            if [ -S "/tmp/.X11-unix/X$n" ]; then
                export DISPLAY=:$n
                return 0
            fi
            sleep 0.05
        done
        kill "$wine_env_xvfb_pid" 2>/dev/null
        wait "$wine_env_xvfb_pid" 2>/dev/null
        wine_env_xvfb_pid=
    done
    echo "wine-env: no Xvfb display could be started" >&2
    cat "$log" >&2
    return 1
}

# The prefix, made once for this Wine, LANG and MANAGED (a stamp file records them), under a
# lock so that callers running at the same time make it once: wineboot, Wine's own fonts (without them dialog units change) and,
# with MANAGED N, unmanaged windows (without a window manager a managed window stalls every close
# and loses its caption). The caller sets WINEPREFIX to it, or to a copy.
wine_env_prefix() {
    local dir=$1 managed=$2 log=$3 stamp
    stamp="$(wine --version) $LANG managed=$managed"
    mkdir -p "$(dirname "$dir")" || return 1
    (
        flock 9
        if [ "$(cat "$dir/.yvl-prefix" 2>/dev/null)" != "$stamp" ]; then
            # One of ours from another Wine or setting is made again; any other prefix at DIR
            # (a user's own, named by YVL_WINEPREFIX) is only brought up to date.
            if [ -f "$dir/.yvl-prefix" ]; then
                rm -rf "$dir"
            fi
            export WINEPREFIX=$dir
            if ! wineboot -i >"$log" 2>&1; then
                cat "$log" >&2
                exit 1
            fi
            if [ "$managed" = N ] &&
                ! wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$log" 2>&1; then
                cat "$log" >&2
                exit 1
            fi
            wineserver -w
            mkdir -p "$dir/drive_c/windows/Fonts"
            cp /usr/share/wine/fonts/* "$dir/drive_c/windows/Fonts/" || exit 1
            wineserver -k 2>/dev/null
            wineserver -w 2>/dev/null
            echo "$stamp" >"$dir/.yvl-prefix"
        fi
    ) 9>"$dir.lock" || { echo "wine-env: the Wine prefix $dir could not be made" >&2; return 1; }
}

# Safe in an EXIT trap under set -e: nothing here fails the caller.
wine_env_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [ -n "$wine_env_xvfb_pid" ]; then
        kill "$wine_env_xvfb_pid" 2>/dev/null || true
        wait "$wine_env_xvfb_pid" 2>/dev/null || true
        wine_env_xvfb_pid=
    fi
}
