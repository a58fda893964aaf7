#!/usr/bin/env bash
# archive-vs-dd.sh SIZE_MIB [ROUNDS]
#
# Times the real `tarvelin-cli pack`, `unpack` and `list` on SIZE_MIB MiB of random bytes in $MEMBERS
# members (default 8) against moving the same bytes with the system's tools, in paired rounds whose order
# turns every round:
#   pack    against one `dd oflag=append conv=notrunc,fsync` per member onto one file;
#   unpack  against one `dd skip= count= conv=fsync` per member, told the members' offsets;
#   list    against `cat` of the archive.
# Prints the medians and, last, the median of each pair's ratio. Put the files on a tmpfs
# (TMPDIR=/dev/shm) to measure the passes themselves: there a flush costs nothing. The command is
# $TARVELIN_BUILD/tarvelin-cli (default build/ in the source tree).
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_args "$@"
members=${MEMBERS:-8}
bench_cli_folder $((3 * size_mib + 16))

member_bytes=$((size_mib * 1024 * 1024 / members))
sources=() outputs=() offsets=()
for ((m = 1; m <= members; ++m)); do
    head -c "$member_bytes" /dev/urandom >"source$m"
    sources+=("source$m")
    outputs+=("out$m")
    offsets+=($(((m - 1) * (member_bytes + 5))))
done
cli() { "$cli" "$@" --password-file password --quiet; }
key=$(cli pack archive "${sources[@]}")
[[ $(stat -c %s archive) == $((members * (member_bytes + 5))) ]] || { echo "$0: pack: wrong size" >&2; exit 1; }

dd_pack() {
    rm -f dd-archive
    for source in "${sources[@]}"; do
        dd if="$source" of=dd-archive bs=1M oflag=append conv=notrunc,fsync status=none
    done
}
dd_unpack() {
    for ((m = 0; m < members; ++m)); do
        dd if=archive of="dd-out$m" bs=1M iflag=skip_bytes,count_bytes skip="${offsets[m]}" \
            count="$member_bytes" conv=fsync status=none
    done
}
# Each timed run starts with its outputs gone and everything else in the page cache.
fresh() { rm -f archive2 out* dd-out* dd-archive; sync; }
run_tool() {
    case $1 in
        pack) seconds_taken cli pack archive2 "${sources[@]}" ;;
        dd-pack) seconds_taken dd_pack ;;
        unpack) seconds_taken cli unpack archive "${outputs[@]}" --key "$key" ;;
        dd-unpack) seconds_taken dd_unpack ;;
        list) seconds_taken cli list archive ;;
        cat) seconds_taken cat archive ;;
    esac
}

declare -A times ratios
for ((round = 1; round <= rounds; round++)); do
    line="round $round:"
    for pair in "pack dd-pack" "unpack dd-unpack" "list cat"; do
        read -r ours theirs <<<"$pair"
        if ((round % 2)); then order=("$ours" "$theirs"); else order=("$theirs" "$ours"); fi
        declare -A t=()
        for tool in "${order[@]}"; do
            fresh
            t[$tool]=$(run_tool "$tool") || { echo "$0: $tool failed" >&2; exit 1; }
            times[$tool]+=" ${t[$tool]}"
        done
        r=$(ratio "${t[$ours]}" "${t[$theirs]}")
        ratios[$ours]+=" $r"
        line+=$(printf ' %s %.3f s / %s %.3f s = %.2f;' "$ours" "${t[$ours]}" "$theirs" "${t[$theirs]}" "$r")
    done
    echo "$line"
    cmp -s out1 source1 2>/dev/null || true
done

# The last unpack must have given the sources back.
fresh
cli unpack archive "${outputs[@]}" --key "$key"
for ((m = 1; m <= members; ++m)); do
    cmp -s "out$m" "source$m" || { echo "$0: unpack gave member $m back wrong" >&2; exit 1; }
done

echo "archive: $size_mib MiB in $members members, $rounds rounds"
for tool in pack dd-pack unpack dd-unpack list cat; do
    # shellcheck disable=SC2086  # the times are words
    printf 'median %-10s %.3f s\n' "$tool" "$(median ${times[$tool]})"
done
for tool in pack unpack list; do
    # shellcheck disable=SC2086
    printf 'ratio %s: %.2f\n' "$tool" "$(median ${ratios[$tool]})"
done
