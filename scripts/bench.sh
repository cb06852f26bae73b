#!/usr/bin/env bash
# The benchmark: builds the release preset, makes a recording of real MPEG streams of at least
# 1 GiB, then
#   1. runs the in-memory benchmark: the whole conversion run over the recording held in memory,
#      the start-code search alone, and memchr over the same blocks;
#   2. in a memory-backed folder and in a disk-backed one (the build folder's file system), times
#      yvlconv converting the recording against cp and dd (bs=8k) copying it, yvlconv --sync
#      against cp followed by a sync of the copy (both wait for the disk), and ffmpeg reading
#      the converted stream, in rounds whose order changes from one to the next;
#   3. in both folders, times the .mpg conversion (the container output) against the .mvp
#      one of the same recording, the two alternating which goes first;
#   4. in the memory-backed folder, times the container outputs: .ts against .mpg, and .mkv and
#      .mp4 against ffmpeg remuxing the .mpg into the same container (-c copy), in turning order;
#   5. measures yvlconv's peak resident memory for .mvp, .mpg and .ts;
# and prints the medians, their ratios and the goals. Everything it makes is removed at the end.
#
# Settings (environment):
#   YVL_BENCH_DIR       memory-backed folder (default /dev/shm)
#   YVL_BENCH_DISK_DIR  disk-backed folder (default: a folder in the build folder)
#   YVL_BENCH_SIZE      least recording size, mkyvl's --min-size (default 1G)
#   YVL_BENCH_RUNS      rounds in each folder (default 9)
#   YVL_BUILD_DIR       build folder (default build/release)
#   YVL_BENCH_YVLCONV   the yvlconv to time (default the one built), e.g. an older build
#   YVL_BENCH_COMPARE   a second yvlconv (another build) to time against the first, pair by pair
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mem_dir=${YVL_BENCH_DIR:-/dev/shm}
size=${YVL_BENCH_SIZE:-1G}
runs=${YVL_BENCH_RUNS:-9}
build=${YVL_BUILD_DIR:-$top/build/release}

bash "$top/scripts/setup.sh" native
cmake --preset release -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target yvlconv mkyvl bench_extractor >/dev/null
yvlconv=${YVL_BENCH_YVLCONV:-$build/cli/yvlconv}
compare=${YVL_BENCH_COMPARE:-}
mkyvl=$build/tools/mkyvl
bench_extractor=$build/bench/bench_extractor
disk_dir=${YVL_BENCH_DISK_DIR:-$build}

# The recording, the converter's output and a copy, with room to spare.
need_kib=$((3 * 1024 * 1024 + 512 * 1024))
for dir in "$mem_dir" "$disk_dir"; do
    avail_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
    if [ "$avail_kib" -lt "$need_kib" ]; then
        echo "bench: $dir has $((avail_kib / 1024)) MiB free, about $((need_kib / 1024)) MiB are needed" >&2
        exit 1
    fi
done

mem_work=$(mktemp -d "$mem_dir/yvl-bench.XXXXXX")
disk_work=$(mktemp -d "$disk_dir/yvl-bench.XXXXXX")
trap 'rm -rf "$mem_work" "$disk_work"' EXIT
log=$mem_work/stderr.log

echo "bench: making a program stream (30 s, 720x576 MPEG-2 video at 8 Mbit/s, MP2 audio) ..."
ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=720x576:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
    -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -c:a mp2 -b:a 192k -f vob "$mem_work/source.mpg"
"$mkyvl" --min-size "$size" --from "$mem_work/source.mpg" "$mem_work/bench.yvl"
rm -f "$mem_work/source.mpg"
cp "$mem_work/bench.yvl" "$disk_work/bench.yvl"
bytes=$(stat -c %s "$mem_work/bench.yvl")

echo
echo "bench: in memory (Google Benchmark), the whole run against the search alone and memchr"
"$bench_extractor" --recording="$mem_work/bench.yvl" --max-mib=256 2>&1 |
    grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'

# Runs the command and prints "wall cpu": its elapsed seconds and its user plus system seconds.
# The CPU figure is steadier on a busy machine; the goals are about the wall clock. The untimed
# sync first writes back what an earlier run left dirty: a command that syncs would otherwise
# wait for the disk to take the file of the command before it as well.
timed() {
    local t
    sync
    t=$({ TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>>"$log"; } 2>&1) || {
        echo "bench: failed: $*" >&2
        cat "$log" >&2
        exit 1
    }
    awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
mibs() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "met" : "NOT met" }'; }

