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
        # Each format of --help's list is an entry of its own, not words run into a paragraph.
        entries=$("$dest/usr/bin/yvlconv" --help | sed -nE 's/^  ([a-z0-9]+ \(\.[a-z0-9]+\))  .*/\1/p')
        [ -n "$entries" ] || fail "yvlconv --help lists no formats"
        while read -r entry; do
            grep -qxE "[[:space:]]+${entry//[().]/\\&}" <<<"$text" ||
                fail "yvlconv(1) has no entry of its own for the format $entry"
        done <<<"$entries"
        # Wide enough that no sentence is broken or hyphenated.
        MANWIDTH=1000 man -l "$page" 2>/dev/null | col -b | sed -n '/^EXIT STATUS$/,/^[A-Z]/p' |
            grep -q "write to standard output or standard error failed" ||
            fail "yvlconv(1)'s EXIT STATUS has no failed write to stdout or stderr"
    fi
    grep -qE "^[[:space:]]+$program - " <<<"$text" || fail "$program(1) has no NAME line"
    tail -n 1 <<<"$text" | grep -qF "$program $version" || fail "$program(1) does not show $version"
    check "$program(1) lists every option of --help" \
        bash "$check_options" --rendered "$dest/usr/bin/$program" "$page"
done
finish
