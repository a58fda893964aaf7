#!/usr/bin/env bash
# scan-vs-cat.sh SIZE_MIB [ROUNDS]
#
# Times the decrypt-archive screen's scan (tarvelin_scan) on an archive-like file of SIZE_MIB MiB
# (random bytes with real end markers between them) against cat reading the same file to /dev/null,
# in alternating rounds, with the file in the page cache. Prints the medians and, last, the median of
# the per-round ratios scan/cat.
#
# The build directory is $TARVELIN_BUILD (default build/ in the source tree); the file lives in a
# temporary directory under $TMPDIR (default /tmp) and is removed at the end.
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_args "$@"
scan=$(bench_command tarvelin_scan)
bench_workdir "$size_mib"
archive=$work/archive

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

scan_times=() cat_times=() ratios=()
for ((round = 1; round <= rounds; round++)); do
    # The order turns every round so that neither tool always runs right after the other.
    if (( round % 2 )); then order=(scan cat); else order=(cat scan); fi
    for tool in "${order[@]}"; do
        case $tool in
            scan) scan_t=$(seconds_taken "$scan" "$archive"); scan_times+=("$scan_t") ;;
            cat) cat_t=$(seconds_taken cat "$archive"); cat_times+=("$cat_t") ;;
        esac
    done
    ratios+=("$(ratio "$scan_t" "$cat_t")")
    printf 'round %d: scan %.3f s, cat %.3f s, scan/cat %.2f\n' "$round" "$scan_t" "$cat_t" "${ratios[-1]}"
done

scan_med=$(median "${scan_times[@]}")
cat_med=$(median "${cat_times[@]}")

echo "file: $size_mib MiB, $members markers written, $found members found, $rounds rounds"
printf 'median tarvelin_scan: %.3f s (%s MiB/s)\n' "$scan_med" "$(rate "$scan_med")"
printf 'median cat:           %.3f s (%s MiB/s)\n' "$cat_med" "$(rate "$cat_med")"
printf 'ratio scan/cat: %.2f\n' "$(median "${ratios[@]}")"
