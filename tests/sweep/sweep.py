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
result; no success after a failed call that the result depends on (see essential() below); every source
byte for byte as before, every destination an exact start of the full result, an archive that reads
back (through tarvelin-cli list and unpack) as its whole members, and the password file opening the old
password, or the new one once the rename is done, checked through the command line's gate.

One line per run: operation, call number, thread, syscall, file, error, outcome; then a summary. Exit
status: 0 no violation, 1 a violation, 2 the sweep itself broke (a run failed some other call than the
planned one, or a recording went wrong), 77 no X display.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))  # tests/, for lib
import calls as strace_calls  # noqa: E402
from lib.formats import archive_of, password_opens, transform  # noqa: E402

PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
NEW_PASSWORD = "swept-new"
CHUNK = 1 << 20
RUN_LIMIT = 60  # seconds a command-line run may take before it counts as hung
DOCUMENTED = {0, 1, 2, 3, 130, 143}
BROKEN, NO_DISPLAY = 2, 77

READS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
FLUSHES = {"fsync", "fdatasync", "sync_file_range", "syncfs"}

# Success after a failed call is sound only when the result cannot depend on that call: the call came
# after the result was complete (the flush of the last byte, or the rename of the password file), or it
# is one whose failure changes no byte and no flush of the result: a stat (the same-file guards treat a
# file they cannot stat as another file; a source's size only feeds the progress), fcntl (clearing
# O_NONBLOCK, which a regular file ignores) or the close of a file only read. Anything else, a read, a
# write, a flush, an open, a rename, the mode of the new password file, must turn into a failure.
def essential(call, operation):
    if operation.after_result(call):
        return False
    if call.name in strace_calls.STAT_CALLS or call.name == "fcntl":
        return False
    if call.name == "close" and operation.read_only(call):
        return False
    return True


def errors_for(call):
    errors = ["EIO"]
    if call.name in WRITES or call.name in FLUSHES:
        errors.append("ENOSPC")
    if call.name in READS or call.name in WRITES:
        errors.append("EINTR")
    return errors


def data(name, size):
    return hashlib.shake_256(hashlib.sha256(name.encode()).digest()).digest(size)


A = data("a", 2 * CHUNK + 600_000)  # three chunks: the read-ahead thread reads two and the end
B = data("b", 2 * CHUNK + 200_000)
C = data("c", 300_000)  # one chunk: no read-ahead thread
FILE_KEY = b"1011001"
ARCHIVE_KEY = b"0110101"
DRAWN_LENGTH = 6  # the default key length of encrypt and pack


def drawn_keys():
    """Every key of the default length, as far as the transform sees it: its last character is unused."""
    length = DRAWN_LENGTH
    return [bytes(ord("1") if bits >> i & 1 else ord("0") for i in range(length - 1)) + b"0"
            for bits in range(1 << (length - 1))]


def key_of(written, head_of):
    """The drawn key under which `written` is an exact start of the full result, or None. `head_of(key, n)`
    gives the result's first n bytes under a key."""
    for key in drawn_keys():
        if head_of(key, min(64, len(written))) == written[:64] and head_of(key, len(written)) == written:
            return key
    return None


# --- The operations of the command line ---------------------------------------------------------------

class Result:
    def __init__(self, status, stdout, stderr, log, seconds):
        self.status, self.stdout, self.stderr, self.log, self.seconds = status, stdout, stderr, log, seconds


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
                                   ends_run=error != "EINTR")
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
            moved = (name, name + ".swept")
            others = [self.names(other) for other in self.traced if other != name]
            target = strace_calls.plan_window(self.all_calls, self.main_tid, call, self.names(name), moved,
                                              [os.path.join(self.cwd, moved[1]), self.cli], others,
                                              ends_run=error != "EINTR")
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
        return result, strace_calls.check_injection(log_calls, main, target, error)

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
            lines = [line for line in f.read().splitlines() if line.endswith("--- stopped by SIGSTOP ---")]
        if len(lines) > stops:
            stops = len(lines)
            there, back = (moved[0], moved[1]) if stops == 1 else (moved[1], moved[0])
            os.rename(os.path.join(folder, there), os.path.join(folder, back))
            os.kill(int(lines[-1].split()[0]), signal.SIGCONT)


def program_environment():
    """The environment of the program: messages in the C locale; under AddressSanitizer no leak check, whose
    tracer cannot work under strace."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    return env


def complaints(text):
    """Sanitizer and GLib reports in the program's output: a fault even when the run ended as it should."""
    return [line.strip() for line in text.splitlines() if re.search(r"Sanitizer|runtime error|CRITICAL", line)][:3]


