#!/usr/bin/env bash
# The Windows zip: it unpacks into one folder of the two programs and README.txt with CR LF
# line ends; its yvlconv.exe under Wine converts a real sample to the same bytes as the native
# yvlconv; and its YVL_Converter.exe passes the window tests' start-up checks and a conversion
# through its window, beside that yvlconv.exe.
#   test-zip.sh ZIP VERSION NATIVE_MKYVL NATIVE_YVLCONV WIN32_BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib.sh"
zip=$1
version=$2
mkyvl=$3
yvlconv=$4
win32=$5
source_dir=$6

if [ ! -f "$zip" ]; then
    echo "FAIL: $zip is missing; scripts/package.sh makes it" >&2
    exit 1
fi
check "unzip" unzip -q "$zip" -d "$work/unpacked"
folder=$work/unpacked/YVL_Converter-$version-win32
same_lines "the zip's files" "$(printf '%s\n' "YVL_Converter-$version-win32/README.txt" \
    "YVL_Converter-$version-win32/YVL_Converter.exe" "YVL_Converter-$version-win32/yvlconv.exe")" \
    "$(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | sort)"
readme=$folder/README.txt
[ -s "$readme" ] && [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] ||
    fail "README.txt does not end every line with CR LF"
grep -qF "YVL Converter $version" "$readme" || fail "README.txt does not name version $version"

# The console runs get a Wine prefix of their own, as the win32 build's console tests do.
export YVL_WINEPREFIX=$work/wine-console
wine_console() { bash "$source_dir/cmake/wine-run.sh" "$@"; }
same_lines "yvlconv.exe --version" "yvlconv $version" "$(wine_console "$folder/yvlconv.exe" --version | tr -d '\r')"
check "the sample" make_sample "$mkyvl" "$work"
(cd "$work" && wine_console "$folder/yvlconv.exe" -q -o windows.mvp sample.yvl) ||
    fail "yvlconv.exe converts under Wine"
check "the native yvlconv converts" "$yvlconv" -q -o "$work/native.mvp" "$work/sample.yvl"
check "yvlconv.exe writes what yvlconv writes" cmp "$work/windows.mvp" "$work/native.mvp"
check "ffprobe reads yvlconv.exe's output" judge_stream "$work/windows.mvp"
WINEPREFIX=$YVL_WINEPREFIX wineserver -k 2>/dev/null

# The window program, run by the window-test driver in a private Xvfb; the driver's checks
# at start-up and one conversion through the window, compared with the zip's yvlconv.exe.
driver=$win32/tests/wine/yvl_wine_driver.exe
if [ ! -f "$driver" ]; then
    fail "$driver is missing; the win32 build makes it"
    finish
fi
bash "$source_dir/tests/wine/run-wine-test.sh" --state "$win32/tests/wine/wine-state" --locale 1033 \
    --exe "$folder/YVL_Converter.exe" --yvlconv "$folder/yvlconv.exe" \
    -- "$driver" --gtest_filter='MainWindow.*:Conversion.ReadSaveStart*' >"$work/window.txt" 2>&1
status=$?
tr -d '\r' <"$work/window.txt"
[ $status -eq 0 ] || fail "the window tests fail on the unpacked YVL_Converter.exe"
grep -q '^\[       OK \] MainWindow\.' "$work/window.txt" || fail "no start-up check ran"
grep -q '^\[       OK \] Conversion\.' "$work/window.txt" || fail "no conversion through the window ran"
finish
