#!/usr/bin/env bash
# The benchmark: builds the release preset, makes a recording of real MPEG streams of at least
# 1 GiB in a memory-backed folder, then
#   1. runs the in-memory benchmark of the packet extractor against memchr over its blocks;
#   2. times yvlconv converting the recording against dd copying it (bs=8k), alternating;
#   3. times yvlconv against ffmpeg reading the resulting packet stream, alternating;
# and prints the median ratios. Everything it makes in the folder is removed at the end.
#
# Settings (environment):
#   YVL_BENCH_DIR    folder for the recording and the outputs (default /dev/shm)
#   YVL_BENCH_SIZE   least recording size, mkyvl's --min-size (default 1G)
#   YVL_BENCH_RUNS   timed runs of each program (default 7)
#   YVL_BUILD_DIR    build folder (default build/release)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dir=${YVL_BENCH_DIR:-/dev/shm}
size=${YVL_BENCH_SIZE:-1G}
runs=${YVL_BENCH_RUNS:-7}
build=${YVL_BUILD_DIR:-$top/build/release}

bash "$top/scripts/setup.sh" native
cmake --preset release -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target yvlconv mkyvl bench_extractor >/dev/null
yvlconv=$build/cli/yvlconv
mkyvl=$build/tools/mkyvl
bench_extractor=$build/bench/bench_extractor

# The recording, the converter's output and dd's copy, with room to spare.
need_kib=$((4 * 1024 * 1024 + 512 * 1024))
avail_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "$avail_kib" -lt "$need_kib" ]; then
    echo "bench: $dir has $((avail_kib / 1024)) MiB free, about $((need_kib / 1024)) MiB are needed" >&2
    exit 1
fi

work=$(mktemp -d "$dir/yvl-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
rec=$work/bench.yvl
out=$work/bench.mvp
copy=$work/bench.copy

echo "bench: making a program stream (30 s, 720x576 MPEG-2 video at 8 Mbit/s, MP2 audio) ..."
ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=720x576:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
    -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -c:a mp2 -b:a 192k -f vob "$work/source.mpg"
"$mkyvl" --min-size "$size" --from "$work/source.mpg" "$rec"
rm -f "$work/source.mpg"

echo
echo "bench: in memory, the extractors against memchr over the same blocks"
"$bench_extractor" --recording="$rec" --max-mib=256 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'

# Runs the command and prints "wall cpu": its elapsed seconds and its user plus system seconds.
# The CPU figure is steadier on a busy machine; the goals are about the wall clock.
timed() {
    local t
    t=$({ TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>>"$work/stderr.log"; } 2>&1) || {
        echo "bench: failed: $*" >&2
        cat "$work/stderr.log" >&2
        exit 1
    }
    awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }

convert() { rm -f "$out"; timed "$yvlconv" -f -q -o "$out" "$rec"; }
dd_copy() { rm -f "$copy"; timed dd if="$rec" of="$copy" bs=8k status=none; }
ffmpeg_read() { timed ffmpeg -nostdin -hide_banner -loglevel error -f mpeg -i "$out" -c copy -f null -; }

bytes=$(stat -c %s "$rec")
echo
echo "bench: $runs rounds over $rec ($((bytes / 1048576)) MiB), order alternating"
convert >/dev/null  # one untimed run: page cache, and an output for ffmpeg to read
conv_times=() dd_times=() ff_times=() dd_ratios=() ff_ratios=() dd_cpu_ratios=() ff_cpu_ratios=()
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
        c=$(convert)
        d=$(dd_copy)
    else
        d=$(dd_copy)
        c=$(convert)
    fi
    rm -f "$copy"
    if ((i % 2)); then
        f=$(ffmpeg_read)
        c2=$(convert)
    else
        c2=$(convert)
        f=$(ffmpeg_read)
    fi
    conv_times+=("$(wall "$c")" "$(wall "$c2")") dd_times+=("$(wall "$d")") ff_times+=("$(wall "$f")")
    dd_ratios+=("$(ratio "$(wall "$c")" "$(wall "$d")")") ff_ratios+=("$(ratio "$(wall "$c2")" "$(wall "$f")")")
    dd_cpu_ratios+=("$(ratio "$(cpu "$c")" "$(cpu "$d")")") ff_cpu_ratios+=("$(ratio "$(cpu "$c2")" "$(cpu "$f")")")
    printf '  round %d: yvlconv %ss, dd %ss (ratio %s); yvlconv %ss, ffmpeg read %ss (ratio %s)\n' \
        "$i" "$(wall "$c")" "$(wall "$d")" "${dd_ratios[-1]}" "$(wall "$c2")" "$(wall "$f")" "${ff_ratios[-1]}"
done

m_conv=$(printf '%s\n' "${conv_times[@]}" | median)
m_dd=$(printf '%s\n' "${dd_times[@]}" | median)
m_ff=$(printf '%s\n' "${ff_times[@]}" | median)
r_dd=$(printf '%s\n' "${dd_ratios[@]}" | median)
r_ff=$(printf '%s\n' "${ff_ratios[@]}" | median)
rc_dd=$(printf '%s\n' "${dd_cpu_ratios[@]}" | median)
rc_ff=$(printf '%s\n' "${ff_cpu_ratios[@]}" | median)
mibs() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "met" : "NOT met" }'; }

echo
echo "bench: medians over $runs rounds, recording of $((bytes / 1048576)) MiB in $dir"
echo "  wall clock:"
printf '  yvlconv -f -q -o OUT REC          %8ss  %6s MiB/s\n' "$m_conv" "$(mibs "$m_conv")"
printf '  dd if=REC of=COPY bs=8k           %8ss  %6s MiB/s\n' "$m_dd" "$(mibs "$m_dd")"
printf '  ffmpeg -f mpeg -i OUT -c copy ... %8ss\n' "$m_ff"
printf '  yvlconv / dd copy:      %s (goal <= 1.10: %s); in CPU time %s\n' "$r_dd" "$(verdict "$r_dd" 1.10)" "$rc_dd"
printf '  yvlconv / ffmpeg read:  %s (goal <= 0.60: %s); in CPU time %s\n' "$r_ff" "$(verdict "$r_ff" 0.60)" "$rc_ff"
