#!/usr/bin/env bash
# cli-pass.sh SIZE_MIB [ROUNDS]
#
# Times the real `tarvelin-cli encrypt` (password gate, key drawing, the pass and its flush) on a random
# file of SIZE_MIB MiB against the same reads, writes and flush without the transform (dd bs=1M
# conv=fsync), in alternating rounds, and prints the medians, the command's peak memory on 16 MiB and on
# SIZE_MIB MiB (it should not grow with the file), and, last, the median of the per-round ratios
# cli/dd. Put the files on a tmpfs (TMPDIR=/dev/shm) to measure the pass itself: there a flush costs
# nothing. The command is $TARVELIN_BUILD/tarvelin-cli (default build/ in the source tree).
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_args "$@"
bench_cli_folder $((2 * size_mib + 16))
src=$work/source
dst=$work/destination

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$src"
cat "$src" > /dev/null
dd if="$src" of="$dst" bs=1M status=none

encrypt() { "$cli" encrypt "$1" "$2" --password-file password --quiet; }

# Peak resident memory in KiB of one untimed run on file $1.
peak_kib() {
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f %M "$cli" encrypt "$1" "$dst" --password-file password --quiet 2>&1 >/dev/null | tail -n1
    else
        echo "?"
    fi
}

time_it() {
    rm -f "$dst"
    sync
    seconds_taken "$@"
}

cli_times=() dd_times=() ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(cli dd); else order=(dd cli); fi
    for tool in "${order[@]}"; do
        case $tool in
            cli) t=$(time_it encrypt "$src" "$dst") || { echo "$0: tarvelin-cli failed" >&2; exit 1; }
                 [[ $(stat -c %s "$dst") == $(stat -c %s "$src") ]] || { echo "$0: wrong size" >&2; exit 1; }
                 cli_t=$t; cli_times+=("$t") ;;
            dd) t=$(time_it dd if="$src" of="$dst" bs=1M conv=fsync status=none); dd_t=$t; dd_times+=("$t") ;;
        esac
    done
    ratios+=("$(ratio "$cli_t" "$dd_t")")
    printf 'round %d: tarvelin-cli %.3f s, dd %.3f s, cli/dd %.2f\n' "$round" "$cli_t" "$dd_t" "${ratios[-1]}"
done

head -c $((16 * 1024 * 1024)) "$src" > "$work/small"
cli_med=$(median "${cli_times[@]}")
dd_med=$(median "${dd_times[@]}")
echo "file: $size_mib MiB, $rounds rounds"
printf 'median tarvelin-cli encrypt: %.3f s (%s MiB/s)\n' "$cli_med" "$(rate "$cli_med")"
printf 'median dd conv=fsync:        %.3f s (%s MiB/s)\n' "$dd_med" "$(rate "$dd_med")"
echo "peak RSS of tarvelin-cli: 16 MiB: $(peak_kib "$work/small") KiB, $size_mib MiB: $(peak_kib "$src") KiB"
printf 'ratio cli/dd: %.2f\n' "$(median "${ratios[@]}")"
