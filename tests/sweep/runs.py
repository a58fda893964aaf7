"""Carrying the sweep out: one run per recorded call and error, planned, executed in a folder of its own,
judged, and reported in a line; the scratch folder the runs share.

A run is judged only when its own log shows the planned call failed, and no other before it; one that went
on past it to fail another is the program's fault (calls.went_on). Where the failure landed elsewhere (a
thread the plan counted on made a call more or less this time, or the program never reached the call),
the run is done again from a fresh folder, up to TRIES times; a run that never lands is the sweep's own
error, reported as such and never as the program's fault."""

import os
import shutil
import subprocess
import tempfile
import threading
import traceback

import calls as strace_calls
from environment import SweepBroke, own_mounts
from outcome import cli_outcome, errors_for, screen_outcome

TRIES = 3


class Run:
    def __init__(self, op, number, call, error, target):
        self.op, self.number, self.call, self.error, self.target = op, number, call, error, target
        self.outcome, self.problems, self.broke = None, [], None
        self.misses = []  # where the failure landed instead, one entry per try that missed


def describe(run):
    op, call = run.op, run.call
    if isinstance(run.target, strace_calls.Target):
        thread = run.target.role
    else:
        thread = strace_calls.thread_roles(op.all_calls, op.main_tid, op.cwd).get(call.tid, "?")
    return f"{op.title:<22} #{run.number:<3} {thread:<13} {call.name:<10} {op.file_of(call):<4} {run.error:<6}"


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    for leftover in (".strace", ".sh", ".log"):
        if os.path.exists(folder + leftover):
            os.unlink(folder + leftover)


def landed(run, folder):
    """The result of the first try whose log shows the planned failure, or None after TRIES misses."""
    for _ in range(TRIES):
        clear(folder)
        os.makedirs(folder)
        result, wrong_injection = run.op.fault_run(folder, run.target, run.error)
        if not wrong_injection:
            return result
        status = getattr(result, "status", 0)
        if status is None or status < 0:  # never lost among the sweep's own errors
            wrong_injection += f" (and the program {'hung' if status is None else f'was killed by signal {-status}'})"
        run.misses.append(wrong_injection)
    return None


def execute(run, root):
    folder = os.path.join(root, f"run-{id(run)}")
    try:
        result = landed(run, folder)
        if result is None:
            run.outcome = "ERROR"
            run.broke = (f"the sweep's own error, the program not judged: in {TRIES} tries the failure never "
                         f"landed where planned: {'; '.join(run.misses)}")
            return
        judged = cli_outcome if run.op.kind == "cli" else screen_outcome
        run.outcome, run.problems = judged(run, result)
        if result.went_on:
            run.problems.append(result.went_on)
        run.problems += run.op.judge(folder, result, run.call, run.error)
        if run.problems and run.outcome not in ("HANG", "CRASH"):
            run.outcome = "VIOLATION"
    except Exception as e:
        if type(e).__name__ == "CaseFailed":  # the program on the screens hung, ended or lost a control
            message = str(e)
            run.outcome = "HANG" if message.startswith("hung") else "CRASH" if "ended" in message else "VIOLATION"
            run.problems = [message]
        else:
            run.outcome, run.broke = "ERROR", traceback.format_exc().rstrip()
    finally:
        clear(folder)


def plan_runs(op):
    runs, unreachable = [], []
    for number, call in enumerate(op.calls, 1):
        for error in errors_for(call):
            target = op.plan(call, error)
            run = Run(op, number, call, error, target)
            if isinstance(target, str):
                run.outcome, run.broke = "unreachable", target
                unreachable.append(run)
            else:
                runs.append(run)
    return runs, unreachable


def report_line(run):
    text = f"{describe(run)} {run.outcome}"
    if run.misses and not run.broke:
        text += f" (landed on try {len(run.misses) + 1}; before: {'; '.join(run.misses)})"
    if run.broke:
        text += f": {run.broke}"
    elif run.problems:
        text += ": " + "; ".join(run.problems)
    return text


def work_root():
    """A scratch folder: a tmpfs of its own when root (flushes cost nothing), else under TMPDIR."""
    root = tempfile.mkdtemp(prefix="tarvelin-sweep-")
    if own_mounts():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1g", "tarvelin-sweep", root], check=True)
    return root


class Sweep:
    """Records each operation, plans its runs and carries them out, printing a line per run."""

    def __init__(self, root):
        self.root = root
        self.runs, self.unreachable, self.broken = [], [], []
        self.lock = threading.Lock()

    def say(self, text):
        with self.lock:
            print(text, flush=True)

    def prepare(self, op, index):
        folder = os.path.join(self.root, f"record-{index}")
        os.makedirs(folder)
        try:
            op.record(folder)
        except SweepBroke as e:
            with self.lock:
                self.broken.append(str(e))
            self.say(f"ERROR {e}")
            return []
        if getattr(op, "note", None):
            self.say(f"{op.title}: not swept: {op.note}")
        start_up = getattr(op, "start_up", [])
        if start_up:
            names = ", ".join(sorted({c.name for c in start_up}))
            self.say(f"{op.title}: not swept: {len(start_up)} call(s) of the program's start-up ({names})")
        planned, missed = plan_runs(op)
        with self.lock:
            self.runs += planned
            self.unreachable += missed
        return planned

    def carry_out(self, run):
        execute(run, self.root)
        self.say(report_line(run))
