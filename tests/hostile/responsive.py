#!/usr/bin/python3
"""The window never waits on the disk: the real program, driven through the accessibility bus and traced
on every thread, leaves every read, write and flush of a run to its worker, answers while a run's write or
flush is held, and takes Stop meanwhile; once Stop is taken no chunk after the one under way is written.

    responsive.py PROGRAM SOURCE_DIR [CASE]

(CASE: run only the cases whose name holds this word.) Three cases, each under strace on every thread:
  held write   (decrypt screen) the destination is a FIFO whose reader stops taking bytes inside the third
               chunk: the bus answers meanwhile and the state reads "Выполнение"; Stop is clicked and taken;
               the run cannot end while the write is held, and once the reader takes the rest it ends
               "прервано", with nothing written after the held chunk.
  held flush   (encrypt screen) every fsync is held (strace): the bus answers while one is, Stop is taken
               while one is, and the run then ends "Успешно" with its key, the result exact (the last byte
               was written before any Stop could count).
  free stop    (encrypt screen) a long run (a large sparse source into a FIFO read as a slow disk would
               take it, never held) stopped while it writes, three times: the run ends "Прервано" with
               whole chunks written, the last of them the one under way when Stop was taken (told by
               the bytes the reader had taken then, and the pipe's size).
In each, the window's thread (the program's first, which the trace begins with) makes no data call
(read, write, flush, truncation, mapping) on the source or the destination and flushes nothing of the
run's folder; it makes no call at all on the source, the destination, the password record or the folder
while the run's threads work on them; every lock it takes is a try. Its calls on anything else (the X
server, the bus, GLib's own files) do not count. No verdict here depends on how fast anything answers;
bench/window-answers.py measures that. Waits end on states, each bounded by WAIT_LIMIT against hangs.

Exit status: 0 passed, 1 failed, 77 no X display. Needs what run.py needs (under dbus-run-session).
"""

import collections
import fcntl
import os
import re
import select
import shutil
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from folder import Folder  # noqa: E402
from lib.formats import transform  # noqa: E402
from lib.program import F_GETPIPE_SZ, CaseFailed, Program  # noqa: E402

PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
CHUNK = 1 << 20
ANSWERS = 10  # queries on the bus made while a write is held
FREE_TRIES = 3  # runs stopped while nothing is held
ENDINGS = ("Успешно", "Прервано", "прервано")  # the file screens' words at the end of a run

# Calls that move a file's bytes or wait on its disk: the worker's alone.
DATA_CALLS = {"read", "write", "pread64", "pwrite64", "readv", "writev", "preadv", "pwritev", "preadv2",
              "pwritev2", "fsync", "fdatasync", "syncfs", "sync_file_range", "ftruncate", "fallocate",
              "copy_file_range", "sendfile", "splice", "mmap"}
