"""The operations on the screens: the password gate of the encrypt-file screen and the change-password
screen, on the real program driven through the accessibility bus, under strace in a folder of its own;
what their results must be, judged by the reference record and through tarvelin-cli's gate."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time

import calls as strace_calls
from calls import READS
from environment import NEW_PASSWORD, PASSWORD, RUN_LIMIT, SweepBroke, own_mounts, program_environment
from lib.formats import password_opens

RENAMES = ("rename", "renameat", "renameat2")
# Seconds the screen may take to answer a click, or the X server to take a connection again, before the
# run counts as hung. Only a hang waits this long: every wait ends as soon as its state is there.
SCREEN_LIMIT = 60
POLL = 0.05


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
        self.start_up = []  # recorded calls before the operation's first call on md5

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
        deadline = time.monotonic() + SCREEN_LIMIT
        while time.monotonic() < deadline:
            steady(program, program.take_reports)
            if steady(program, lambda: showing(program.control("Edit2", must_show=False))):
                return "opened"
            if steady(program, lambda: program.text("Edit1")) != typed:  # the failure word took its place
                return "refused"
            time.sleep(POLL)
        raise hung(f"neither the next field nor a failure word within {SCREEN_LIMIT} s of the gate's click")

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
        """Whether `control` comes up before an error report does; neither within SCREEN_LIMIT is a hang."""
        deadline = time.monotonic() + SCREEN_LIMIT
        while time.monotonic() < deadline:
            if steady(program, lambda: showing(program.control(control, must_show=False))):
                return True
            if steady(program, program.reports_shown):
                steady(program, program.take_reports)
                return False
            time.sleep(POLL)
        raise hung(f"neither {control} nor an error report within {SCREEN_LIMIT} s of the click")

    def recording_run(self, folder, names, log, unfiltered=False):
        from lib.program import CaseFailed

        self.prepare(folder)
        try:
            words = ["strace", "-f", "-qqq", "-y", "-o", log]
            if unfiltered:
                words += ["-e", "trace=" + ",".join(RENAMES)]
            for name in names:
                words += ["-P", name]
            shown, reports, text, main = self.drive(folder, words, log)
        except CaseFailed as e:
            raise SweepBroke(f"{self.title}: the fault-free run: {e}") from None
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
        # Both operations begin with the gate reading md5; the program never touches it before. What comes
        # earlier is the program starting and the screen opening (fontconfig 2.15 asks for the working
        # folder there), which no result depends on and which the sweep leaves out.
        split = strace_calls.from_first_touch(calls, self.names("md5"))
        if split is None:
            raise SweepBroke(f"{self.title}: no call on md5 was recorded")
        self.start_up, operation = split
        self.all_calls = calls
        self.calls = operation + self.unfiltered

    def plan(self, call, error):
        if call in self.unfiltered:
            return strace_calls.plan(self.unfiltered, self.main_tid, call, [["md5"]], ends_run=error != "EINTR",
                                     unfiltered=True, cwd=self.cwd)
        return strace_calls.plan(self.all_calls, self.main_tid, call, self.candidate_files(call),
                                 ends_run=error != "EINTR", cwd=self.cwd)

    def fault_run(self, folder, target, error):
        self.prepare(folder)
        try:
            log = folder + ".strace"
            names = [folder + n[len(self.cwd):] if n.startswith(self.cwd + os.sep) else n for n in target.names]
            target = target._replace(names=names)
            started = time.monotonic()
            shown, reports, text, main = self.drive(folder, strace_calls.strace_command(target, error, log), log)
            log_calls = strace_calls.parse_log(text, main_tid=None if target.follow else main)
            wrong = strace_calls.check_injection(log_calls, main, target, error, cwd=folder)
            result = ScreenResult(shown, reports, time.monotonic() - started, folder, self.program_log)
            result.went_on = strace_calls.went_on(log_calls, main, target, error, cwd=folder) if wrong else None
            wrong = None if result.went_on else wrong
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
            time.sleep(POLL)


def hung(what):
    from lib.program import CaseFailed

    return CaseFailed(f"hung: {what}")  # runs.execute reads "hung" as a hang of the program


def start_program(Program, wrapper, folder, log, source_dir):
    """The program on the bus; once more when the X server turned the connection away (not its fault), as
    soon as the server takes connections again."""
    from lib.program import CaseFailed, wait_for_display

    env = {"ASAN_OPTIONS": program_environment()["ASAN_OPTIONS"]}
    try:
        return Program(wrapper, folder, env, {}, log, source_dir)
    except CaseFailed:
        log.flush()
        with open(log.name, encoding="utf-8", errors="replace") as f:
            if "cannot open display" not in f.read():
                raise
    try:
        wait_for_display(SCREEN_LIMIT)
    except CaseFailed as failure:
        raise SweepBroke(str(failure)) from None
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
