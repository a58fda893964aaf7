#!/usr/bin/env bash
# file-pass.sh SIZE_MIB [ROUNDS]
#
# Times the encrypt screen's file pass (tarvelin_filepass) on a random file of SIZE_MIB MiB against the
# same reads and writes without the transform (dd bs=1M) and against cp, in alternating rounds, and
# prints the medians, the pass's peak memory and, last, the median of the per-round ratios
# tarvelin/dd. Writes on shared machines are noisy: trust the paired ratio more than the times.
#
# The build directory is $TARVELIN_BUILD (default ./build); the file lives in a temporary directory
# under $TMPDIR (default /tmp) and is removed at the end.
set -euo pipefail

usage() { echo "usage: $0 SIZE_MIB [ROUNDS]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
size_mib=$1
rounds=${2:-7}
[[ $size_mib =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

build=${TARVELIN_BUILD:-./build}
filepass=$build/bench/tarvelin_filepass
[[ -x $filepass ]] || { echo "$0: $filepass not found; build the target tarvelin_filepass" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/source
dst=$work/destination

# Source and destination both live here, so both must fit, with a margin.
need_kib=$(( size_mib * 1024 * 2 + 64 * 1024 ))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    echo "$0: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
    exit 1
fi

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$src"
cat "$src" > /dev/null  # into the page cache, so every round reads from memory
# One untimed copy: the first write of this much data pays for the kernel making room for it, several
# times the cost of a later round, whichever tool happens to go first.
dd if="$src" of="$dst" bs=1M status=none

# Seconds taken by the command, with the destination removed and earlier writes flushed first, so
# that no round pays for the write-back of the one before.
time_it() {
    rm -f "$dst"
    sync
    local start end
    start=$EPOCHREALTIME
    "$@"
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pass_times=() dd_times=() cp_times=() ratios=()
peak_kib=0
for ((round = 1; round <= rounds; round++)); do
    # The order turns every round so that no tool always runs right after the same one.
    order=(pass dd cp)
    shift_by=$(( (round - 1) % 3 ))
    order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
    for tool in "${order[@]}"; do
        case $tool in
            pass)
                t=$(time_it "$filepass" "$src" "$dst" 6 2> "$work/pass.err") || { cat "$work/pass.err" >&2; exit 1; }
                [[ $(stat -c %s "$dst") == $(stat -c %s "$src") ]] || { echo "$0: pass output has the wrong size" >&2; exit 1; }
                kib=$(awk '/^peak RSS:/ { print $3 }' "$work/pass.err")
                (( kib > peak_kib )) && peak_kib=$kib
                pass_t=$t; pass_times+=("$t") ;;
            dd) t=$(time_it dd if="$src" of="$dst" bs=1M status=none); dd_t=$t; dd_times+=("$t") ;;
            cp) t=$(time_it cp "$src" "$dst"); cp_times+=("$t") ;;
        esac
    done
    ratio=$(awk -v a="$pass_t" -v b="$dd_t" 'BEGIN { printf "%.4f", a / b }')
    ratios+=("$ratio")
    printf 'round %d: tarvelin %.3f s, dd %.3f s, cp %.3f s, tarvelin/dd %.2f\n' \
        "$round" "$pass_t" "$dd_t" "${cp_times[-1]}" "$ratio"
done

pass_med=$(printf '%s\n' "${pass_times[@]}" | median)
dd_med=$(printf '%s\n' "${dd_times[@]}" | median)
cp_med=$(printf '%s\n' "${cp_times[@]}" | median)
ratio_med=$(printf '%s\n' "${ratios[@]}" | median)
rate() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }

echo "file: $size_mib MiB, $rounds rounds"
printf 'median tarvelin_filepass: %.3f s (%s MiB/s)\n' "$pass_med" "$(rate "$pass_med")"
printf 'median dd bs=1M:          %.3f s (%s MiB/s)\n' "$dd_med" "$(rate "$dd_med")"
printf 'median cp:                %.3f s (%s MiB/s)\n' "$cp_med" "$(rate "$cp_med")"
echo "peak RSS of the pass: $peak_kib KiB"
printf 'ratio tarvelin/dd: %.2f\n' "$ratio_med"