class SweepBroke(Exception):
    """The sweep could not do what it meant to: its own fault, not the program's."""


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def untouched(op, folder):
    """Every given file, the password file and the password as they were; nothing but the outputs new."""
    problems = []
    for name, content in op.given.items():
        if read(folder, name) != content:
            problems.append(f"source {name} changed")
    with open(op.defaults, "rb") as f:
        if read(folder, "md5") != f.read():
            problems.append("md5 changed")
    expected = set(op.given) | {"md5", "pw"} | set(op.outputs)
    extra = sorted(set(os.listdir(folder)) - expected)
    if extra:
        problems.append(f"files left behind: {extra}")
    return problems


def printed_key(result):
    text = result.stdout.decode("ascii", "replace").strip()
    return text.encode() if text and set(text) <= {"0", "1"} else None


def check_file_pass(expected_under, head_of, fixed_key):
    """encrypt (a drawn key, printed on success only) and decrypt (the key given) of A into `out`."""

    def check(op, folder, result, fault):
        problems = untouched(op, folder)
        out = read(folder, "out")
        key = printed_key(result)
        if result.status == 0:
            if fixed_key is None and key is None:
                problems.append("success without a key")
            full = expected_under(fixed_key or key or b"")
            if out != full:
                problems.append(f"out: {len(out or b'')} bytes, not the full result")
        else:
            if result.stdout:
                problems.append("a key printed for a failed run")
            if out is not None:
                if fixed_key is not None:
                    good = expected_under(fixed_key).startswith(out)
                else:
                    good = key_of(out, head_of) is not None
                if not good:
                    problems.append(f"out: {len(out)} bytes, not an exact start of the result")
        return problems

    return check


def archive_readback(op, folder, key, members, complete):
    """The archive through tarvelin-cli, fault-free: `list` shows its `complete` whole members, and `unpack`
    with the key gives them back."""
    problems = []
    base = [op.cli]
    env = program_environment()
    listed = subprocess.run(base + ["list", "ar", "--password-file", "pw", "--quiet"], cwd=folder, env=env,
                            capture_output=True, timeout=RUN_LIMIT)
    want = "".join(f"{i + 1}\t{len(m)}\n" for i, m in enumerate(members[:complete])).encode()
    if complete == 0:
        if listed.returncode == 0:
            problems.append("list finds members in an archive with none whole")
        return problems
    if listed.returncode != 0 or listed.stdout != want:
        problems.append(f"list reads {listed.stdout!r} (status {listed.returncode}), expected {want!r}")
        return problems
    if key is None:
        # Only a failed first member leaves no key (key_always catches the rest): the run said it failed.
        return problems
    outputs = [f"back{i + 1}" for i in range(complete)]
    unpacked = subprocess.run(base + ["unpack", "ar"] + outputs + ["--key", key.decode(), "--password-file", "pw",
                                                                  "--quiet"],
                              cwd=folder, env=env, capture_output=True, timeout=RUN_LIMIT)
    if unpacked.returncode != 0:
        problems.append(f"unpack of the whole members failed: {unpacked.stderr.decode(errors='replace')}")
    for i, name in enumerate(outputs):
        if read(folder, name) != members[i]:
            problems.append(f"member {i + 1} reads back wrong")
        if os.path.exists(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))
    return problems


def check_pack(members, key_always):
    """pack: the archive an exact start of the archive of `members` under the drawn key, reading back as its
    whole members; `key_always`: a member was done before any call swept, so the key must be printed."""

    def full_under(key):
        return archive_of(members, key)

    def head_of(key, size):
        return transform(members[0][:size], key) if size <= len(members[0]) else full_under(key)[:size]

    def check(op, folder, result, fault):
        problems = untouched(op, folder)
        archive = read(folder, "ar")
        key = printed_key(result)
        if result.status == 0 and key is None:
            problems.append("success without a key")
        if result.status != 0 and key is None and key_always:
            problems.append("a failed later member without the key of the members before it")
        if archive is None:
            return problems + (["no archive after success"] if result.status == 0 else [])
        used = key or key_of(archive, head_of)
        if used is None or not full_under(used).startswith(archive):
            return problems + [f"ar: {len(archive)} bytes, not an exact start of the archive"]
        if result.status == 0 and archive != full_under(used):
            problems.append("ar: not the whole archive after success")
        complete, at = 0, 0
        for member in members:
            at += len(member) + 5
            if len(archive) >= at:
                complete += 1
        return problems + archive_readback(op, folder, key, members, complete)

    return check