# Each output is removed before its run, outside the time: every program writes a new file.
convert() { rm -f "$work/bench.mvp"; timed "$yvlconv" -f -q -o "$work/bench.mvp" "$work/bench.yvl"; }
convert_sync() { rm -f "$work/bench.mvp"; timed "$yvlconv" -f -q --sync -o "$work/bench.mvp" "$work/bench.yvl"; }
convert_mpg() { rm -f "$work/bench.mpg"; timed "$yvlconv" -f -q -o "$work/bench.mpg" "$work/bench.yvl"; }
convert_other() { rm -f "$work/bench.mvp"; timed "$compare" -f -q -o "$work/bench.mvp" "$work/bench.yvl"; }
cp_copy() { rm -f "$work/copy"; timed cp "$work/bench.yvl" "$work/copy"; }
# A copy on the disk before the command ends, as yvlconv --sync's output is.
cp_sync_copy() { rm -f "$work/copy"; timed sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/bench.yvl" "$work/copy"; }
dd_copy() { rm -f "$work/copy"; timed dd if="$work/bench.yvl" of="$work/copy" bs=8k status=none; }
ffmpeg_read() { timed ffmpeg -nostdin -hide_banner -loglevel error -f mpeg -i "$work/bench.mvp" -c copy -f null -; }

summary=()
# Rounds in one folder: yvlconv, cp, yvlconv --sync, cp && sync and dd in an order that turns by
# one each round, then ffmpeg reading what this round's yvlconv wrote. Ratios are of the medians;
# the median of the rounds' own ratios follows in brackets.
bench_folder() {
    local name=$1 cp_goal=$2 sync_goal=$3
    work=$4
    local fs
    fs=$(stat -f -c %T "$work")
    echo
    echo "bench: $name folder $work ($fs), $runs rounds over $((bytes / 1048576)) MiB"
    # Untimed: the page cache, and an output for ffmpeg.
    convert >/dev/null
    cp_copy >/dev/null
    local conv=() cpt=() cst=() ddt=() fft=() syt=() r_cp=() r_cs=() r_dd=() r_ff=() c_cp=() c_ff=()
    local pair_mvp=() pair_mpg=() r_mpg=() r_other=()
    local i c p s d f a g x y
    for ((i = 0; i < runs; i++)); do
        case $((i % 5)) in
            0) c=$(convert); p=$(cp_copy); y=$(convert_sync); s=$(cp_sync_copy); d=$(dd_copy) ;;
            1) p=$(cp_copy); y=$(convert_sync); s=$(cp_sync_copy); d=$(dd_copy); c=$(convert) ;;
            2) y=$(convert_sync); s=$(cp_sync_copy); d=$(dd_copy); c=$(convert); p=$(cp_copy) ;;
            3) s=$(cp_sync_copy); d=$(dd_copy); c=$(convert); p=$(cp_copy); y=$(convert_sync) ;;
            4) d=$(dd_copy); c=$(convert); p=$(cp_copy); y=$(convert_sync); s=$(cp_sync_copy) ;;
        esac
        rm -f "$work/copy"
        f=$(ffmpeg_read)
        conv+=("$(wall "$c")") cpt+=("$(wall "$p")") cst+=("$(wall "$s")") ddt+=("$(wall "$d")") fft+=("$(wall "$f")")
        syt+=("$(wall "$y")")
        r_cp+=("$(ratio "$(wall "$c")" "$(wall "$p")")") r_cs+=("$(ratio "$(wall "$y")" "$(wall "$s")")")
        r_dd+=("$(ratio "$(wall "$c")" "$(wall "$d")")")
        r_ff+=("$(ratio "$(wall "$c")" "$(wall "$f")")")
        c_cp+=("$(ratio "$(cpu "$c")" "$(cpu "$p")")") c_ff+=("$(ratio "$(cpu "$c")" "$(cpu "$f")")")
        # The .mpg against the .mvp, back to back, the first of the pair turning each round; the
        # other build on the far side of the .mvp.
        if ((i % 2 == 0)); then
            [ -z "$compare" ] || x=$(convert_other)
            a=$(convert); g=$(convert_mpg)
        else
            g=$(convert_mpg); a=$(convert)
            [ -z "$compare" ] || x=$(convert_other)
        fi
        [ -z "$compare" ] || r_other+=("$(ratio "$(wall "$a")" "$(wall "$x")")")
        rm -f "$work/bench.mpg"
        pair_mvp+=("$(wall "$a")") pair_mpg+=("$(wall "$g")")
        r_mpg+=("$(ratio "$(wall "$g")" "$(wall "$a")")")
        printf '  round %d: yvlconv %ss, cp %ss, yvlconv --sync %ss, cp+sync %ss, dd %ss, ffmpeg read %ss; .mvp %ss, .mpg %ss\n' \
            $((i + 1)) "$(wall "$c")" "$(wall "$p")" "$(wall "$y")" "$(wall "$s")" "$(wall "$d")" \
            "$(wall "$f")" "$(wall "$a")" "$(wall "$g")"
    done
    local m_c m_p m_s m_d m_f m_y
    m_c=$(printf '%s\n' "${conv[@]}" | median)
    m_y=$(printf '%s\n' "${syt[@]}" | median)
    m_p=$(printf '%s\n' "${cpt[@]}" | median)
    m_s=$(printf '%s\n' "${cst[@]}" | median)
    m_d=$(printf '%s\n' "${ddt[@]}" | median)
    m_f=$(printf '%s\n' "${fft[@]}" | median)
    local m_a m_g q_mpg
    m_a=$(printf '%s\n' "${pair_mvp[@]}" | median)
    m_g=$(printf '%s\n' "${pair_mpg[@]}" | median)
    q_mpg=$(printf '%s\n' "${r_mpg[@]}" | median)
    local q_cp q_cs q_dd q_ff
    q_cp=$(ratio "$m_c" "$m_p") q_cs=$(ratio "$m_y" "$m_s") q_dd=$(ratio "$m_c" "$m_d") q_ff=$(ratio "$m_c" "$m_f")
    echo "  medians (wall clock):"
    printf '    yvlconv -f -q -o OUT REC            %7ss  %5s MiB/s\n' "$m_c" "$(mibs "$m_c")"
    printf '    cp REC COPY                         %7ss  %5s MiB/s\n' "$m_p" "$(mibs "$m_p")"
    printf '    yvlconv -f -q --sync -o OUT REC     %7ss  %5s MiB/s\n' "$m_y" "$(mibs "$m_y")"
    printf '    cp REC COPY && sync COPY            %7ss  %5s MiB/s\n' "$m_s" "$(mibs "$m_s")"
    printf '    dd if=REC of=COPY bs=8k             %7ss  %5s MiB/s\n' "$m_d" "$(mibs "$m_d")"
    printf '    ffmpeg -f mpeg -i OUT -c copy ...   %7ss\n' "$m_f"
    printf '    yvlconv ... -o OUT.mvp REC (paired) %7ss  %5s MiB/s\n' "$m_a" "$(mibs "$m_a")"
    printf '    yvlconv ... -o OUT.mpg REC (paired) %7ss  %5s MiB/s\n' "$m_g" "$(mibs "$m_g")"
    printf '  yvlconv / cp:     %s [%s] (goal <= %s: %s); in CPU time %s\n' "$q_cp" \
        "$(printf '%s\n' "${r_cp[@]}" | median)" "$cp_goal" "$(verdict "$q_cp" "$cp_goal")" \
        "$(printf '%s\n' "${c_cp[@]}" | median)"
    printf '  yvlconv --sync / (cp + sync of the copy): %s [%s] (goal <= %s: %s)\n' "$q_cs" \
        "$(printf '%s\n' "${r_cs[@]}" | median)" "$sync_goal" "$(verdict "$q_cs" "$sync_goal")"
    printf '  yvlconv / dd:     %s [%s]\n' "$q_dd" "$(printf '%s\n' "${r_dd[@]}" | median)"
    printf '  yvlconv / ffmpeg: %s [%s] (goal <= 0.50: %s); in CPU time %s\n' "$q_ff" \
        "$(printf '%s\n' "${r_ff[@]}" | median)" "$(verdict "$q_ff" 0.50)" \
        "$(printf '%s\n' "${c_ff[@]}" | median)"
    printf '  .mpg / .mvp:      %s [of the medians %s] (goal <= 1.15: %s)\n' "$q_mpg" \
        "$(ratio "$m_g" "$m_a")" "$(verdict "$q_mpg" 1.15)"
    if [ -n "$compare" ]; then
        printf '  yvlconv / %s: %s, median of the pairs\n' "$compare" \
            "$(printf '%s\n' "${r_other[@]}" | median)"
    fi
    summary+=("$(printf '%-6s yvlconv %ss, cp %ss, yvlconv --sync %ss, cp+sync %ss, dd %ss, ffmpeg %ss; yvlconv/cp %s (goal %s), --sync/(cp+sync) %s (goal %s), /dd %s, /ffmpeg %s (goal 0.50); .mpg/.mvp %s (goal 1.15)' \
        "$name" "$m_c" "$m_p" "$m_y" "$m_s" "$m_d" "$m_f" "$q_cp" "$cp_goal" "$q_cs" "$sync_goal" "$q_dd" "$q_ff" "$q_mpg")")
    rm -f "$work/bench.mvp" "$work/bench.mpg" "$work/copy"
}

