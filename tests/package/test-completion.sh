#!/usr/bin/env bash
# The installed bash completion: option names come from each program's --help, and option
# values and inputs complete to the files and folders that fit.
#   test-completion.sh DESTDIR
source "$(dirname "$0")/lib.sh"
dest=$1
completions=$dest/usr/share/bash-completion/completions

# complete PROGRAM WORD...: the words bash offers for the last WORD, one a line, sorted.
complete_words() {
    (
        cd "$work/files" || exit 1
        PATH=$dest/usr/bin:$PATH
        source "$completions/$1"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        "_$1" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        printf '%s\n' "${COMPREPLY[@]}" | sort
    )
}

mkdir -p "$work/files/folder"
touch "$work/files/"{one.yvl,TWO.YVL,notes.txt,source.mpg,old.vob}

for program in yvlconv mkyvl; do
    long=$("$dest/usr/bin/$program" --help | grep -oE '^[[:space:]]+-[^[:space:]]*' |
        tr ',' '\n' | grep -oE '^[[:space:]]*--[-A-Za-z0-9]+' | tr -d '[:blank:]' | sort -u)
    [ -n "$long" ] || fail "$program --help lists no long options"
    same_lines "$program: -- offers every long option of --help" "$long" "$(complete_words "$program" --)"
done
same_lines "yvlconv: inputs are recordings and folders" "$(printf '%s\n' TWO.YVL folder one.yvl)" \
    "$(complete_words yvlconv -f "")"
same_lines "yvlconv: -d offers folders only" "folder" "$(complete_words yvlconv -d "")"
same_lines "yvlconv: --format offers the formats" "$(printf '%s\n' mkv mp4 mpg mvp ts)" \
    "$(complete_words yvlconv --format "")"
same_lines "mkyvl: --from offers program streams and folders" \
    "$(printf '%s\n' folder old.vob source.mpg)" "$(complete_words mkyvl --from "")"
same_lines "mkyvl: a number has nothing to complete" "" "$(complete_words mkyvl --synthetic "")"
finish
