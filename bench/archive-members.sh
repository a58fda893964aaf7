#!/usr/bin/env bash
# archive-members.sh [ROUNDS]
#
# Times the real `tarvelin-cli unpack` of an archive of 10,000 one-byte members and of one of 100,000, each
# into as many names, in alternating rounds (default 7), and prints the medians and, last, the median of
# each round's ratio 100,000 / 10,000: a cost that stays the same per member gives about 10, a run that
# looks back over the members before gives more the more there are. tests/big_files/cli_archive_scale.py
# counts the same runs' bytes and calls. Put the files on a tmpfs (TMPDIR=/dev/shm) to measure the run
# itself: there a flush costs nothing. The command is $TARVELIN_BUILD/tarvelin-cli (default build/ in the
# source tree).
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_rounds_arg "$@"
bench_cli_folder 64

counts=(10000 100000)
key=01
# One member: the byte "a" (the key 01 leaves every bit as it is), then the end marker.
for count in "${counts[@]}"; do
    awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "a|end|" }' >"members$count"
    [[ $(stat -c %s "members$count") == $((count * 6)) ]] || { echo "$0: members$count: wrong size" >&2; exit 1; }
done

# unpack_into COUNT: unpack of membersCOUNT into the names 1 ... COUNT, run in the folder out.
unpack_into() {
    # shellcheck disable=SC2046  # one name a word
    "$cli" unpack "../members$1" $(seq "$1") --key "$key" --password-file ../password --quiet
}
# Each timed run starts with its folder new and empty of all but the password record.
fresh() { rm -rf out; mkdir out; cp md5 out/; sync; }
run_count() {
    fresh
    (cd out && seconds_taken unpack_into "$1") || return
    [[ $(cat "out/$1") == a && $(find out -type f | wc -l) == $(($1 + 1)) ]] || { echo "$0: unpack of $1 gave wrong files" >&2; return 1; }
}

declare -A times
ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=("${counts[@]}"); else order=("${counts[1]}" "${counts[0]}"); fi
    declare -A t=()
    for count in "${order[@]}"; do
        t[$count]=$(run_count "$count") || { echo "$0: unpack of $count members failed" >&2; exit 1; }
        times[$count]+=" ${t[$count]}"
    done
    ratios+=("$(ratio "${t[100000]}" "${t[10000]}")")
    printf 'round %d: 10,000 members %.3f s, 100,000 members %.3f s, ratio %.2f\n' \
        "$round" "${t[10000]}" "${t[100000]}" "${ratios[-1]}"
done

echo "unpack of one-byte members, $rounds rounds"
for count in "${counts[@]}"; do
    # shellcheck disable=SC2086  # the times are words
    med=$(median ${times[$count]})
    printf 'median %6d members: %.3f s (%.1f µs a member)\n' "$count" "$med" \
        "$(awk -v s="$med" -v n="$count" 'BEGIN { print s / n * 1e6 }')"
done
printf 'ratio 100,000 / 10,000: %.2f\n' "$(median "${ratios[@]}")"
