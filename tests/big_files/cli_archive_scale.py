#!/usr/bin/python3
"""Archives at scale through the real tarvelin-cli: memory bounded whatever an archive holds, time linear
in its members.

Usage: cli_archive_scale.py TARVELIN_CLI DEFAULT_PASSWORD_FILE
(the default password in $TARVELIN_PASSWORD, the folder for the files in $TARVELIN_BIG_DIR, which
tests/big_files/with-big-folder gives and takes away; $TARVELIN_SCALE_MIB, default 256, the size of the
archives made of markers)

Archives anyone can send: the bytes "|end" repeated (a marker at every fourth byte, each sharing its bars
with the next), "|end|" repeated, 300,000 bare markers, and 100,000 one-byte members. `list` and `unpack`
of each must find the members the format's rule gives and keep their peak memory under 64 MiB. Then
`unpack` of 10,000 and of 100,000 one-byte members into as many names: the second may take at most 12 times
as long as the first.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.formats import MARKER, transform  # noqa: E402

MIB = 1 << 20
MEMORY_LIMIT_KIB = 64 * 1024
KEY = "01"
TIMEOUT = 600

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)
        print("FAIL:", what, flush=True)


def write_repeated(path, unit, count):
    block = unit * max(1, MIB // len(unit))
    per_block = len(block) // len(unit)
    with open(path, "wb") as out:
        left = count
        while left >= per_block:
            out.write(block)
            left -= per_block
        out.write(unit * left)


def run(cli, args, folder):
    """Runs tarvelin-cli under GNU time, which alone measures the peak memory of the program itself (a
    child of this process would count the memory it shared with it); returns (status, the rows it printed,
    the last row, standard error, peak KiB, seconds). Standard output is read as it comes and only
    counted."""
    errors_path = os.path.join(folder, ".errors")
    peak_path = os.path.join(folder, ".peak")
    start = time.monotonic()
    with open(errors_path, "wb") as errors:
        process = subprocess.Popen(["/usr/bin/time", "-o", peak_path, "-f", "%M", cli, *args,
                                    "--password-file", "pw", "--quiet"],
                                   cwd=folder, stdout=subprocess.PIPE, stderr=errors)
        rows, tail = 0, b""
        while chunk := process.stdout.read(MIB):
            rows += chunk.count(b"\n")
            tail = (tail + chunk)[-64:]
        process.stdout.close()
        status = process.wait(TIMEOUT)
    seconds = time.monotonic() - start
    with open(errors_path, "rb") as errors:
        error_text = errors.read().decode("utf-8", "replace")
    with open(peak_path) as peak:
        # GNU time adds a line of its own before the figure when the command fails.
        peak_kib = int(peak.read().split()[-1])
    os.remove(errors_path)
    os.remove(peak_path)
    last_row = tail.rstrip(b"\n").split(b"\n")[-1].decode() if rows else ""
    return status, rows, last_row, error_text, peak_kib, seconds


def crafted(cli, folder, name, unit, count, members, length):
    """`list` and `unpack` of `unit` repeated `count` times: `members` members, the last `length` bytes."""
    path = os.path.join(folder, name)
    write_repeated(path, unit, count)
    status, rows, last, errors, peak, seconds = run(cli, ["list", name], folder)
    print(f"list {name}: {rows} rows, {peak} KiB at most, {seconds:.1f} s", flush=True)
    check(status == 0, f"list {name}: status {status}: {errors}")
    check(rows == members and last == f"{members}\t{length}", f"list {name}: {rows} rows, the last {last!r}")
    check(peak < MEMORY_LIMIT_KIB, f"list {name}: {peak} KiB")

    status, _, _, errors, peak, seconds = run(cli, ["unpack", name, "o1", "o2", "--key", KEY], folder)
    print(f"unpack {name} into two names: {peak} KiB at most, {seconds:.1f} s", flush=True)
    check(status == 0, f"unpack {name}: status {status}: {errors}")
    # "extracted 2 of N; N - 2 left", in the words of the user's language.
    numbers = [int(n) for n in re.findall(r"\d+", errors)]
    check(numbers[-3:] == [2, members, members - 2], f"unpack {name}: {errors!r}")
    check(peak < MEMORY_LIMIT_KIB, f"unpack {name}: {peak} KiB")
    for output in ("o1", "o2"):
        check(os.path.getsize(os.path.join(folder, output)) == length, f"unpack {name}: {output}")
        os.remove(os.path.join(folder, output))
    os.remove(path)


def unpack_members(cli, folder, count):
    """Seconds `unpack` takes for `count` one-byte members into as many names."""
    name = f"members{count}"
    write_repeated(os.path.join(folder, name), transform(b"a", KEY) + MARKER, count)
    outputs = os.path.join(folder, f"out{count}")
    shutil.rmtree(outputs, ignore_errors=True)
    os.mkdir(outputs)
    for file in ("md5", "pw"):
        shutil.copy(os.path.join(folder, file), outputs)
    names = [str(n) for n in range(1, count + 1)]
    status, _, _, errors, peak, seconds = run(cli, ["unpack", f"../{name}", *names, "--key", KEY], outputs)
    print(f"unpack of {count} one-byte members: {seconds:.2f} s, {peak} KiB at most", flush=True)
    check(status == 0, f"unpack of {count} members: status {status}: {errors}")
    check(peak < MEMORY_LIMIT_KIB, f"unpack of {count} members: {peak} KiB")
    for n in (1, count // 2, count):
        with open(os.path.join(outputs, str(n)), "rb") as member:
            check(member.read() == b"a", f"member {n} of {count}")
    shutil.rmtree(outputs)
    return seconds


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cli, record = os.path.abspath(sys.argv[1]), sys.argv[2]
    folder = os.environ["TARVELIN_BIG_DIR"]
    shutil.copy(record, os.path.join(folder, "md5"))
    with open(os.path.join(folder, "pw"), "w") as pw:
        pw.write(os.environ.get("TARVELIN_PASSWORD", "1234") + "\n")
    size = int(os.environ.get("TARVELIN_SCALE_MIB", "256")) * MIB

    # "|end" n times holds n - 1 markers, four bytes apart: every member is empty.
    crafted(cli, folder, "bars", b"|end", size // 4, size // 4 - 1, 0)
    crafted(cli, folder, "markers", MARKER, size // 5, size // 5, 0)
    crafted(cli, folder, "bare", MARKER, 300000, 300000, 0)
    crafted(cli, folder, "bytes", b"a" + MARKER, 100000, 100000, 1)

    small = unpack_members(cli, folder, 10000)
    large = unpack_members(cli, folder, 100000)
    small = (small + unpack_members(cli, folder, 10000)) / 2
    print(f"100,000 members took {large / small:.1f} times as long as 10,000", flush=True)
    check(large <= 12 * small, f"100,000 members: {large:.2f} s against {small:.2f} s for 10,000")

    if failures:
        print(f"{len(failures)} failed", flush=True)
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
