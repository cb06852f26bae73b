# bash completion for yvlconv and mkyvl. The option names and yvlconv's formats come from the
# program's own --help, so options and formats added later complete without a change here.
# Installed once under each program's name, so that bash-completion loads it for either.

# The option names that "$1 --help" lists at the head of its entry lines.
_yvl_options() {
    "$1" --help 2>/dev/null |
        sed -nE 's/^[[:space:]]+(--?[A-Za-z0-9][-A-Za-z0-9]*([,[:space:]]+--?[A-Za-z0-9][-A-Za-z0-9]*)*).*/\1/p' |
        tr ',' ' '
}

# The format names that "$1 --help" lists under "Formats:", one entry a line as "  NAME (.EXT)".
# The help takes them from the program's table, so a build offers what it writes.
_yvl_formats() {
    "$1" --help 2>/dev/null |
        sed -nE '/^Formats:/,/^[^[:space:]]/s/^  ([A-Za-z0-9]+) \(\.[A-Za-z0-9]+\) .*/\1/p'
}

# Files matching the extended pattern $2 (case ignored) and folders, for the word $1.
_yvl_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(shopt -s extglob nocaseglob nocasematch; compgen -f -X "!$2" -- "$1") $(compgen -d -- "$1"))
}

# An option of program $1 for a word $2 that begins with "-", a recording or a folder otherwise.
_yvl_options_or_recordings() {
    if [[ $2 == -* ]]; then
        COMPREPLY=($(compgen -W "$(_yvl_options "$1")" -- "$2"))
    else
        _yvl_files "$2" '*.yvl'
    fi
}

_yvlconv() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        -o | --output)
            _yvl_files "$cur" '*'
            return
            ;;
        -d | --directory)
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "$(_yvl_formats "$1")" -- "$cur"))
            return
            ;;
        --edl)
            _yvl_files "$cur" '*.@(edl|txt)'
            return
            ;;
        --split)
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -W "size: duration: timestamps:" -- "$cur"))
            return
            ;;
        --keep | --cut)
            COMPREPLY=()  # ranges, typed
            return
            ;;
    esac
    _yvl_options_or_recordings "$1" "$cur"
}

_mkyvl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        --from)
            _yvl_files "$cur" '*.@(mpg|mpeg|vob|ps|ts|m2ts|mts)'
            return
            ;;
        --list)
            _yvl_files "$cur" '*'
            return
            ;;
        --synthetic | --seed | --tail | --min-size)
            # A number: nothing to offer.
            COMPREPLY=()
            return
            ;;
    esac
    _yvl_options_or_recordings "$1" "$cur"
}

complete -F _yvlconv yvlconv
complete -F _mkyvl mkyvl
