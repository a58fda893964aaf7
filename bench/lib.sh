# shellcheck shell=bash
# Sourced by the timing scripts in bench/: what each needs to read its arguments, find its command in the
# build, make room for its file and time alternating rounds. Not run on its own.
#
# Every script takes SIZE_MIB [ROUNDS]; the build directory is $TARVELIN_BUILD (default build/ in the
# source tree), and the files live in a temporary directory under $TMPDIR (default /tmp) that is removed
# at the end.

# bench_args "$@": sets size_mib and rounds (default 7), or prints the usage and exits.
bench_args() {
    if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[1-9][0-9]*$ || ! ${2:-7} =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: $0 SIZE_MIB [ROUNDS]" >&2
        exit 2
    fi
    size_mib=$1
    # shellcheck disable=SC2034  # read by the scripts
    rounds=${2:-7}
}

# bench_rounds_arg "$@": for the scripts that take only [ROUNDS]: sets rounds (default 7), or prints the
# usage and exits.
bench_rounds_arg() {
    if [[ $# -gt 1 || ! ${1:-7} =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: $0 [ROUNDS]" >&2
        exit 2
    fi
    # shellcheck disable=SC2034  # read by the scripts
    rounds=${1:-7}
}

# bench_command NAME: the path of the benchmark command NAME in the build, or exits saying what to build.
bench_command() {
    local build path
    build=${TARVELIN_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
    path=$build/bench/$1
    [[ -x $path ]] || { echo "$0: $path not found; build the target $1 (or set TARVELIN_BUILD)" >&2; exit 1; }
    echo "$path"
}

# bench_cli_folder NEED_MIB: sets cli to the build's tarvelin-cli ($TARVELIN_BUILD, default build/ in the
# source tree), or exits saying what to build; then makes the work folder (bench_workdir), goes into it and
# puts the build's password record there with the password in the file "password".
bench_cli_folder() {
    local build
    build=$(readlink -f "${TARVELIN_BUILD:-$(dirname "${BASH_SOURCE[0]}")/../build}")
    cli=$(readlink -f "$build/tarvelin-cli")
    [[ -x $cli ]] || { echo "$0: $build/tarvelin-cli not found; build the target tarvelin-cli" >&2; exit 1; }
    bench_workdir "$1"
    cd "$work" || exit 1
    cp "$build/md5" md5
    printf '%s\n' "${TARVELIN_PASSWORD:-1234}" >password
}

# bench_workdir NEED_MIB: sets work to a new temporary directory, removed when the script exits, after
# making sure its file system has NEED_MIB MiB free, with a margin of 64 MiB.
bench_workdir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    local need_kib free_kib
    need_kib=$(( ($1 + 64) * 1024 ))
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    if (( free_kib < need_kib )); then
        echo "$0: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
        exit 1
    fi
}

# seconds_taken COMMAND...: runs COMMAND, its output dropped, and prints the seconds it took; fails as
# COMMAND does.
seconds_taken() {
    local start end
    start=$EPOCHREALTIME
    "$@" > /dev/null || return
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

# median VALUE...: the median of the values.
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ratio A B: A / B, to four places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

# rate SECONDS: MiB per second for the file of size_mib MiB.
rate() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }
