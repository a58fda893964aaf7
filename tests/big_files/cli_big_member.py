#!/usr/bin/python3
"""A member past 4 GiB through the real tarvelin-cli: pack, list and unpack.

Usage: cli_big_member.py TARVELIN_CLI DEFAULT_PASSWORD_FILE
(the default password in $TARVELIN_PASSWORD, the folder for the files in $TARVELIN_BIG_DIR, which
tests/big_files/with-big-folder gives and takes away)

A sparse file of 5 GiB with known bytes across 2^31, across 2^32 and at its end goes into an archive
followed by a small second member, so the marker after the big member and everything after it sit past
2^32. The archive is held at those places against the plain references of the cipher and the archive
format in tests/lib/formats.py, with every bit counted from the start of its member as the rule counts it.
The extracted big member is compared with the whole source, the small one exactly.

Each run is counted too, never timed (bench/archive-vs-dd.sh times pack, unpack and list): its peak memory
stays under 64 MiB whatever the member's size, and its bytes read and written (the kernel's tally of the
process, /proc/PID/io, read while it is a zombie) show one pass over the data: pack reads the sources once
and writes the archive once, list reads the archive once, unpack reads it at most twice (the search for
the next marker runs ahead of the extraction) and writes the members once. Beyond the data, a run reads
its password record, its libraries and its catalogue: less than READ_BESIDE.
"""
import os
import random
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.formats import MARKER, transform  # noqa: E402

GIB = 1 << 30
SIZE = 5 * GIB + 4321  # not a whole number of chunks
KEY_LENGTH = 13  # the mask repeats every 13 bytes: in step with neither a chunk nor 2^31 nor 2^32
MEMORY_LIMIT_KIB = 64 * 1024
READ_BESIDE = 1 << 20

PATCHES = [(2**31 - 700, 1400), (2**32 - 700, 1400), (SIZE - 900, 900)]  # known bytes; holes elsewhere
WINDOWS = [(0, 4096), (2**31 - 8192, 16384), (2**32 - 8192, 16384), (SIZE - 16384, 16384)]


def patch_bytes(index):
    generator = random.Random(index + 1)
    return bytes(generator.randrange(1, 256) for _ in range(PATCHES[index][1]))


def source_at(at, size):
    window = bytearray(size)
    for index, (start, length) in enumerate(PATCHES):
        patch = patch_bytes(index)
        for k in range(length):
            if at <= start + k < at + size:
                window[start + k - at] = patch[k]
    return bytes(window)


def read_at(path, at, size):
    with open(path, "rb") as f:
        f.seek(at)
        return f.read(size)


def first_difference(one, other):
    """The first offset where two files part (a length difference counts), or None."""
    offset = 0
    with open(one, "rb") as a, open(other, "rb") as b:
        while True:
            # One after the other: read as a pair, four blocks would be alive at once and every read
            # would fault in fresh memory, ten times slower.
            x = a.read(16 << 20)
            y = b.read(16 << 20)
            if x != y:
                common = min(len(x), len(y))
                return offset + next((i for i in range(common) if x[i] != y[i]), common)
            if not x:
                return None
            offset += len(x)


class Checks:
    def __init__(self):
        self.failed = 0

    def equal(self, what, actual, expected):
        if actual == expected:
            return
        self.failed += 1
        if isinstance(actual, bytes) and isinstance(expected, bytes):
            common = min(len(actual), len(expected))
            parted = next((i for i in range(common) if actual[i] != expected[i]), common)
            print(f"FAIL {what}: {len(actual)} bytes where {len(expected)} were expected, first difference at "
                  f"{parted}", file=sys.stderr)
        else:
            print(f"FAIL {what}: {actual!r} where {expected!r} was expected", file=sys.stderr)


