#!/bin/sh
# Runs a Windows test program under Wine in a prefix of its own, so that console tests never
# share a wineserver with the window tests.
: "${YVL_WINEPREFIX:=${TMPDIR:-/tmp}/yvl-wine-console-$(id -u)}"
WINEPREFIX="$YVL_WINEPREFIX"
WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX WINEDEBUG
exec wine "$@"
