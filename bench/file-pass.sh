#!/usr/bin/env bash
# file-pass.sh SIZE_MIB [ROUNDS]
#
# Times the encrypt screen's file pass (tarvelin_filepass, which flushes its result to the disk as the
# screens do) on a random file of SIZE_MIB MiB against the same reads, writes and flush without the
# transform (dd bs=1M conv=fsync) and against cp followed by a flush of its copy, in alternating rounds, and
# prints the medians, the pass's peak memory and, last, the median of the per-round ratios
# tarvelin/dd. Writes on shared machines are noisy: trust the paired ratio more than the times.
#
# The build directory is $TARVELIN_BUILD (default build/ in the source tree); the file lives in a
# temporary directory under $TMPDIR (default /tmp) and is removed at the end.
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_args "$@"
filepass=$(bench_command tarvelin_filepass)
# Source and destination both live here.
bench_workdir $((2 * size_mib))
src=$work/source
dst=$work/destination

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
    seconds_taken "$@"
}

# cp has no flush of its own.
copy_and_flush() { cp "$1" "$2" && sync "$2"; }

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
            dd) t=$(time_it dd if="$src" of="$dst" bs=1M conv=fsync status=none); dd_t=$t; dd_times+=("$t") ;;
            cp) t=$(time_it copy_and_flush "$src" "$dst"); cp_times+=("$t") ;;
        esac
    done
    ratios+=("$(ratio "$pass_t" "$dd_t")")
    printf 'round %d: tarvelin %.3f s, dd %.3f s, cp %.3f s, tarvelin/dd %.2f\n' \
        "$round" "$pass_t" "$dd_t" "${cp_times[-1]}" "${ratios[-1]}"
done

pass_med=$(median "${pass_times[@]}")
dd_med=$(median "${dd_times[@]}")
cp_med=$(median "${cp_times[@]}")

echo "file: $size_mib MiB, $rounds rounds"
printf 'median tarvelin_filepass: %.3f s (%s MiB/s)\n' "$pass_med" "$(rate "$pass_med")"
printf 'median dd conv=fsync:     %.3f s (%s MiB/s)\n' "$dd_med" "$(rate "$dd_med")"
printf 'median cp, sync:          %.3f s (%s MiB/s)\n' "$cp_med" "$(rate "$cp_med")"
echo "peak RSS of the pass: $peak_kib KiB"
printf 'ratio tarvelin/dd: %.2f\n' "$(median "${ratios[@]}")"
