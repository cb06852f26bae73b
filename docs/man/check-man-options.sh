#!/usr/bin/env bash
# Fails when a manual page has no entry for an option that the program's --help lists.
#
#   check-man-options.sh [--rendered] PROGRAM PAGE
#
# PAGE is the roff source, where an entry is the tag line after .TP; with --rendered the page is
# formatted by man -l first, and an entry is an indented line that begins with the option.
set -euo pipefail

rendered=0
if [ "${1:-}" = --rendered ]; then
    rendered=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: check-man-options.sh [--rendered] PROGRAM PAGE" >&2
    exit 2
fi
program=$1
page=$2

# The option names at the head of an entry line: "-h,--help", "-o, --output FILE", "--stats".
names_of_entries() {
    sed -nE 's/^[[:space:]]+(-)/\1/p' |
        grep -oE '^--?[A-Za-z0-9][-A-Za-z0-9]*(,[[:space:]]*--?[A-Za-z0-9][-A-Za-z0-9]*)*' |
        tr ',' '\n' | tr -d '[:blank:]' | sort -u
}

help=$("$program" --help) || { echo "check-man-options: $program --help failed" >&2; exit 1; }
wanted=$(printf '%s\n' "$help" | names_of_entries)
if [ -z "$wanted" ]; then
    echo "check-man-options: $program --help lists no options" >&2
    exit 1
fi

if [ $rendered -eq 1 ]; then
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b) || {
        echo "check-man-options: man -l $page failed" >&2
        exit 1
    }
else
    # Tag lines of .TP, with font changes and escapes removed.
    text=$(awk 'previous == ".TP" { print "  " $0 } { previous = $0 }' "$page" |
        sed -E 's/\\f([BIRP]|\(..)//g; s/\\[,\/&]//g; s/\\-/-/g')
fi
listed=$(printf '%s\n' "$text" | names_of_entries)

missing=$(comm -23 <(printf '%s\n' "$wanted") <(printf '%s\n' "$listed"))
if [ -n "$missing" ]; then
    echo "check-man-options: $page lacks an entry for:" $missing >&2
    exit 1
fi
