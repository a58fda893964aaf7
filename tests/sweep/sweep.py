#!/usr/bin/python3
"""Fault sweep: every system call an operation makes on its files, failed one at a time.

    sweep.py TARVELIN TARVELIN_CLI SOURCE_DIR [--only TEXT] [--jobs N] [--no-screens]

For each operation (encrypt, decrypt, start an archive, add a later member, finish it, scan an archive,
extract its members through tarvelin-cli; check the password and change it on the real screens) the
sweep runs it once under `strace -f -y -P FILE...` and records the calls it makes on its files. Then it
runs it again once per recorded call and error, with strace failing that one call: EIO for every call,
ENOSPC too for writes and flushes, EINTR too for reads and writes. calls.py says how the one call is
found again, and each run's own strace log must show that exactly it, and nothing else, was failed.

After every run: no crash, no hang, an exit status the manual lists; EINTR retried to an exact, complete
result; no success after a failed call that the result depends on (see essential() in outcome.py); every
source byte for byte as before, every destination an exact start of the full result, an archive that reads
back (through tarvelin-cli list and unpack) as its whole members, and the password file opening the old
password, or the new one once the rename is done, checked through the command line's gate.

The modules beside this one, by job: calls.py reads strace's log and plans how one call is failed alone;
inputs.py holds the files and keys the operations are given; cli_operations.py and screen_operations.py
record and run the command line's operations and the screens' under strace, and cli_checks.py judges the
command line's results; outcome.py gives each call its errors and each run its outcome; runs.py plans,
carries out and reports the runs; environment.py holds what they all share. The plain references of the
formats and the driver of the screens come from tests/lib.

One line per run: operation, call number, thread (calls.thread_roles), syscall, file, error, outcome; then
a summary. A run whose log shows some other call failed than the planned one is done again (runs.py); one
that never lands is the sweep's own error. Exit status: 0 no violation, 1 a violation, 2 the sweep itself
broke (a run never failed the planned call alone, or a recording went wrong), 77 no X display.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from cli_operations import cli_operations  # noqa: E402
from environment import own_mounts  # noqa: E402
from runs import Sweep, report_line, work_root  # noqa: E402
from screen_operations import ScreenOperation  # noqa: E402

BROKEN, NO_DISPLAY = 2, 77


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("cli")
    parser.add_argument("source_dir")
    parser.add_argument("--only", default="", help="only operations whose title holds this text")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="command-line runs at once")
    parser.add_argument("--no-screens", action="store_true", help="leave out the operations on the screens")
    args = parser.parse_args(argv[1:])
    if shutil.which("strace") is None:
        print("strace is missing", file=sys.stderr)
        return BROKEN
    if os.geteuid() == 0 and "TARVELIN_OWN_MOUNTS" not in os.environ:
        # As root, the tmpfs mounts are made where no one else sees them (where mount namespaces may be made).
        trial = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
        os.environ["TARVELIN_OWN_MOUNTS"] = "1" if trial.returncode == 0 else "0"
        if trial.returncode == 0:
            os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + argv)
    operations = cli_operations() + ([] if args.no_screens else [ScreenOperation("check the password", False),
                                                                  ScreenOperation("change the password", True)])
    operations = [op for op in operations if args.only in op.title]
    if any(op.kind == "screen" for op in operations) and not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return NO_DISPLAY
    for op in operations:
        op.cli, op.program = os.path.abspath(args.cli), os.path.abspath(args.program)
        op.defaults = os.path.join(os.path.dirname(op.program), "md5")
        op.source_dir = os.path.abspath(args.source_dir)
    started = time.monotonic()
    root = work_root()
    sweep = Sweep(root)
    try:
        # The screens share one display and bus: their runs go one at a time, beside the command line's.
        screens = [op for op in operations if op.kind == "screen"]

        def screen_runs():
            for op in screens:
                for run in sweep.prepare(op, operations.index(op)):
                    sweep.carry_out(run)

        beside = threading.Thread(target=screen_runs)
        beside.start()
        planned = []
        for op in operations:
            if op.kind == "cli":
                planned += sweep.prepare(op, operations.index(op))
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            list(pool.map(sweep.carry_out, planned))
        beside.join()
        for run in sweep.unreachable:
            print(report_line(run), flush=True)
    finally:
        if own_mounts():
            subprocess.run(["umount", "-l", root], check=False)
        shutil.rmtree(root, ignore_errors=True)
    return summary(operations, sweep.runs, sweep.unreachable, sweep.broken, time.monotonic() - started)


def summary(operations, runs, unreachable, broken, seconds):
    counts = {}
    for run in runs:
        word = run.outcome.split(" ")[0]
        counts[word] = counts.get(word, 0) + 1
    errors = {}
    for run in runs:
        errors[run.error] = errors.get(run.error, 0) + 1
    failed_calls = {(run.op.title, run.number) for run in runs}
    all_calls = sum(len(op.calls) for op in operations)
    print()
    print(f"operations: {len(operations)} ({', '.join(op.title for op in operations)})")
    print(f"calls recorded: {all_calls}; calls failed: {len(failed_calls)}; runs: {len(runs)}"
          f" ({', '.join(f'{e} {n}' for e, n in sorted(errors.items()))})")
    print("outcomes: " + ", ".join(f"{w} {n}" for w, n in sorted(counts.items()))
          + f"; unreachable (strace cannot fail them alone): {len(unreachable)}")
    retried = [run for run in runs if run.misses]
    print(f"runs done again, the failure having landed elsewhere: {len(retried)}"
          f" ({sum(len(run.misses) for run in retried)} tries)")
    print(f"time: {seconds:.0f} s")
    violations = counts.get("VIOLATION", 0) + counts.get("HANG", 0) + counts.get("CRASH", 0)
    if broken or counts.get("ERROR", 0):
        print(f"sweep errors (the sweep's own, not the program's): {len(broken) + counts.get('ERROR', 0)}")
        return BROKEN
    if violations:
        print(f"violations: {violations}")
        return 1
    print("no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
