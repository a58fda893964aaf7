#!/usr/bin/python3
"""window-answers.py [TRIES]

    TARVELIN_BUILD=build bench/window-answers.py 7      (the system's Python, which has pyatspi)

How fast the real window answers while its run's disk calls are held, and how fast it takes Stop: the
figures tests/hostile/responsive.py leaves out of its verdicts. Drives $TARVELIN_BUILD/tarvelin (default
build/ in the source tree) through the accessibility bus, as the tests do, and prints:
  - the answers to queries of the status field on the bus while a chunk's write is held by the FIFO it
    goes to (decrypt screen), and while every flush is held five seconds (encrypt screen, strace):
    median, 90th percentile and slowest, in milliseconds;
  - Stop to "Прервано" with nothing held (a sparse 64 GiB source into /dev/null), TRIES times (default 7),
    the status polled every 5 ms: median and slowest;
  - a held write let go after Stop, to "прервано".
Runs itself again under an X server and a session bus of its own (tests/with-display, dbus-run-session),
so it needs what tests/hostile/responsive.py needs. Not a test: timings on a shared machine vary with its load; quote medians and say how busy it was.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests"))

CHUNK = 1 << 20
PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")


SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the distribution's pyatspi


def in_own_session(argv):
    """Runs this script again under an X server and a session bus of its own."""
    os.environ["TARVELIN_BENCH_SESSION"] = "1"
    with_display = os.path.join(SOURCE, "tests", "with-display")
    os.execvp(with_display, [with_display, "dbus-run-session", "--", SYSTEM_PYTHON] + argv)


def milliseconds(values):
    ordered = sorted(values)
    tenth = ordered[int(0.9 * (len(ordered) - 1))]
    return (f"median {statistics.median(ordered) * 1000:.1f} ms, 90% {tenth * 1000:.1f} ms, "
            f"slowest {ordered[-1] * 1000:.1f} ms over {len(ordered)}")


class Bench:
    def __init__(self, build):
        from lib.program import WAIT_LIMIT, Program  # needs the bus: imported once in the session

        self.Program = Program
        self.WAIT_LIMIT = WAIT_LIMIT
        self.executable = os.path.join(build, "tarvelin")
        self.defaults = os.path.join(build, "md5")
        self.work = tempfile.mkdtemp(prefix="tarvelin-bench-")
        self.program = None

    def start(self, run_as):
        if self.program:
            self.program.end()
        shutil.copyfile(self.defaults, os.path.join(self.work, "md5"))
        log = open(os.path.join(self.work, "program.log"), "wb")
        self.program = self.Program(self.executable, self.work, {}, run_as, log, SOURCE)
        return self.program

    def unlocked(self, screen, run_as):
        program = self.start(run_as)
        program.open(screen)
        program.set_text("Edit1", PASSWORD)
        program.click("Button1")
        program.settle()
        return program

    def file(self, name):
        return os.path.join(self.work, name)

    def timed_queries(self, held, count):
        times = []
        while len(times) < count and held():
            start = time.monotonic()
            self.program.text("Edit6")
            times.append(time.monotonic() - start)
            time.sleep(0.02)
        return times

    def until(self, word, start, poll=0.005):
        """Seconds from `start` until the status field reads `word`, polled every `poll` seconds."""
        while self.program.text("Edit6") != word:
            if time.monotonic() - start > self.WAIT_LIMIT:
                raise SystemExit(f"the status still reads \"{self.program.text('Edit6')}\", not \"{word}\"")
            time.sleep(poll)
        return time.monotonic() - start

    def held_write(self):
        from lib.program import HeldReader

        with open(self.file("source"), "wb") as source:
            source.write(os.urandom(8 * CHUNK))
        path = self.file(f"held{time.monotonic_ns()}")
        reader = HeldReader(path, 2 * CHUNK + 4096)
        program = self.unlocked("decrypt-file", {})
        program.set_text("Edit2", self.file("source"))
        program.set_text("Edit4", path)
        program.set_text("Edit3", "1011001")
        program.click("Button3")
        program._wait("the held write", reader.holding)
        answers = self.timed_queries(reader.holding, 200)
        program.press_stop()
        start = time.monotonic()
        reader.released.set()
        return answers, self.until("прервано", start)

    def held_flush(self):
        with open(self.file("source"), "wb") as source:
            source.write(os.urandom(3 * CHUNK))
        program = self.unlocked("encrypt-file", {"held-fsync": True})
        program.set_text("Edit2", self.file("source"))
        program.set_text("Edit4", self.file("result"))
        program.set_text("Edit3", "12")
        program.click("Button3")
        program._wait("the held flush", program.in_fsync)
        answers = self.timed_queries(program.in_fsync, 1000)
        program._wait("the end of the run", lambda: program.text("Edit6") == "Успешно")
        return answers

    def free_stop(self):
        with open(self.file("large"), "wb") as large:
            large.truncate(64 << 30)
        program = self.unlocked("encrypt-file", {})
        program.set_text("Edit2", self.file("large"))
        program.set_text("Edit4", "/dev/null")
        program.set_text("Edit3", "12")
        program.click("Button3")
        program._wait("the run", lambda: program.text("Edit6") == "Выполнение")
        stop = program.control("BitBtn3").queryAction()
        start = time.monotonic()
        stop.doAction(0)
        return self.until("Прервано", start)

    def close(self):
        if self.program:
            self.program.end()
        shutil.rmtree(self.work, ignore_errors=True)


def main(argv):
    tries = int(argv[1]) if len(argv) > 1 else 7
    if os.environ.get("TARVELIN_BENCH_SESSION") != "1":
        in_own_session(argv)
    build = os.path.abspath(os.environ.get("TARVELIN_BUILD", os.path.join(SOURCE, "build")))
    if not os.access(os.path.join(build, "tarvelin"), os.X_OK):
        raise SystemExit(f"{argv[0]}: {build}/tarvelin not found; build it (or set TARVELIN_BUILD)")
    print(f"{len(os.sched_getaffinity(0))} cores to run on, load {os.getloadavg()[0]:.1f}", flush=True)
    bench = Bench(build)
    try:
        answers, released = bench.held_write()
        print(f"bus answers while a write is held: {milliseconds(answers)}", flush=True)
        print(f"held write let go after Stop, to \"прервано\": {released * 1000:.1f} ms", flush=True)
        print(f"bus answers while a flush is held: {milliseconds(bench.held_flush())}", flush=True)
        stops = [bench.free_stop() for _ in range(tries)]
        print(f"Stop to \"Прервано\", nothing held: {milliseconds(stops)}", flush=True)
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