def cli(program, *arguments):
    """Runs tarvelin-cli under GNU time, which alone measures the peak memory of the program itself (a
    child of this process would count the memory it shared with it); returns its standard output, its peak
    KiB and its bytes read and written. The tally is read once GNU time has ended and before it is reaped:
    by then it holds the run's, which it waited for, beside its own few. A run that hangs is ended by the
    test's own timeout."""
    command = ["/usr/bin/time", "-o", "peak", "-f", "%M", program, *arguments, "--password-file", "pw", "--quiet"]
    with open("errors", "wb") as errors, open("stdout", "wb") as out:
        process = subprocess.Popen(command, stdout=out, stderr=errors)
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        with open(f"/proc/{process.pid}/io") as io:
            tally = dict(line.split(": ") for line in io.read().splitlines())
        status = process.wait()
    with open("errors", "rb") as errors, open("stdout") as out, open("peak") as peak:
        if status != 0:
            sys.exit(f"tarvelin-cli {' '.join(arguments)}: exit status {status}\n"
                     f"{errors.read().decode(errors='replace')}")
        result = out.read(), int(peak.read().split()[-1]), int(tally["rchar"]), int(tally["wchar"])
    for name in ("errors", "stdout", "peak"):
        os.remove(name)
    print(f"{arguments[0]}: {result[1]} KiB at most, {result[2]} bytes read, {result[3]} written", flush=True)
    return result


def counted(checks, what, peak, read, written, data_read, data_written, passes=1):
    """A run's counts against the bytes of data it must read and write: all of them, read in at most
    `passes` passes, and beyond them less than READ_BESIDE read and only the few bytes of the key or the
    list on standard output written."""
    checks.equal(f"{what}: peak under {MEMORY_LIMIT_KIB} KiB", peak < MEMORY_LIMIT_KIB, True)
    most = passes * data_read + READ_BESIDE
    checks.equal(f"{what}: bytes read ({read}) from {data_read} to {most}", data_read <= read < most, True)
    checks.equal(f"{what}: bytes written ({written}) from {data_written} to {data_written + 64}",
                 data_written <= written < data_written + 64, True)


def main():
    program, default_record = os.path.abspath(sys.argv[1]), sys.argv[2]
    folder = os.environ.get("TARVELIN_BIG_DIR")
    if not folder:
        sys.exit("TARVELIN_BIG_DIR is not set: run under tests/big_files/with-big-folder")
    work = os.path.join(folder, "cli")
    os.mkdir(work)
    try:
        os.chdir(work)
        return run(program, default_record)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def run(program, default_record):
    checks = Checks()
    shutil.copyfile(default_record, "md5")
    with open("pw", "w") as f:
        f.write(os.environ["TARVELIN_PASSWORD"] + "\n")
    with open("big", "wb") as f:
        f.truncate(SIZE)
        for index, (at, _) in enumerate(PATCHES):
            f.seek(at)
            f.write(patch_bytes(index))
    small = random.Random(99).randbytes(3000)
    with open("small", "wb") as f:
        f.write(small)

    archive_size = SIZE + len(MARKER) + len(small) + len(MARKER)
    out, peak, read, written = cli(program, "pack", "archive", "big", "small", "--key-length", str(KEY_LENGTH))
    counted(checks, "pack", peak, read, written, SIZE + len(small), archive_size)
    key = out.rstrip("\n")
    checks.equal("the key", (len(key), set(key) <= {"0", "1"}), (KEY_LENGTH, True))
    checks.equal("archive size", os.path.getsize("archive"), archive_size)
    for at, size in WINDOWS:
        checks.equal(f"archive bytes from {at}", read_at("archive", at, size),
                     transform(source_at(at, size), key, at))
    checks.equal("marker after the big member", read_at("archive", SIZE, len(MARKER)), MARKER)
    checks.equal("second member and its marker", read_at("archive", SIZE + len(MARKER), len(small) + 10),
                 transform(small, key) + MARKER)

    out, peak, read, written = cli(program, "list", "archive")
    counted(checks, "list", peak, read, written, archive_size, 0)
    checks.equal("list", out, f"1\t{SIZE}\n2\t{len(small)}\n")

    with open("key", "w") as f:
        f.write(key + "\n")
    _, peak, read, written = cli(program, "unpack", "archive", "big-out", "small-out", "--key-file", "key")
    counted(checks, "unpack", peak, read, written, archive_size, SIZE + len(small), passes=2)
    checks.equal("extracted big member's size", os.path.getsize("big-out"), SIZE)
    for at, size in WINDOWS:
        checks.equal(f"extracted bytes from {at}", read_at("big-out", at, size), source_at(at, size))
    checks.equal("first difference between the extracted member and the source",
                 first_difference("big-out", "big"), None)
    with open("small-out", "rb") as f:
        checks.equal("extracted small member", f.read(), small)

    if checks.failed:
        print(f"{checks.failed} checks failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
