#!/usr/bin/env bash
# The fixture of the install tests: `cmake --install` of the build into DESTDIR, prefix /usr,
# as a distribution's packaging would run it.
#   install-tree.sh BUILD_DIR DESTDIR
set -euo pipefail
build=$1
dest=$2
rm -rf "$dest"
DESTDIR=$dest cmake --install "$build" --prefix /usr
