# Helpers of the package tests, sourced by each: a work folder removed at the end, checks that
# count their failures, and a real MPEG sample that ffprobe judges after the conversion.
set -uo pipefail
export LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/yvl-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check WHAT COMMAND...: runs COMMAND, and counts a failure named WHAT when it fails.
check() {
    local what=$1
    shift
    "$@" || fail "$what"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# make_sample MKYVL DIR: two seconds of ffmpeg's test picture and tone as an MPEG program
# stream (50 video frames), packed by MKYVL into DIR/sample.yvl.
make_sample() {
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=352x288:rate=25:duration=2 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
        -c:v mpeg2video -c:a mp2 -f vob "$2/sample.mpg" &&
        "$1" -q --from "$2/sample.mpg" "$2/sample.yvl"
}

# judge_stream FILE: ffprobe reads FILE as an MPEG program stream with an MPEG-2 video stream of
# the sample's 50 frames and an MP2 audio stream.
judge_stream() {
    local codecs frames
    # Without --flush-last the last packet of each kind stays out, so the last picture may be
    # damaged; ffprobe's word on that is not shown.
    codecs=$(ffprobe -v error -f mpeg -show_entries stream=codec_name -of default=nw=1:nk=1 "$1" |
        sort | tr '\n' ' ')
    frames=$(ffprobe -v error -f mpeg -select_streams v -count_frames \
        -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1" 2>/dev/null)
    if [ "$codecs" != "mp2 mpeg2video " ] || [ "$frames" != 50 ]; then
        echo "ffprobe on $1: streams '$codecs', video frames '$frames'" >&2
        return 1
    fi
}

# same_lines WHAT EXPECTED ACTUAL: the two texts are equal; otherwise their difference is shown.
same_lines() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2
    fi
}
