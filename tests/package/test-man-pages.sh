#!/usr/bin/env bash
# The installed manual pages as man shows them: they render without a warning, carry the
# sections a user looks for and the version, and have an entry for every option --help lists.
#   test-man-pages.sh DESTDIR VERSION CHECK_MAN_OPTIONS
source "$(dirname "$0")/lib.sh"
dest=$1
version=$2
check_options=$3

for program in yvlconv mkyvl; do
    page=$dest/usr/share/man/man1/$program.1.gz
    warnings=$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program(1) renders with warnings: $warnings"
    text=$(MANWIDTH=100 man -l "$page" 2>/dev/null | col -b)
    for heading in "NAME" "SYNOPSIS" "DESCRIPTION" "OPTIONS" "EXIT STATUS" "EXAMPLES" "SEE ALSO"; do
        grep -qx "$heading" <<<"$text" || fail "$program(1) has no $heading section"
    done
    if [ "$program" = yvlconv ]; then
        grep -qx "OUTPUT NAMES" <<<"$text" || fail "yvlconv(1) has no OUTPUT NAMES section"
    fi
    grep -qE "^[[:space:]]+$program - " <<<"$text" || fail "$program(1) has no NAME line"
    tail -n 1 <<<"$text" | grep -qF "$program $version" || fail "$program(1) does not show $version"
    check "$program(1) lists every option of --help" \
        bash "$check_options" --rendered "$dest/usr/bin/$program" "$page"
done
finish
