#!/usr/bin/env bash
# cli-stop.sh [ROUNDS]
#
# Times how soon a stop signal (SIGINT) ends the real `tarvelin-cli`, in alternating rounds (default 7),
# from the signal sent to the end of the process seen by its parent:
#   wait  `encrypt --password-file -` waiting in its poll for a password that never comes (standard input
#         a FIFO held open);
#   held  `decrypt` of 8 MiB into a FIFO whose reader stopped taking bytes after 1.5 MB, held in its write.
# Prints each round, then the median and the slowest of each. tests/cli/run.py checks what such a signal
# leaves (the status, the message, not another byte written); this measures how long it takes. The command
# is $TARVELIN_BUILD/tarvelin-cli (default build/ in the source tree).
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_rounds_arg "$@"
bench_cli_folder 32
head -c $((8 * 1024 * 1024)) /dev/urandom >big
head -c 100 /dev/urandom >small

# in_call PID NUMBER: waits (up to a minute, looking every 10 ms) until the main thread of PID is in the
# system call NUMBER (x86-64: 1 write, 7 poll) and asleep in it.
in_call() {
    local tries state
    for ((tries = 0; tries < 6000; tries++)); do
        state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
        if [[ $state == S && $(cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null) == "$2" ]]; then return 0; fi
        sleep 0.01
    done
    return 1
}

# stop_after_start PID CALL: once PID is asleep in CALL, sends SIGINT and prints the seconds until it ended;
# fails unless it ended with the status of SIGINT, 130.
stop_after_start() {
    local pid=$1 start end status=0
    in_call "$pid" "$2" || { echo "$0: tarvelin-cli never waited in call $2" >&2; return 1; }
    start=$EPOCHREALTIME
    kill -INT "$pid"
    wait "$pid" || status=$?
    end=$EPOCHREALTIME
    ((status == 130)) || { echo "$0: tarvelin-cli ended with status $status, not 130" >&2; return 1; }
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

# Standard input from a FIFO this script holds open for reading and writing: it never ends.
time_wait() {
    rm -f input out
    mkfifo input
    exec 3<>input
    "$cli" encrypt small out --password-file - --quiet <&3 >/dev/null 2>&1 &
    stop_after_start $! 7
    exec 3>&-
}

# The destination a FIFO this script holds open; it takes 1.5 MB and then no more.
time_held() {
    rm -f out
    mkfifo out
    exec 4<>out
    "$cli" decrypt big out --key 0110 --password-file password --quiet >/dev/null 2>&1 &
    local pid=$!
    head -c 1500000 <&4 >/dev/null
    stop_after_start "$pid" 1
    exec 4>&-
}

waits=() helds=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(wait held); else order=(held wait); fi
    for kind in "${order[@]}"; do
        case $kind in
            wait) t=$(time_wait) || exit 1; wait_t=$t; waits+=("$t") ;;
            held) t=$(time_held) || exit 1; held_t=$t; helds+=("$t") ;;
        esac
    done
    printf 'round %d: wait %.1f ms, held %.1f ms\n' "$round" "$(ratio "$wait_t" 0.001)" "$(ratio "$held_t" 0.001)"
done

echo "SIGINT to the end of tarvelin-cli, $rounds rounds"
for kind in wait held; do
    if [[ $kind == wait ]]; then values=("${waits[@]}"); else values=("${helds[@]}"); fi
    printf 'median %s: %.1f ms, slowest %.1f ms\n' "$kind" "$(ratio "$(median "${values[@]}")" 0.001)" \
        "$(ratio "$(printf '%s\n' "${values[@]}" | sort -g | tail -n1)" 0.001)"
done
