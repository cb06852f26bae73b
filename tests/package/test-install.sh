#!/usr/bin/env bash
# The installed tree: every file where GNUInstallDirs puts it and nothing else, the installed
# programs' version, and the installed yvlconv converting a real sample.
#   test-install.sh DESTDIR VERSION
source "$(dirname "$0")/lib.sh"
dest=$1
version=$2

expected="usr/bin/mkyvl
usr/bin/yvlconv
usr/share/bash-completion/completions/mkyvl
usr/share/bash-completion/completions/yvlconv
usr/share/doc/yvl-converter/changelog.gz
usr/share/doc/yvl-converter/copyright
usr/share/man/man1/mkyvl.1.gz
usr/share/man/man1/yvlconv.1.gz"
same_lines "the installed files" "$expected" "$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)"

bin=$dest/usr/bin
same_lines "yvlconv --version" "yvlconv $version" "$("$bin/yvlconv" --version)"
same_lines "mkyvl --version" "mkyvl $version" "$("$bin/mkyvl" --version)"

check "the sample" make_sample "$bin/mkyvl" "$work"
mkdir "$work/out"
check "the installed yvlconv converts" "$bin/yvlconv" -q -d "$work/out" "$work/sample.yvl"
check "ffprobe reads the output" judge_stream "$work/out/sample.mvp"
# A usage error is told apart from a failed file.
"$bin/yvlconv" --no-such-option "$work/sample.yvl" 2>/dev/null
check "a usage error exits with 2" test $? -eq 2

check "the changelog names this version" \
    bash -c "zcat '$dest/usr/share/doc/yvl-converter/changelog.gz' | head -n 1 | grep -qF '($version)'"
finish
