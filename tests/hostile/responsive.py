#!/usr/bin/python3
"""The window never waits on the disk: the real program, driven through the accessibility bus, answers
while a run's write or flush is held, takes Stop meanwhile, and answers Stop at once when nothing is held.

    responsive.py PROGRAM SOURCE_DIR

Three cases:
  held write   (decrypt screen) the destination is a FIFO whose reader stops taking bytes inside the third chunk: for five
               seconds every query on the bus is answered within 200 ms and the state stays "Выполнение";
               Stop is clicked; the run cannot end while the write is held, and once the reader takes the
               rest it ends "прервано" at once, with nothing written after the held chunk.
  held flush   (encrypt screen) every fsync is held for five seconds (strace): the bus is answered meanwhile, and the run
               then ends "Успешно" with its key, the result exact (the last byte was written before any
               Stop could count).
  free disk    (encrypt screen) a long run (a large sparse source into /dev/null) stopped by the accessibility action:
               "Прервано" within 100 ms in the median of five tries, none over 500 ms.

Exit status: 0 passed, 1 failed, 77 no X display. Needs what run.py needs (under dbus-run-session).
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from folder import Folder  # noqa: E402
from lib.formats import transform  # noqa: E402
from lib.program import CaseFailed, Program  # noqa: E402

PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
CHUNK = 1 << 20
STALL = 5.0  # seconds a held call lasts
ANSWER_LIMIT = 0.2  # seconds a query on the bus may take while a call is held
STOP_LIMIT = 0.1  # seconds from Stop to "Прервано" when nothing is held, in the median of the tries
STOP_CEILING = 0.5  # and in every one of them


def unlocked(program, screen):
    program.open(screen)
    program.set_text("Edit1", PASSWORD)
    program.click("Button1")
    program.settle()


def answers_while(program, held, seconds):
    """Queries the status field on the bus for `seconds` while `held()` holds; returns the slowest answer.
    The field must read "Выполнение" all along."""
    slowest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not held():
            raise CaseFailed("the held call returned before the checks were done")
        start = time.monotonic()
        word = program.text("Edit6")
        slowest = max(slowest, time.monotonic() - start)
        if word != "Выполнение":
            raise CaseFailed(f"the status reads \"{word}\" while the run is held")
        time.sleep(0.05)
    if slowest > ANSWER_LIMIT:
        raise CaseFailed(f"a query took {slowest * 1000:.0f} ms while a call was held")
    return slowest


def wait_for_word(program, want, limit):
    """Seconds until the status field reads `want`, polled every 5 ms; fails after `limit` seconds."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        word = program.text("Edit6")
        if word == want:
            return time.monotonic() - start
        time.sleep(0.005)
    raise CaseFailed(f"the status reads \"{program.text('Edit6')}\" {limit:.1f} s later, expected \"{want}\"")


def held_write(start, folder):
    # The decrypt screen takes its key from the user, so the bytes written can be checked.
    source = os.urandom(8 * CHUNK)
    key = b"1011001"
    folder.put("source", source)
    folder._pipe("held", 2 * CHUNK + 4096)
    reader = folder.readers["held"]
    program = start({})
    unlocked(program, "decrypt-file")
    program.set_text("Edit2", folder.file("source"))
    program.set_text("Edit4", folder.file("held"))
    program.set_text("Edit3", key.decode())
    program.click("Button3")
    program._wait("the run to reach the held write", reader.holding, 20)
    slowest = answers_while(program, reader.holding, STALL)
    program.click("BitBtn3")
    time.sleep(0.5)
    if program.text("Edit6") != "Выполнение":
        raise CaseFailed("the run ended while its write was still held")
    reader.released.set()
    took = wait_for_word(program, "прервано", 2.0)
    program._wait("the destination to be closed", reader.ended.is_set, 10)
    got = bytes(reader.got)
    if len(got) != 3 * CHUNK:
        raise CaseFailed(f"{len(got)} bytes written; the held third chunk ends at {3 * CHUNK}")
    if got != transform(source[: len(got)], key):
        raise CaseFailed("the bytes written are not the start of the result")
    return f"slowest answer {slowest * 1000:.0f} ms; \"прервано\" {took * 1000:.0f} ms after the write returned"


def held_flush(start, folder):
    source = os.urandom(3 * CHUNK + 123)
    folder.put("source", source)
    program = start({"held-fsync": True})
    unlocked(program, "encrypt-file")
    program.set_text("Edit2", folder.file("source"))
    program.set_text("Edit4", folder.file("result"))
    program.set_text("Edit3", "12")
    program.click("Button3")
    program._wait("the run to reach the flush", program.in_fsync, 20)
    slowest = answers_while(program, program.in_fsync, STALL - 1.5)
    program.click("BitBtn3")
    wait_for_word(program, "Успешно", STALL + 5)
    key = program.text("Edit5").encode()
    if len(key) != 12:
        raise CaseFailed(f"the key shown is {key!r}")
    with open(folder.file("result"), "rb") as result:
        if result.read() != transform(source, key):
            raise CaseFailed("the result is not the source under the key shown")
    return f"slowest answer {slowest * 1000:.0f} ms during the held flush"


def free_disk(start, folder):
    with open(folder.file("large"), "wb") as large:
        large.truncate(64 << 30)  # sparse: read at memory speed, far longer than the test runs
    times = []
    for _ in range(5):
        program = start({})
        unlocked(program, "encrypt-file")
        program.set_text("Edit2", folder.file("large"))
        program.set_text("Edit4", "/dev/null")
        program.click("Button3")
        time.sleep(0.5)
        if program.text("Edit6") != "Выполнение":
            raise CaseFailed(f"the run reads \"{program.text('Edit6')}\" half a second in")
        program.control("BitBtn3").queryAction().doAction(0)
        times.append(wait_for_word(program, "Прервано", 2.0))
    shown = ", ".join(f"{t * 1000:.0f}" for t in times)
    # Judged as a user feels it: typically within the limit, and never a stall. A neighbour loading the
    # two cores can delay one answer a little; a window that waits on its run would miss every time.
    if statistics.median(times) > STOP_LIMIT or max(times) > STOP_CEILING:
        raise CaseFailed(f"Stop answered in {shown} ms")
    return f"Stop answered in {shown} ms"


CASES = [("held write", held_write), ("held flush", held_flush), ("free disk", free_disk)]


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return 77
    program_path = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2])
    defaults = os.path.join(os.path.dirname(program_path), "md5")
    failed = 0
    for name, case in CASES:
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

        try:
            folder.put_password_file()
            print(f"ok    {name}: {case(start, folder)}", flush=True)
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
