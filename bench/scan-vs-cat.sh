#!/usr/bin/env bash
# scan-vs-cat.sh SIZE_MIB [ROUNDS]
#
# Times the decrypt-archive screen's scan (tarvelin_scan) on an archive-like file of SIZE_MIB MiB
# (random bytes with real end markers between them) against cat reading the same file to /dev/null,
# in alternating rounds, with the file in the page cache. Prints the medians and, last, the median of
# the per-round ratios scan/cat.
#
# The build directory is $TARVELIN_BUILD (default ./build/rel); the file lives in a temporary directory
# under $TMPDIR (default /tmp) and is removed at the end.
set -euo pipefail

usage() { echo "usage: $0 SIZE_MIB [ROUNDS]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
size_mib=$1
rounds=${2:-7}
[[ $size_mib =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

build=${TARVELIN_BUILD:-./build/rel}
scan=$build/bench/tarvelin_scan
[[ -x $scan ]] || { echo "$0: $scan not found; build the target tarvelin_scan" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/archive

need_kib=$(( size_mib * 1024 + 64 * 1024 ))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    echo "$0: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
    exit 1
fi

# Members of random bytes (as transformed bytes look), each followed by its marker; the members' sizes
# vary so the markers fall at every place relative to the scan's chunks.
total=$(( size_mib * 1024 * 1024 ))
members=0
{
    written=0
    while (( written + 5 < total )); do
        member=$(( (RANDOM * 32768 + RANDOM) % (16 * 1024 * 1024) ))
        (( member > total - written - 5 )) && member=$(( total - written - 5 ))
        head -c "$member" /dev/urandom
        printf '|end|'
        written=$(( written + member + 5 ))
        members=$(( members + 1 ))
    done
    head -c "$(( total - written ))" /dev/urandom
} > "$archive"
cat "$archive" > /dev/null  # into the page cache, so every round reads from memory

# Random bytes may hold a marker by chance (about once in a thousand GiB), never fewer than written.
found=$("$scan" "$archive")
(( found >= members )) || { echo "$0: the scan found $found members, $members were written" >&2; exit 1; }

# Seconds taken by the command, its output dropped.
time_it() {
    local start end
    start=$EPOCHREALTIME
    "$@" > /dev/null
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

scan_times=() cat_times=() ratios=()
for ((round = 1; round <= rounds; round++)); do
    # The order turns every round so that neither tool always runs right after the other.
    if (( round % 2 )); then order=(scan cat); else order=(cat scan); fi
    for tool in "${order[@]}"; do
        case $tool in
            scan) scan_t=$(time_it "$scan" "$archive"); scan_times+=("$scan_t") ;;
            cat) cat_t=$(time_it cat "$archive"); cat_times+=("$cat_t") ;;
        esac
    done
    ratio=$(awk -v a="$scan_t" -v b="$cat_t" 'BEGIN { printf "%.4f", a / b }')
    ratios+=("$ratio")
    printf 'round %d: scan %.3f s, cat %.3f s, scan/cat %.2f\n' "$round" "$scan_t" "$cat_t" "$ratio"
done

scan_med=$(printf '%s\n' "${scan_times[@]}" | median)
cat_med=$(printf '%s\n' "${cat_times[@]}" | median)
ratio_med=$(printf '%s\n' "${ratios[@]}" | median)
rate() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }

echo "file: $size_mib MiB, $members markers written, $found members found, $rounds rounds"
printf 'median tarvelin_scan: %.3f s (%s MiB/s)\n' "$scan_med" "$(rate "$scan_med")"
printf 'median cat:           %.3f s (%s MiB/s)\n' "$cat_med" "$(rate "$cat_med")"
printf 'ratio scan/cat: %.2f\n' "$ratio_med"