FLUSHES = {"fsync", "fdatasync", "syncfs", "sync_file_range", "sync"}
Call = collections.namedtuple("Call", "tid name text paths began ended")
TRACE_LINE = re.compile(r"^(\d+) +(.*)$")
BEGUN = re.compile(r"^(\w+)\((.*?)(?: <unfinished \.\.\.>)?$")
RESUMED = re.compile(r"^<\.\.\. \w+ resumed>(.*)$")
# A descriptor as strace -y shows it, with what it names ("<" and ">" inside are escaped).
DESCRIPTOR = re.compile(r"\b\d+<([^<>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
FIRST_DIRECTORY = re.compile(r"^\d+<([^<>]*)>, \"")


def named_paths(text, cwd):
    """The files a call names: by its descriptors (and the one it returns) and by the file names given,
    a relative one against its first descriptor or the program's folder. (Under -s 0 every other string
    is shown empty.)"""
    paths = set(DESCRIPTOR.findall(text))
    directory = FIRST_DIRECTORY.match(text)
    for name in QUOTED.findall(text):
        if name:
            paths.add(os.path.normpath(os.path.join(directory[1] if directory else cwd, name)))
    return frozenset(paths)


def read_calls(path, cwd):
    """The calls traced, in the order they began, each with its thread, the files it named and the lines
    of the trace it began and ended on (apart when another thread's call came between)."""
    calls, open_calls = [], {}
    with open(path, encoding="utf-8", errors="replace") as trace:
        for number, line in enumerate(trace):
            parts = TRACE_LINE.match(line.rstrip("\n"))
            if not parts:
                continue
            tid, rest = int(parts[1]), parts[2]
            resumed = RESUMED.match(rest)
            if resumed:
                if tid in open_calls:
                    call = open_calls.pop(tid)
                    call["text"] += resumed[1]
                    call["ended"] = number
                continue
            begun = BEGUN.match(rest)
            if not begun:
                continue  # signals, ends of threads
            calls.append({"tid": tid, "name": begun[1], "text": begun[2], "began": number, "ended": number})
            if rest.endswith("<unfinished ...>"):
                open_calls[tid] = calls[-1]
    return [Call(paths=named_paths(c["text"], cwd), **c) for c in calls]


def check_window_thread(trace, folder, data_files):
    """From the trace of a program started in `folder`: the window's thread (the program's first, which
    execve'd it) made no data call on the run's files `data_files` and no flush of them, the password record
    or the folder at any time, no call at all on any of them while another thread worked on them (the
    run), and took no lock on them it could wait for; that other thread is seen moving the bytes of every
    one of `data_files`. Calls on anything else (the X server, the bus, GLib's own files) do not count.
    Returns how many calls of the run the other threads made."""
    calls = read_calls(trace, folder.path)
    if not calls or calls[0].name != "execve":
        raise CaseFailed(f"the trace {trace} does not begin with the program's start")
    window = calls[0].tid
    data_files = {os.path.realpath(p) for p in data_files}
    watched = {os.path.realpath(p) for p in (folder.path, folder.file("md5"))} | data_files
    run = [c for c in calls if c.tid != window and c.paths & watched]
    moved = set().union(*(c.paths & data_files for c in run if c.name in DATA_CALLS))
    if moved != data_files:
        raise CaseFailed(f"the trace shows no other thread moving the bytes of {sorted(data_files - moved)}")
    # From the first call of the run's threads on its files to the end of their last, a held write or
    # flush included.
    first, last = min(c.began for c in run), max(c.ended for c in run)
    problems = []
    for c in calls:
        touched = c.paths & watched
        if c.tid != window or not touched:
            continue
        named = ", ".join(sorted(os.path.relpath(p, folder.path) for p in touched))
        if c.name in DATA_CALLS and c.paths & data_files:
            problems.append(f"{c.name} on {named}")
        elif c.name in FLUSHES:
            problems.append(f"a flush of {named}")
        elif c.began <= last and c.ended >= first:
            problems.append(f"{c.name} on {named} during the run")
        elif c.name == "flock" and "LOCK_NB" not in c.text:
            problems.append(f"a flock on {named} that waits")
        elif c.name == "fcntl" and re.search(r"F_(OFD_)?SETLKW", c.text):
            problems.append(f"a lock on {named} that waits")
    if problems:
        raise CaseFailed("the window's thread made file calls: " + "; ".join(problems[:5]))
    return len(run)


class SlowReader:
    """The reading end of a FIFO used as a destination, read as a slow disk takes bytes: a pipe's worth
    at a time, a pause between two, so that a chunk's write lasts longer than a click takes and the run,
    never held for long, is always somewhere inside one. Counts the bytes taken."""

    PAUSE = 0.06  # seconds between two reads: about 1 MiB/s with a pipe of 64 KiB

    def __init__(self, path):
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.capacity = fcntl.fcntl(self.fd, F_GETPIPE_SZ)
        self.counting = threading.Lock()  # a read and its count are one step for taken()
        self._taken = 0
        self.ended = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def taken(self):
        """The bytes taken so far; the writer has written at most a pipe's worth more."""
        with self.counting:
            return self._taken

    def _read(self):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            events = poller.poll(100)
            if not events:
                continue
            with self.counting:
                try:
                    piece = os.read(self.fd, self.capacity)
                except BlockingIOError:
                    continue
                self._taken += len(piece)
            if piece:
                time.sleep(self.PAUSE)
            elif events[0][1] & select.POLLHUP:
                os.close(self.fd)
                self.ended.set()
                return


def unlocked(program, screen):
    program.open(screen)
    program.set_text("Edit1", PASSWORD)
    program.click("Button1")
    program.settle()


def status(program):
    return program.text("Edit6")


def answers_while(program, held, wanted):
    """Queries the status field on the bus while `held()` holds, before and after each answer, which must
    read "Выполнение"; returns how many came so, up to `wanted`."""
    answered = 0
    while answered < wanted and held():
        word = status(program)
        if word != "Выполнение":
            raise CaseFailed(f"the status reads \"{word}\" while the run is held")
        if held():
            answered += 1
    return answered


def wait_for_word(program, want):
    """Waits for the run's ending word, which must be `want`."""

    def ended():
        word = status(program)
        return word if word in ENDINGS else None

    word = program._wait("the end of the run", ended)
    if word != want:
        raise CaseFailed(f"the status reads \"{word}\", expected \"{want}\"")


def held_write(start, folder):
    # The decrypt screen takes its key from the user, so the bytes written can be checked.
    source = os.urandom(8 * CHUNK)
    key = b"1011001"
    folder.put("source", source)
    folder._pipe("held", 2 * CHUNK + 4096)
    reader = folder.readers["held"]
    trace = os.path.join(folder.path, "calls.trace")
    program = start({"calls-to": trace})
    unlocked(program, "decrypt-file")
    program.set_text("Edit2", folder.file("source"))
    program.set_text("Edit4", folder.file("held"))
    program.set_text("Edit3", key.decode())
    program.click("Button3")
    program._wait("the run to reach the held write", reader.holding)
    answered = answers_while(program, reader.holding, ANSWERS)
    if answered < ANSWERS:
        raise CaseFailed("the held write returned before it was let go")
    program.press_stop()
    if not reader.holding() or status(program) != "Выполнение":
        raise CaseFailed("the run ended while its write was still held")
    reader.released.set()
    wait_for_word(program, "прервано")
    program._wait("the destination to be closed", reader.ended.is_set)
    got = bytes(reader.got)
    if len(got) != 3 * CHUNK:
        raise CaseFailed(f"{len(got)} bytes written; the held third chunk ends at {3 * CHUNK}")
    if got != transform(source[: len(got)], key):
        raise CaseFailed("the bytes written are not the start of the result")
    program.end()
    calls = check_window_thread(trace, folder, {folder.file("source"), folder.file("held")})
    return f"{answered} answers while the write was held; {calls} calls of the run's threads on its files"


def answer_during_flush(program):
    """Waits for an answer on the bus given while a flush is held, seen held before and after it: the
    status field, which must read "Выполнение". Fails if the run ends first."""

    def answered():
        if program.in_fsync():
            word = status(program)
            if word != "Выполнение":
                raise CaseFailed(f"the status reads \"{word}\" while the flush is held")
            return program.in_fsync()
        if status(program) in ENDINGS:
            raise CaseFailed("the run ended before the bus answered during a held flush")
        return False

    program._wait("an answer on the bus during the held flush", answered)


def held_flush(start, folder):
    source = os.urandom(3 * CHUNK + 123)
    folder.put("source", source)
    trace = os.path.join(folder.path, "calls.trace")
    program = start({"held-fsync": True, "calls-to": trace})
    unlocked(program, "encrypt-file")
    program.set_text("Edit2", folder.file("source"))
    program.set_text("Edit4", folder.file("result"))
    program.set_text("Edit3", "12")
    program.click("Button3")
    program._wait("the run to reach the flush", program.in_fsync)
    answer_during_flush(program)
    program.press_stop()
    if not program.in_fsync():
        raise CaseFailed("Stop was taken only once the flushes were over")
    wait_for_word(program, "Успешно")
    key = program.text("Edit5").encode()
    if len(key) != 12:
        raise CaseFailed(f"the key shown is {key!r}")
    with open(folder.file("result"), "rb") as result:
        if result.read() != transform(source, key):
            raise CaseFailed("the result is not the source under the key shown")
    program.end()
    calls = check_window_thread(trace, folder, {folder.file("source"), folder.file("result")})
    return f"answered and took Stop during the held flush; {calls} calls of the run's threads on its files"


def free_stop(start, folder):
    with open(folder.file("large"), "wb") as large:
        large.truncate(64 << 30)  # sparse: read at memory speed, far longer than the test runs
    after = []
    for attempt in range(FREE_TRIES):
        out = folder.file(f"out{attempt}")
        reader = SlowReader(out)
        trace = os.path.join(folder.path, f"calls{attempt}.trace")
        program = start({"calls-to": trace})
        unlocked(program, "encrypt-file")
        program.set_text("Edit2", folder.file("large"))
        program.set_text("Edit4", out)
        program.set_text("Edit3", "12")
        program.click("Button3")
        program._wait("the run's writes", lambda: reader.taken() >= CHUNK)
        if status(program) != "Выполнение":
            raise CaseFailed(f"the run reads \"{status(program)}\" while it writes")
        program.press_stop()
        # The stop flag is set by now, and the program has written at most a pipe's worth more than the
        # reader took: the chunk that byte falls in, or the next if it ends one, is the last.
        taken = reader.taken()
        last_end = (taken + reader.capacity) // CHUNK * CHUNK + CHUNK
        wait_for_word(program, "Прервано")
        program._wait("the destination to be closed", reader.ended.is_set)
        written = reader.taken()
        if written > last_end:
            raise CaseFailed(f"{written} bytes written; Stop was taken with {taken} taken by the reader, so "
                             f"the chunk under way ended by {last_end}")
        if written % CHUNK:
            raise CaseFailed(f"{written} bytes written: Stop ended the run inside a chunk")
        program.end()
        check_window_thread(trace, folder, {folder.file("large"), out})
        after.append(written - taken)
    shown = ", ".join(f"{b / CHUNK:.2f}" for b in after)
    return f"MiB taken by the reader after Stop was taken: {shown} (the pipe holds {reader.capacity // 1024} KiB)"


CASES = [("held write", held_write), ("held flush", held_flush), ("free stop", free_stop)]


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return 77
    program_path = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2])
    only = argv[3] if len(argv) > 3 else ""
    defaults = os.path.join(os.path.dirname(program_path), "md5")
    failed = 0
    for name, case in CASES:
        if only and only not in name:
            continue
        work = tempfile.mkdtemp(prefix="tarvelin-responsive-")
        folder = Folder(work, defaults)
        started = []

        def start(run_as):
            """The program afresh in the case's folder; the one before it is ended first."""
            for earlier in started:
                earlier.end()
            log = open(os.path.join(work, f"program{len(started)}.log"), "wb")
            started.append(Program(program_path, work, {}, run_as, log, source_dir))
            return started[-1]

        began = time.monotonic()
        try:
            folder.put_password_record()
            said = case(start, folder)
            print(f"ok    {name} ({time.monotonic() - began:.1f} s): {said}", flush=True)
        except CaseFailed as e:
            failed += 1
            print(f"FAIL  {name}: {e}", flush=True)
        finally:
            for program in started:
                program.end()
            folder.release()
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
