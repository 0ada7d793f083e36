#!/usr/bin/env bash
# What a monitoring session costs with this build against an older one, side by side: the
# realtime session bench runs each program in turn on each road (the recording standing in for
# the microphone, and the sound server's capture), in interleaved pairs whose order alternates,
# so both programs of a pair meet the same load. A machine's load moves from minute to minute:
# a ratio within one pair means more than two averages taken apart.
#
# Usage: bench/compare_builds.sh --old PATH [--new PATH] [--pairs N] [--seconds N]
#                                [--roads file|pulse|both] [--pulse-output default|none]
#                                [--bench PATH]
#   --old PATH      the older program (its "tessivon")
#   --new PATH      the program measured against it (default: build/release/tessivon)
#   --pairs N       pairs per road (default 3)
#   --seconds N     seconds of audio per run (default 120)
#   --roads         the roads measured (default both)
#   --pulse-output  the sound server's road with playback ("default", the default) or without
#   --bench PATH    the realtime session bench (default: build/test/bench/realtime_session_bench)
#
# Prints key=value lines: each run's CPU seconds per audio hour and the load it met
# (pair.N.ROAD.new=, pair.N.ROAD.old=, pair.N.ROAD.ratio=, pair.N.ROAD.load=), then per road
# the ratio new/old over the pairs: ROAD.ratio_median=, ROAD.ratio_min=, ROAD.ratio_max=,
# ROAD.dearer_pairs= (pairs where the new program cost more, of all pairs measured).
set -euo pipefail
cd "$(dirname "$0")/.."

old="" new="build/release/tessivon" pairs=3 seconds=120 roads=both output=default
bench="build/test/bench/realtime_session_bench"
usage() {
    echo "usage: bench/compare_builds.sh --old PATH [--new PATH] [--pairs N] [--seconds N]" \
        "[--roads file|pulse|both] [--pulse-output default|none] [--bench PATH]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --old) old=${2:-}; shift 2 ;;
    --new) new=${2:-}; shift 2 ;;
    --pairs) pairs=${2:-}; shift 2 ;;
    --seconds) seconds=${2:-}; shift 2 ;;
    --roads) roads=${2:-}; shift 2 ;;
    --pulse-output) output=${2:-}; shift 2 ;;
    --bench) bench=${2:-}; shift 2 ;;
    *) usage ;;
    esac
done
[ -n "$old" ] || usage
[[ "$pairs" =~ ^[1-9][0-9]*$ ]] || { echo "compare_builds: --pairs must be a whole number above 0" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "compare_builds: --seconds must be a whole number" >&2; exit 2; }
case "$roads" in file) list=(file) ;; pulse) list=(pulse) ;; both) list=(file pulse) ;; *) usage ;; esac
case "$output" in default | none) ;; *) usage ;; esac
for p in "$old" "$new" "$bench"; do
    [ -x "$p" ] || { echo "compare_builds: cannot run $p" >&2; exit 2; }
done

# The bench's key for a road's whole-process cost.
key() {
    case "$1" in
    file) echo realtime_cpu_s_per_audio_hour ;;
    pulse) [ "$output" = none ] && echo realtime_cpu_s_per_audio_hour_pulse_no_output ||
        echo realtime_cpu_s_per_audio_hour_pulse ;;
    esac
}

# One run: prints the cost, or nothing when the road could not be measured.
run() { # program road
    local out
    out=$("$bench" --seconds "$seconds" --input "$2" --pulse-output "$output" --program "$1" 2>/dev/null) || true
    printf '%s\n' "$out" | sed -n "s/^$(key "$2")=//p" | head -n1
}

declare -A ratios
for ((i = 1; i <= pairs; i++)); do
    for road in "${list[@]}"; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        # The order alternates from pair to pair, so neither program always meets the later load.
        if ((i % 2 == 1)); then
            n=$(run "$new" "$road"); o=$(run "$old" "$road")
        else
            o=$(run "$old" "$road"); n=$(run "$new" "$road")
        fi
        load="$load-$(cut -d' ' -f1 /proc/loadavg)"
        echo "pair.$i.$road.new=${n:-none}"
        echo "pair.$i.$road.old=${o:-none}"
        echo "pair.$i.$road.load=$load"
        if [ -n "$n" ] && [ -n "$o" ] && awk -v o="$o" 'BEGIN { exit !(o > 0) }'; then
            r=$(awk -v n="$n" -v o="$o" 'BEGIN { printf "%.3f", n / o }')
            echo "pair.$i.$road.ratio=$r"
            ratios[$road]="${ratios[$road]:-} $r"
        else
            echo "pair.$i.$road.ratio=none"
        fi
    done
done

for road in "${list[@]}"; do
    values=${ratios[$road]:-}
    if [ -z "$values" ]; then
        echo "$road.ratio_median=none"
        continue
    fi
    printf '%s\n' $values | sort -g | awk -v road="$road" '
        { v[NR] = $1; if ($1 > 1) dearer++ }
        END {
            median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%s.ratio_median=%.3f\n%s.ratio_min=%.3f\n%s.ratio_max=%.3f\n%s.dearer_pairs=%d/%d\n",
                road, median, road, v[1], road, v[NR], road, dearer + 0, NR
        }'
done
echo "load_average=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