def check_list(op, folder, result, fault):
    problems = untouched(op, folder)
    table = "".join(f"{i + 1}\t{len(m)}\n" for i, m in enumerate((A, B, C))).encode()
    if result.status == 0 and result.stdout != table:
        problems.append(f"list printed {result.stdout!r}")
    if result.status != 0 and result.stdout:
        problems.append(f"a failed list printed {result.stdout!r}")
    return problems


def check_unpack(op, folder, result, fault):
    problems = untouched(op, folder)
    whole = True
    for name, member in zip(("o1", "o2", "o3"), (A, B, C)):
        out = read(folder, name)
        if out is None:
            whole = False
            continue
        if not whole:
            problems.append(f"{name} written after an earlier member was left unfinished")
        if not member.startswith(out):
            problems.append(f"{name}: {len(out)} bytes, not an exact start of its member")
        whole = whole and out == member
    if result.status == 0 and not whole:
        problems.append("success without every member whole")
    return problems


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
    """unpack without its scan of the archive (from its first open to its first close), which `list` sweeps."""
    on_archive = [c for c in recorded if strace_calls.touches(c, op.names("ar"))]
    opened = next(c for c in on_archive if c.name in ("openat", "open"))
    closed = next(c for c in on_archive if c.name == "close" and c.seq > opened.seq)
    return [c for c in recorded if not (opened.seq <= c.seq <= closed.seq and strace_calls.touches(c, op.names("ar")))]


def cli_operations():
    archive = archive_of([A, B, C], ARCHIVE_KEY)
    return [
        CliOperation("encrypt a file", {"a": A}, ["encrypt", "a", "out"], ["a", "out"], ["out"],
                     everything, last_flush, check_file_pass(lambda key: transform(A, key),
                                                     lambda key, size: transform(A[:size], key), None)),
        CliOperation("decrypt a file", {"enc": transform(A, FILE_KEY)},
                     ["decrypt", "enc", "out", "--key", FILE_KEY.decode()], ["enc", "out"], ["out"],
                     everything, last_flush, check_file_pass(lambda key: A, None, FILE_KEY)),
        CliOperation("start an archive", {"a": A}, ["pack", "ar", "a"], ["a", "ar"], ["ar"],
                     everything, last_flush, check_pack([A], False)),
        CliOperation("add a later member", {"a": A, "b": B, "c": C}, ["pack", "ar", "a", "b", "c"],
                     ["a", "b", "c", "ar"], ["ar"], second_member, last_flush, check_pack([A, B, C], True)),
        CliOperation("finish an archive", {"a": A, "b": B, "c": C}, ["pack", "ar", "a", "b", "c"],
                     ["a", "b", "c", "ar"], ["ar"], finishing, last_flush, check_pack([A, B, C], True)),
        CliOperation("scan an archive", {"ar": archive}, ["list", "ar"], ["ar"], [],
                     everything, lambda op, recorded: recorded[-1].seq, check_list),
        CliOperation("extract the members", {"ar": archive},
                     ["unpack", "ar", "o1", "o2", "o3", "--key", ARCHIVE_KEY.decode()],
                     ["ar", "o1", "o2", "o3"], ["o1", "o2", "o3"], after_scan, last_flush, check_unpack),
    ]


# --- The operations on the screens ---------------------------------------------------------------------

RENAMES = ("rename", "renameat", "renameat2")


