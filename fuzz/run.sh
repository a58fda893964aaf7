#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz (or $TARVELIN_FUZZ_BUILD, so that two runs sharing
# a checkout need not build over each other) and runs each for SECONDS seconds on a scratch
# copy of its seed corpus, so the corpus in the repository never changes. Exits non-zero when a target
# crashes, leaks, hangs or disagrees with its reference; the input that did it is kept in
# <build>/artifacts/<target>/ beside the run's log.
#   fuzz/run.sh SECONDS
set -euo pipefail
seconds=${1:-}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh SECONDS" >&2
    exit 2
fi
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Absolute: the targets run from inside their scratch folders.
build_dir=$(realpath -m "${TARVELIN_FUZZ_BUILD:-$source_dir/build/fuzz}")
targets=(key_length_fuzz password_check_fuzz archive_fuzz)

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_FUZZ=ON -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

# The targets rewrite their scratch files for every input. On ext4 a file emptied and written again is
# flushed to disk when it is closed, which makes the targets many times slower than on tmpfs.
scratch_parent=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/tarvelin-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
for target in "${targets[@]}"; do
    work=$scratch/$target
    artifacts=$build_dir/artifacts/$target
    rm -rf "$artifacts"
    mkdir -p "$work/tmp" "$artifacts"
    cp -R "$source_dir/fuzz/corpus/$target" "$work/corpus"
    log=$artifacts/run.log
    # The archive target scans archives of megabytes made from short inputs: no allocation of its may
    # grow with the number of markers in them.
    limits=()
    [ "$target" = archive_fuzz ] && limits=(-malloc_limit_mb=3)
    if (cd "$work" &&
        TMPDIR=$work/tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${limits[@]}" \
            -artifact_prefix="$artifacts/" -print_final_stats=1 "$work/corpus") >"$log" 2>&1; then
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log")
        echo "$target: passed, ${runs:-?} runs in $seconds s"
        passed=$((passed + 1))
    else
        tail -n 40 "$log"
        echo "$target: FAILED, see $log and the input kept beside it"
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