bench_folder memory 1.05 1.0 "$mem_work"
bench_folder disk 1.25 1.0 "$disk_work"

# The container outputs, in the memory folder: each of yvlconv's four and ffmpeg's remux of the
# .mpg into Matroska and MP4, the order turning by one each round.
convert_to() { rm -f "$work/bench.$1"; timed "$yvlconv" -f -q -o "$work/bench.$1" "$work/bench.yvl"; }
remux_to() { rm -f "$work/remux.$1"; timed ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/bench.mpg" -map 0 -c copy "$work/remux.$1"; }
work=$mem_work
echo
echo "bench: container outputs in $work, $runs rounds"
convert_to mpg >/dev/null
declare -A took=()
jobs_list=("convert_to mpg" "convert_to ts" "convert_to mkv" "convert_to mp4" "remux_to mkv" "remux_to mp4")
for ((i = 0; i < runs; i++)); do
    line="  round $((i + 1)):"
    for ((j = 0; j < ${#jobs_list[@]}; j++)); do
        job=${jobs_list[$(((i + j) % ${#jobs_list[@]}))]}
        t=$($job)
        took[$job]+="$(wall "$t") "
        line+=" ${job/ /:} $(wall "$t")s"
    done
    echo "$line"
done
m_of() { printf '%s\n' ${took[$1]} | median; }
m_mpg=$(m_of "convert_to mpg") m_ts=$(m_of "convert_to ts") m_mkv=$(m_of "convert_to mkv")
m_mp4=$(m_of "convert_to mp4") m_rmkv=$(m_of "remux_to mkv") m_rmp4=$(m_of "remux_to mp4")
q_ts=$(ratio "$m_ts" "$m_mpg") q_mkv=$(ratio "$m_mkv" "$m_rmkv") q_mp4=$(ratio "$m_mp4" "$m_rmp4")
echo "  medians: .mpg ${m_mpg}s, .ts ${m_ts}s, .mkv ${m_mkv}s, .mp4 ${m_mp4}s; ffmpeg -c copy of the .mpg: .mkv ${m_rmkv}s, .mp4 ${m_rmp4}s"
printf '  .ts / .mpg: %s (goal <= 1.30: %s); .mkv / ffmpeg: %s, .mp4 / ffmpeg: %s (goal <= 0.50: %s, %s)\n' \
    "$q_ts" "$(verdict "$q_ts" 1.30)" "$q_mkv" "$q_mp4" "$(verdict "$q_mkv" 0.50)" "$(verdict "$q_mp4" 0.50)"
summary+=("$(printf 'containers .mpg %ss, .ts %ss (/.mpg %s, goal 1.30), .mkv %ss (/ffmpeg %ss: %s, goal 0.50), .mp4 %ss (/ffmpeg %ss: %s, goal 0.50)' \
    "$m_mpg" "$m_ts" "$q_ts" "$m_mkv" "$m_rmkv" "$q_mkv" "$m_mp4" "$m_rmp4" "$q_mp4")")
rm -f "$work"/bench.mpg "$work"/bench.ts "$work"/bench.mkv "$work"/bench.mp4 "$work"/remux.mkv "$work"/remux.mp4

# GNU time's maximum resident set size, in KiB, of each format the goals name.
peak_of() {
    /usr/bin/time -f '%M' "$yvlconv" -f -q -o "$mem_work/bench.$1" "$mem_work/bench.yvl" 2>&1 >/dev/null | tail -1
    rm -f "$mem_work/bench.$1"
}
peak_kib=$(peak_of mvp)
peak_mpg_kib=$(peak_of mpg)
peak_ts_kib=$(peak_of ts)

echo
echo "bench: summary (medians of $runs rounds)"
printf '  %s\n' "${summary[@]}"
printf '  yvlconv peak resident memory: .mvp %s KiB (goal < 8192 KiB: %s), .mpg %s KiB and .ts %s KiB (goal < 16384 KiB: %s, %s)\n' \
    "$peak_kib" "$(verdict "$peak_kib" 8191)" "$peak_mpg_kib" "$peak_ts_kib" \
    "$(verdict "$peak_mpg_kib" 16383)" "$(verdict "$peak_ts_kib" 16383)"
