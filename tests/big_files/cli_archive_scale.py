#!/usr/bin/python3
"""Archives at scale through the real tarvelin-cli: memory bounded whatever an archive holds, cost linear
in its members.

Usage: cli_archive_scale.py TARVELIN_CLI DEFAULT_PASSWORD_FILE
(the default password in $TARVELIN_PASSWORD, the folder for the files in $TARVELIN_BIG_DIR, which
tests/big_files/with-big-folder gives and takes away; $TARVELIN_SCALE_MIB, default 256, the size of the
archives made of markers)

Archives anyone can send: the bytes "|end" repeated (a marker at every fourth byte, each sharing its bars
with the next), "|end|" repeated, 300,000 bare markers, and 100,000 one-byte members. `list` and `unpack`
of each must find the members the format's rule gives and keep their peak memory under 64 MiB.

Then `unpack` of 10,000 and of 100,000 one-byte members into as many names, counted rather than timed
(a clock read on a busy machine says how busy it was): the bytes the run read and wrote and its read and
write calls (the kernel's own tally of the process, /proc/PID/io, read while it is a zombie), and, where
`perf` can count the kernel's system-call tracepoint, every system call but futex (a wake-up between the
run's two threads happens or not as they are scheduled). What a member costs is what the run costs more
than the unpack of a single member, divided by the members after the first: start-up, the password gate
and the tools that take the counts cost the same whatever the archive holds, and so drop out. Per member,
none of these may be more at 100,000 than at 10,000, with a slack of 5 % (from run to run the figures
agree to the byte and the call): a run that looks again at what it did before (reads the archive again
from its start for each member, checks each new output against every file written so far) does that much
more per member at ten times the members. How long the runs take is measured by
bench/archive-members.sh.
"""
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.formats import MARKER, transform  # noqa: E402

MIB = 1 << 20
MEMORY_LIMIT_KIB = 64 * 1024
KEY = "01"
# How much more each member may cost at 100,000 than at 10,000: the few ordered look-ups of a name among
# those given grow with its logarithm, a look back over the members before grows with their number.
PER_MEMBER_SLACK = 1.05
IO_COUNTS = ("rchar", "wchar", "syscr", "syscw")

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


def perf_counts_syscalls():
    """Whether `perf stat` can count the system calls of a command here (it needs the kernel's tracing
    and the rights to it)."""
    try:
        probe = subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "true"],
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return probe.returncode == 0 and bool(re.match(r"\d+,", (probe.stderr.splitlines() or [""])[-1]))


def run(cli, args, folder, count_syscalls=False):
    """Runs tarvelin-cli under GNU time, which alone measures the peak memory of the program itself (a
    child of this process would count the memory it shared with it); returns (status, the rows it printed,
    the last row, standard error, peak KiB, counts). Standard output is read as it comes and only counted.
    The counts are the kernel's I/O tally of the run (IO_COUNTS), read once the first process has ended
    and before it is reaped: by then it holds the figures of every process it waited for. With
    `count_syscalls`, the run is under `perf stat` and the counts hold "syscalls" (all but futex) too."""
    errors_path = os.path.join(folder, ".errors")
    peak_path = os.path.join(folder, ".peak")
    perf_path = os.path.join(folder, ".perf")
    command = ["/usr/bin/time", "-o", peak_path, "-f", "%M", cli, *args, "--password-file", "pw", "--quiet"]
    if count_syscalls:
        command = ["perf", "stat", "-x,", "-o", perf_path, "-e", "raw_syscalls:sys_enter",
                   "-e", "syscalls:sys_enter_futex", "--", *command]
    with open(errors_path, "wb") as errors:
        process = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=errors)
        rows, tail = 0, b""
        while chunk := process.stdout.read(MIB):
            rows += chunk.count(b"\n")
            tail = (tail + chunk)[-64:]
        process.stdout.close()
        # A run that hangs is ended by the test's own timeout.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        with open(f"/proc/{process.pid}/io") as io:
            tally = dict(line.split(": ") for line in io.read().splitlines())
        status = process.wait()
    counts = {name: int(tally[name]) for name in IO_COUNTS}
    if count_syscalls:
        with open(perf_path) as perf:
            events = {line.split(",")[2]: int(line.split(",")[0])
                      for line in perf if re.match(r"\d+,", line)}
        counts["syscalls"] = events["raw_syscalls:sys_enter"] - events["syscalls:sys_enter_futex"]
        os.remove(perf_path)
    with open(errors_path, "rb") as errors:
        error_text = errors.read().decode("utf-8", "replace")
    with open(peak_path) as peak:
        # GNU time adds a line of its own before the figure when the command fails.
        peak_kib = int(peak.read().split()[-1])
    os.remove(errors_path)
    os.remove(peak_path)
    last_row = tail.rstrip(b"\n").split(b"\n")[-1].decode() if rows else ""
    return status, rows, last_row, error_text, peak_kib, counts


