#!/usr/bin/env bash
# The Debian package: lintian finds no error in it, its fields are what a user's apt shows, its
# dependencies were computed from the binaries, and dpkg installs it into a throwaway root (its
# database a copy of this system's, so that the dependencies are checked against it) where its
# yvlconv converts a real sample.
#   test-deb.sh DEB VERSION
source "$(dirname "$0")/lib.sh"
deb=$1
version=$2

if [ ! -f "$deb" ]; then
    echo "FAIL: $deb is missing; scripts/package.sh makes it" >&2
    exit 1
fi

# lintian: errors fail; warnings are shown.
lintian --info --display-level ">=warning" --fail-on error "$deb" >"$work/lintian.txt" 2>&1
status=$?
cat "$work/lintian.txt"
[ $status -eq 0 ] || fail "lintian reports errors"

field() { dpkg-deb --field "$deb" "$1"; }
same_lines "Package" "yvl-converter" "$(field Package)"
same_lines "Version" "$version" "$(field Version)"
same_lines "Section" "video" "$(field Section)"
same_lines "Priority" "optional" "$(field Priority)"
field Maintainer | grep -qE '^[^<]+ <[^@>]+@[^>]+>$' || fail "Maintainer is not 'Name <address>'"
field Depends | grep -qE '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends has no versioned libc6"
field Depends | grep -qE '(^|, )libstdc\+\+6 \(>= [0-9.]+\)' || fail "Depends has no libstdc++6"
# The .ts and .mkv outputs load libavformat when they run.
field Recommends | grep -qE '(^|, )libavformat[0-9]+(,|$)' || fail "Recommends has no libavformat"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long part"

# The binaries are stripped.
dpkg-deb -x "$deb" "$work/unpacked"
for program in yvlconv mkyvl; do
    file -b "$work/unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

root=$work/root
admin=$work/admin
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
dpkg_here() {
    PATH=$PATH:/usr/sbin:/sbin dpkg --instdir="$root" --admindir="$admin" --log="$work/dpkg.log" \
        --force-not-root --force-script-chrootless "$@"
}
if ! dpkg_here --install "$deb" >"$work/dpkg.txt" 2>&1; then
    cat "$work/dpkg.txt" >&2
    fail "dpkg --install into the throwaway root"
fi
dpkg_here --status yvl-converter 2>/dev/null | grep -qx 'Status: install ok installed' ||
    fail "dpkg does not record the package as installed"
dpkg_here --listfiles yvl-converter 2>/dev/null | grep -qx /usr/bin/yvlconv ||
    fail "dpkg does not list /usr/bin/yvlconv"

bin=$root/usr/bin
same_lines "yvlconv --version" "yvlconv $version" "$("$bin/yvlconv" --version)"
check "the sample" make_sample "$bin/mkyvl" "$work"
check "the installed yvlconv converts" "$bin/yvlconv" -q -o "$work/sample.mvp" "$work/sample.yvl"
check "ffprobe reads the output" judge_stream "$work/sample.mvp"

if ! dpkg_here --remove yvl-converter >"$work/dpkg.txt" 2>&1 || [ -e "$bin/yvlconv" ]; then
    cat "$work/dpkg.txt" >&2
    fail "dpkg --remove leaves the programs"
fi
finish
