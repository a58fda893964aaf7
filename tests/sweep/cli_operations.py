"""The operations of tarvelin-cli: the files each is given, its words, the files it may write, which of the
recorded calls are its own, how it runs under strace (a window's file renamed there and back at the
program's stops), and which check judges its results."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

import calls as strace_calls
from calls import FLUSHES
from cli_checks import check_file_pass, check_list, check_pack, check_unpack
from environment import PASSWORD, RUN_LIMIT, SweepBroke, program_environment
from inputs import ARCHIVE_KEY, FILE_KEY, A, B, C
from lib.formats import archive_of, transform


class Result:
    def __init__(self, status, stdout, stderr, log, seconds):
        self.status, self.stdout, self.stderr, self.log, self.seconds = status, stdout, stderr, log, seconds
        self.went_on = None  # calls.went_on's finding


class CliOperation:
    """An operation of tarvelin-cli: the files it is given, its words, the files it may write, which of the
    recorded calls are its own, and what its results must be."""

    kind = "cli"

    def __init__(self, title, given, words, traced, outputs, select, complete, check):
        self.title, self.given, self.words, self.traced, self.outputs = title, given, words, traced, outputs
        self._select, self._complete, self._check = select, complete, check
        self.calls = []  # the recording
        self.main_tid = None
        self.complete_seq = None
        self.cwd = None

    def names(self, name):
        return strace_calls.names_for(name, self.cwd)

    def all_names(self):
        return [n for name in self.traced for n in self.names(name)]

    def read_only(self, call):
        return not any(strace_calls.touches(call, self.names(o)) for o in self.outputs)

    def file_of(self, call):
        for name in self.traced:
            if strace_calls.touches(call, self.names(name)):
                return name
        return "?"

    def candidate_files(self, call):
        # The binary is traced too: its execve line names the program's first thread.
        return [self.names(name) + [self.cli] for name in self.traced
                if strace_calls.touches(call, self.names(name))]

    def after_result(self, call):
        return call.seq > self.complete_seq

    def plan(self, call, error):
        target = strace_calls.plan(self.all_calls, self.main_tid, call, self.candidate_files(call),
                                   ends_run=error != "EINTR", cwd=self.cwd)
        if isinstance(target, str) and call.tid != self.main_tid:
            window = self.window(call, error)
            target = window if isinstance(window, strace_calls.Target) else f"{target}; no window: {window}"
        return target

    def window(self, call, error):
        """A window for a call of another thread (see calls.plan_window), or why there is none."""
        reasons = []
        for name in self.traced:
            if not strace_calls.touches(call, self.names(name)):
                continue
            moved = (name, name + strace_calls.MOVED)
            others = [self.names(other) for other in self.traced if other != name]
            target = strace_calls.plan_window(self.all_calls, self.main_tid, call, self.names(name), moved,
                                              [os.path.join(self.cwd, moved[1]), self.cli], others,
                                              ends_run=error != "EINTR", cwd=self.cwd)
            if isinstance(target, strace_calls.Target):
                return target
            reasons.append(target)
        return "; ".join(reasons)

    def prepare(self, folder):
        for name, content in self.given.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        shutil.copyfile(self.defaults, os.path.join(folder, "md5"))
        with open(os.path.join(folder, "pw"), "w", encoding="utf-8") as f:
            f.write(PASSWORD + "\n")

    def run(self, folder, strace_words, log, moved=None):
        """Runs the command under strace. `moved`: (name, new name) of a window: at the program's first stop
        the file is renamed, at its second renamed back, and each time the program is let go on."""
        command = strace_words + [self.cli] + self.words + ["--password-file", "pw", "--quiet"]
        env = program_environment()
        env.pop("DISPLAY", None)
        started = time.monotonic()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err, start_new_session=True)
            try:
                status = wait_with_stops(process, log, folder, moved, started + RUN_LIMIT)
            finally:
                if process.poll() is None:  # the sweep broke while the program was held: none left behind
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if moved and os.path.exists(os.path.join(folder, moved[1])):
            os.rename(os.path.join(folder, moved[1]), os.path.join(folder, moved[0]))
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        return Result(status, stdout, stderr, text, time.monotonic() - started)

    def main_of(self, log_text):
        # The program's execve (the binary is given to -P) is its first line, with its process id.
        first = next((line for line in log_text.splitlines() if "execve(" in line), "")
        word = first.split(None, 1)[0] if first else ""
        return int(word) if word.isdigit() else None

    def record(self, folder):
        self.cwd = folder
        self.prepare(folder)
        log = os.path.join(folder, "..", os.path.basename(folder) + ".strace")
        result = self.run(folder, ["strace", "-f", "-qqq", "-y", "-o", log]
                          + [w for n in self.all_names() + [self.cli] for w in ("-P", n)], log)
        if result.status != 0:
            raise SweepBroke(f"{self.title}: the fault-free run ended with status {result.status}: "
                             f"{result.stderr.decode(errors='replace')}")
        self.main_tid = self.main_of(result.log)
        # Everything -P let through is counted by strace; the calls on the operation's files are swept.
        self.all_calls = [c for c in strace_calls.parse_log(result.log) if c.name != "execve"]
        recorded = [c for c in self.all_calls if strace_calls.touches(c, self.all_names())]
        self.calls = self._select(self, recorded)
        self.complete_seq = self._complete(self, recorded)
        problems = self._check(self, folder, result, None)
        if problems:
            raise SweepBroke(f"{self.title}: the fault-free run is wrong: {'; '.join(problems)}")
        return result

    def fault_run(self, folder, target, error):
        self.prepare(folder)
        log = folder + ".strace"
        # The plan names the recording's folder; this run has a folder of its own.
        target = target._replace(names=[folder + n[len(self.cwd):] if n.startswith(self.cwd + os.sep) else n
                                        for n in target.names])
        result = self.run(folder, strace_calls.strace_command(target, error, log), log, target.moved)
        log_calls = strace_calls.parse_log(result.log, main_tid=None if target.follow else self.main_tid)
        main = self.main_of(result.log) if target.follow else self.main_tid
        wrong = strace_calls.check_injection(log_calls, main, target, error, cwd=folder)
        result.went_on = strace_calls.went_on(log_calls, main, target, error, cwd=folder) if wrong else None
        return result, None if result.went_on else wrong

    def judge(self, folder, result, call, error):
        return self._check(self, folder, result, (call, error))


def wait_with_stops(process, log, folder, moved, deadline):
    """The exit status of `process`, None when it had to be killed at `deadline`. Each time strace reports
    the program stopped, the window's file is renamed (there and back) and the program sent SIGCONT."""
    stops = 0
    while True:
        try:
            return process.wait(0.005 if moved else max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        if time.monotonic() > deadline:
            # strace and the program (perhaps held stopped) together.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None
        if not moved or not os.path.exists(log):
            continue
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        # One stop is one SIGSTOP delivered, which strace then reports as a stop of every thread: counted
        # once, when the first of those reports is in.
        delivered = stopped = 0
        stopped_pid = None
        for line in lines:
            if "--- SIGSTOP {" in line:
                delivered += 1
            elif line.endswith("--- stopped by SIGSTOP ---") and stopped < delivered:
                stopped += 1
                stopped_pid = int(line.split()[0])
        if stopped > stops:
            stops += 1
            there, back = (moved[0], moved[1]) if stops == 1 else (moved[1], moved[0])
            os.rename(os.path.join(folder, there), os.path.join(folder, back))
            os.kill(stopped_pid, signal.SIGCONT)


# Which of the recorded calls an operation sweeps (its `select`), and the call after which its result is
# complete (its `complete`).
def everything(op, recorded):
    return list(recorded)


def last_flush(op, recorded):
    flushes = [c for c in recorded if c.name in FLUSHES]
    return flushes[-1].seq if flushes else recorded[-1].seq


def archive_flushes(op, recorded):
    return [c for c in recorded if c.name in FLUSHES and strace_calls.touches(c, op.names("ar"))]


def second_member(op, recorded):
    """The calls that add the second member: after the first member's flush, through the second's, without
    the first member's own (its close), and the close of the second member's file just after."""
    first, second = archive_flushes(op, recorded)[:2]
    return [c for c in recorded
            if (first.seq < c.seq <= second.seq and not strace_calls.touches(c, op.names("a")))
            or (c.seq > second.seq and strace_calls.touches(c, op.names("b")))]


def finishing(op, recorded):
    last = archive_flushes(op, recorded)[-1]
    return [c for c in recorded if c.seq > last.seq and strace_calls.touches(c, op.names("ar"))]


def after_scan(op, recorded):
    """unpack without its scan of the archive, which `list` sweeps: from its open to the seek back to its
    start, where the same descriptor goes on to the members."""
    on_archive = [c for c in recorded if strace_calls.touches(c, op.names("ar"))]
    opened = next(c for c in on_archive if c.name in ("openat", "open"))
    rewound = next(c for c in on_archive if c.name == "lseek" and c.seq > opened.seq)
    return [c for c in recorded if not (opened.seq <= c.seq < rewound.seq and strace_calls.touches(c, op.names("ar")))]


def cli_operations():
    archive = archive_of([A, B, C], ARCHIVE_KEY)
    return [
        CliOperation("encrypt a file", {"a": A}, ["encrypt", "a", "out"], ["a", "out", "."], ["out"],
                     everything, last_flush, check_file_pass(lambda key: transform(A, key),
                                                     lambda key, size: transform(A[:size], key), None)),
        CliOperation("decrypt a file", {"enc": transform(A, FILE_KEY)},
                     ["decrypt", "enc", "out", "--key", FILE_KEY.decode()], ["enc", "out", "."], ["out"],
                     everything, last_flush, check_file_pass(lambda key: A, None, FILE_KEY)),
        CliOperation("start an archive", {"a": A}, ["pack", "ar", "a"], ["a", "ar", "."], ["ar"],
                     everything, last_flush, check_pack([A], False)),
        CliOperation("add a later member", {"a": A, "b": B, "c": C}, ["pack", "ar", "a", "b", "c"],
                     ["a", "b", "c", "ar"], ["ar"], second_member, last_flush, check_pack([A, B, C], True)),
        CliOperation("finish an archive", {"a": A, "b": B, "c": C}, ["pack", "ar", "a", "b", "c"],
                     ["a", "b", "c", "ar"], ["ar"], finishing, last_flush, check_pack([A, B, C], True)),
        CliOperation("scan an archive", {"ar": archive}, ["list", "ar"], ["ar"], [],
                     everything, lambda op, recorded: recorded[-1].seq, check_list),
        CliOperation("extract the members", {"ar": archive},
                     ["unpack", "ar", "o1", "o2", "o3", "--key", ARCHIVE_KEY.decode()],
                     ["ar", "o1", "o2", "o3", "."], ["o1", "o2", "o3"], after_scan, last_flush, check_unpack),
    ]