class ScreenOperation:
    """The password gate of the encrypt-file screen, or the change-password screen, on the real program
    driven through the accessibility bus (tests/lib/program.py), under strace in a folder of its own. As
    root each run gets a fresh tmpfs: its inode numbers count up from the same start, so the anonymous file
    the password is first written into has the same name behind its descriptor (`/dir/#3`) every time, and
    -P can reach it. The rename over md5 is counted without -P: strace matches `rename` only by its first
    name, which holds the process id and the time."""

    kind = "screen"
    MODE = 0o640  # the password file's mode, which a change must keep

    def __init__(self, title, change):
        self.title, self.change = title, change
        self.extra = {}  # "temporary": its absolute path; "linked": the /proc name linkat is given
        self.unfiltered = []  # recorded renames
        self.calls, self.all_calls, self.main_tid, self.cwd = [], [], None, None
        self.note = None

    def names(self, name):
        if name in self.extra:
            return [self.extra[name]]
        return strace_calls.names_for(name, self.cwd)

    def traced_files(self):
        return ["md5"] + ([".", "temporary", "linked"] if self.change else [])

    def file_of(self, call):
        if call.name in RENAMES:
            return "md5"
        for name in self.traced_files():
            if name in self.extra or name in ("md5", "."):
                if strace_calls.touches(call, self.names(name)):
                    return {"temporary": "tmp", "linked": "tmp", ".": "dir"}.get(name, name)
        return "?"

    def candidate_files(self, call):
        return [self.names(name) for name in self.traced_files()
                if (name in self.extra or name in ("md5", ".")) and strace_calls.touches(call, self.names(name))]

    def read_only(self, call):
        return strace_calls.touches(call, self.names("md5"))

    def after_result(self, call):
        if call.name in RENAMES or self.complete_seq is None:
            return False
        return call.seq > self.complete_seq

    def prepare(self, folder):
        if own_mounts():
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tarvelin-sweep-run", folder], check=True)
        shutil.copyfile(self.defaults, os.path.join(folder, "md5"))
        os.chmod(os.path.join(folder, "md5"), self.MODE)

    def release(self, folder):
        if own_mounts():
            subprocess.run(["umount", "-l", folder], check=False)

    def drive(self, folder, strace_words, log):
        """Starts the program under strace, does the operation, ends the program. Returns (what the screen
        showed, the reports it gave, the strace log, the program's first thread), or raises CaseFailed."""
        from lib.program import Program, showing  # the accessibility bus is needed only here

        wrapper = folder + ".sh"
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(w) for w in strace_words + [self.program]) + "\n")
        os.chmod(wrapper, 0o755)
        with open(folder + ".log", "wb") as program_log:
            program = None
            try:
                program = start_program(Program, wrapper, folder, program_log, self.source_dir)
                pids = program.pids()
                main = pids[1] if len(pids) > 1 else None
                shown = (self.change_password if self.change else self.pass_gate)(program, showing)
                program.check_alive()
                reports = list(program.reports)
            finally:
                if program is not None:
                    program.end()
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        with open(folder + ".log", encoding="utf-8", errors="replace") as f:
            self.program_log = f.read()
        return shown, reports, text, main

    def pass_gate(self, program, showing):
        program.open("encrypt-file")
        program.set_text("Edit1", PASSWORD)
        typed = program.text("Edit1")
        program.click("Button1")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            steady(program, program.take_reports)
            if steady(program, lambda: showing(program.control("Edit2", must_show=False))):
                return "opened"
            if steady(program, lambda: program.text("Edit1")) != typed:  # the failure word took its place
                return "refused"
            time.sleep(0.05)
        return "refused without a word"

    def change_password(self, program, showing):
        program.open("change-password")
        program.set_text("Edit1", PASSWORD)
        program.click("Button1")
        if not self.wait_for(program, showing, "Button3"):
            return "kept at the old password"
        program.set_text("Edit1", NEW_PASSWORD)
        program.click("Button3")
        return "changed" if self.wait_for(program, showing, "Label4") else "kept"

    @staticmethod
    def wait_for(program, showing, control):
        """Whether `control` comes up before an error report does (or 10 s pass)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if steady(program, lambda: showing(program.control(control, must_show=False))):
                return True
            if steady(program, program.reports_shown):
                steady(program, program.take_reports)
                return False
            time.sleep(0.05)
        return False

    def recording_run(self, folder, names, log, unfiltered=False):
        self.prepare(folder)
        try:
            words = ["strace", "-f", "-qqq", "-y", "-o", log]
            if unfiltered:
                words += ["-e", "trace=" + ",".join(RENAMES)]
            for name in names:
                words += ["-P", name]
            shown, reports, text, main = self.drive(folder, words, log)
        finally:
            self.release(folder)
        want = "changed" if self.change else "opened"
        if shown != want:
            raise SweepBroke(f"{self.title}: the fault-free run ended \"{shown}\" {reports}")
        return text, main

    def record(self, folder):
        self.cwd = folder
        os.makedirs(folder, exist_ok=True)
        log = folder + ".strace"
        base = self.names("md5") + (self.names(".") if self.change else [])
        text, self.main_tid = self.recording_run(folder, base, log)
        calls = strace_calls.parse_log(text)
        if self.change:
            opened = next((c for c in calls if c.name == "openat" and "O_TMPFILE" in " ".join(c.args)), None)
            if opened is None or not own_mounts():
                self.note = ("the temporary password file's calls: its name (/dir/#INODE) is known only on a "
                             "fresh tmpfs, which needs root")
            else:
                descriptor, path = opened.ret.split("<", 1)
                self.extra = {"temporary": path.split(">", 1)[0], "linked": f"/proc/self/fd/{descriptor}"}
                text, self.main_tid = self.recording_run(folder, base + list(self.extra.values()), log)
                calls = strace_calls.parse_log(text)
            renamed, renaming_main = self.recording_run(folder, [], log, unfiltered=True)
            # Another process: its first thread is named as the other recording's.
            self.unfiltered = [c._replace(seq=len(calls) + i, tid=self.main_tid if c.tid == renaming_main else c.tid)
                               for i, c in enumerate(c for c in strace_calls.parse_log(renamed)
                                                     if c.name in RENAMES and '"md5"' in c.args)]
            if not self.unfiltered:
                raise SweepBroke(f"{self.title}: no rename over md5 was recorded")
            # The result is complete once md5 is replaced: from the folder's flush that follows on.
            flushed = [c for c in calls if c.name == "openat" and "O_DIRECTORY" in " ".join(c.args)]
            self.complete_seq = flushed[-1].seq - 1 if flushed else None
        else:
            reads = [c for c in calls if c.name in READS]
            self.complete_seq = reads[-1].seq if reads else None
        self.all_calls = calls
        self.calls = calls + self.unfiltered

    def plan(self, call, error):
        if call in self.unfiltered:
            return strace_calls.plan(self.unfiltered, self.main_tid, call, [["md5"]], ends_run=error != "EINTR",
                                     unfiltered=True)
        return strace_calls.plan(self.all_calls, self.main_tid, call, self.candidate_files(call),
                                 ends_run=error != "EINTR")

    def fault_run(self, folder, target, error):
        self.prepare(folder)
        try:
            log = folder + ".strace"
            names = [folder + n[len(self.cwd):] if n.startswith(self.cwd + os.sep) else n for n in target.names]
            target = target._replace(names=names)
            started = time.monotonic()
            shown, reports, text, main = self.drive(folder, strace_calls.strace_command(target, error, log), log)
            log_calls = strace_calls.parse_log(text, main_tid=None if target.follow else main)
            wrong = strace_calls.check_injection(log_calls, main, target, error)
            result = ScreenResult(shown, reports, time.monotonic() - started, folder, self.program_log)
        finally:
            self.release(folder)
        return result, wrong

    def judge(self, folder, result, call, error):
        """md5 as the outcome wants it, by the reference and through tarvelin-cli's gate; its mode kept; no
        other file in the folder."""
        problems = []
        record = result.record
        if result.mode != self.MODE:
            problems.append(f"md5 has mode {result.mode:o}, not {self.MODE:o}")
        if result.others:
            problems.append(f"files left behind: {result.others}")
        if self.change:
            new = result.shown == "changed" or self.after_result(call)
            want, other = (NEW_PASSWORD, PASSWORD) if new else (PASSWORD, NEW_PASSWORD)
            if not password_opens(record, want) or password_opens(record, other):
                problems.append(f"md5 does not open \"{want}\" alone")
        else:
            with open(self.defaults, "rb") as f:
                if record != f.read():
                    problems.append("md5 changed")
            want = PASSWORD
        problems += gate_check(self.cli, record, want)
        return problems

    def expected_success(self):
        return "changed" if self.change else "opened"


class ScreenResult:
    """What the screen showed, and the folder as the run left it (read before its tmpfs goes)."""

    def __init__(self, shown, reports, seconds, folder, program_log):
        self.shown, self.reports, self.seconds, self.program_log = shown, reports, seconds, program_log
        path = os.path.join(folder, "md5")
        with open(path, "rb") as f:
            self.record = f.read()
        self.mode = os.stat(path).st_mode & 0o7777
        self.others = sorted(set(os.listdir(folder)) - {"md5"})


def steady(program, ask, tries=20):
    """`ask()`, asked again while the answer is that an accessible object is gone: a window or dialog
    was opening or closing meanwhile. The program must still be running."""
    from lib.program import CaseFailed

    for attempt in range(tries):
        try:
            return ask()
        except CaseFailed as e:
            if "does not exist" not in str(e) or attempt == tries - 1:
                raise
            program.check_alive()
            time.sleep(0.05)


def start_program(Program, wrapper, folder, log, source_dir):
    """The program on the bus; once more when the X server turned the connection away (not its fault)."""
    from lib.program import CaseFailed

    env = {"ASAN_OPTIONS": program_environment()["ASAN_OPTIONS"]}
    try:
        return Program(wrapper, folder, env, {}, log, source_dir)
    except CaseFailed:
        log.flush()
        with open(log.name, encoding="utf-8", errors="replace") as f:
            if "cannot open display" not in f.read():
                raise
    time.sleep(1)
    log.seek(0)
    log.truncate()
    return Program(wrapper, folder, env, {}, log, source_dir)


def gate_check(cli, record, password):
    """tarvelin-cli's gate, fault-free, over this record: `password` opens it (the command then fails on
    the missing archive, status 1), another does not (status 3)."""
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "md5"), "wb") as f:
            f.write(record)
        for typed, opens in ((password, True), (password + "-not", False)):
            with open(os.path.join(folder, "pw"), "w", encoding="utf-8") as f:
                f.write(typed + "\n")
            done = subprocess.run([cli, "list", "missing", "--password-file", "pw"], cwd=folder,
                                  capture_output=True, timeout=RUN_LIMIT, env=program_environment())
            if (done.returncode != 3) != opens:
                problems.append(f"tarvelin-cli's gate {'refuses' if opens else 'takes'} \"{typed}\"")
    return problems


def own_mounts():
    return os.geteuid() == 0 and os.environ.get("TARVELIN_OWN_MOUNTS") == "1"


# --- Running the sweep -------------------------------------------------------------------------------

class Run:
    def __init__(self, op, number, call, error, target):
        self.op, self.number, self.call, self.error, self.target = op, number, call, error, target
        self.outcome, self.problems, self.broke = None, [], None


def describe(run):
    op, call = run.op, run.call
    if isinstance(run.target, strace_calls.Target):
        thread = run.target.role
    else:
        thread = strace_calls.thread_roles(op.all_calls, op.main_tid).get(call.tid, "?")
    return f"{op.title:<22} #{run.number:<3} {thread:<8} {call.name:<10} {op.file_of(call):<4} {run.error:<6}"


def cli_outcome(run, result):
    """The outcome word of a command-line run, and the program's violations."""
    problems = []
    if result.status is None:
        return "HANG", [f"no end within {RUN_LIMIT} s"]
    if result.status < 0:
        return "CRASH", [f"killed by signal {-result.status}"]
    if result.status not in DOCUMENTED:
        problems.append(f"exit status {result.status} is not one the manual lists")
    problems += [f"the program complained: {line}" for line in complaints(result.stderr.decode(errors="replace"))]
    return success_outcome(run, result.status == 0, f"failed ({result.status})", problems)