def crafted(cli, folder, name, unit, count, members, length):
    """`list` and `unpack` of `unit` repeated `count` times: `members` members, the last `length` bytes."""
    path = os.path.join(folder, name)
    write_repeated(path, unit, count)
    status, rows, last, errors, peak, _ = run(cli, ["list", name], folder)
    print(f"list {name}: {rows} rows, {peak} KiB at most", flush=True)
    check(status == 0, f"list {name}: status {status}: {errors}")
    check(rows == members and last == f"{members}\t{length}", f"list {name}: {rows} rows, the last {last!r}")
    check(peak < MEMORY_LIMIT_KIB, f"list {name}: {peak} KiB")

    status, _, _, errors, peak, _ = run(cli, ["unpack", name, "o1", "o2", "--key", KEY], folder)
    print(f"unpack {name} into two names: {peak} KiB at most", flush=True)
    check(status == 0, f"unpack {name}: status {status}: {errors}")
    # "extracted 2 of N; N - 2 left", in the words of the user's language.
    numbers = [int(n) for n in re.findall(r"\d+", errors)]
    check(numbers[-3:] == [2, members, members - 2], f"unpack {name}: {errors!r}")
    check(peak < MEMORY_LIMIT_KIB, f"unpack {name}: {peak} KiB")
    for output in ("o1", "o2"):
        check(os.path.getsize(os.path.join(folder, output)) == length, f"unpack {name}: {output}")
        os.remove(os.path.join(folder, output))
    os.remove(path)


def unpack_members(cli, folder, count, count_syscalls):
    """`unpack` of `count` one-byte members into as many names: its counts."""
    name = f"members{count}"
    write_repeated(os.path.join(folder, name), transform(b"a", KEY) + MARKER, count)
    outputs = os.path.join(folder, f"out{count}")
    shutil.rmtree(outputs, ignore_errors=True)
    os.mkdir(outputs)
    for file in ("md5", "pw"):
        shutil.copy(os.path.join(folder, file), outputs)
    names = [str(n) for n in range(1, count + 1)]
    status, _, _, errors, peak, counts = run(cli, ["unpack", f"../{name}", *names, "--key", KEY], outputs,
                                             count_syscalls)
    print(f"unpack of {count} one-byte members: {peak} KiB at most; "
          + ", ".join(f"{what} {value}" for what, value in counts.items()), flush=True)
    check(status == 0, f"unpack of {count} members: status {status}: {errors}")
    check(peak < MEMORY_LIMIT_KIB, f"unpack of {count} members: {peak} KiB")
    for n in sorted({1, (count + 1) // 2, count}):
        with open(os.path.join(outputs, str(n)), "rb") as member:
            check(member.read() == b"a", f"member {n} of {count}")
    check(len(os.listdir(outputs)) == count + 2, f"unpack of {count} members: {len(os.listdir(outputs))} files")
    shutil.rmtree(outputs)
    os.remove(os.path.join(folder, name))
    return counts


def per_member(counts, one, count):
    """What each member after the first adds to the counts of a single member's run."""
    per = {what: (value - one[what]) / (count - 1) for what, value in counts.items()}
    print(f"per member of {count}: " + ", ".join(f"{what} {value:.3f}" for what, value in per.items()), flush=True)
    return per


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

    count_syscalls = perf_counts_syscalls()
    if not count_syscalls:
        print("perf cannot count system calls here: the system calls of a member are not counted", flush=True)
    one = unpack_members(cli, folder, 1, count_syscalls)
    small = per_member(unpack_members(cli, folder, 10000, count_syscalls), one, 10000)
    large = per_member(unpack_members(cli, folder, 100000, count_syscalls), one, 100000)
    for what in small:
        check(large[what] <= small[what] * PER_MEMBER_SLACK,
              f"{what} per member: {large[what]:.3f} at 100,000 members against {small[what]:.3f} at 10,000")

    if failures:
        print(f"{len(failures)} failed", flush=True)
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