def screen_outcome(run, result):
    problems = [f"the program complained: {line}" for line in complaints(result.program_log)]
    return success_outcome(run, result.shown == run.op.expected_success(), f"failed ({result.shown})", problems)


def success_outcome(run, success, failure_word, problems):
    if run.error == "EINTR":
        if not success:
            problems.append(f"an interrupted {run.call.name} was not retried")
    elif success and essential(run.call, run.op):
        problems.append("success after a failed call the result depends on")
    if problems:
        return "VIOLATION", problems
    if success:
        return ("ok" if run.error == "EINTR" else "ignored"), []
    return failure_word, []


def execute(run, root):
    folder = os.path.join(root, f"run-{id(run)}")
    os.makedirs(folder)
    try:
        result, wrong_injection = run.op.fault_run(folder, run.target, run.error)
        if wrong_injection:
            run.outcome, run.broke = "ERROR", wrong_injection
            return
        judged = cli_outcome if run.op.kind == "cli" else screen_outcome
        run.outcome, run.problems = judged(run, result)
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
        shutil.rmtree(folder, ignore_errors=True)
        for leftover in (".strace", ".sh", ".log"):
            if os.path.exists(folder + leftover):
                os.unlink(folder + leftover)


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
        planned, missed = plan_runs(op)
        with self.lock:
            self.runs += planned
            self.unreachable += missed
        return planned

    def carry_out(self, run):
        execute(run, self.root)
        self.say(report_line(run))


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
    print(f"time: {seconds:.0f} s")
    violations = counts.get("VIOLATION", 0) + counts.get("HANG", 0) + counts.get("CRASH", 0)
    if broken or counts.get("ERROR", 0):
        print(f"sweep errors: {len(broken) + counts.get('ERROR', 0)}")
        return BROKEN
    if violations:
        print(f"violations: {violations}")
        return 1
    print("no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
