#!/usr/bin/python3
"""Runs the table of hostile cases (cases.txt beside this file) against the real program.

    run.py PROGRAM SOURCE_DIR [CASE_FILTER]
    run.py --check-table [TABLE]       only reads the table (cases.txt beside this file by default)

Each case starts the program in a folder of its own, under the X display of the test run, with GTK's
accessibility bridge on. The runner finds controls by their accessible ids, clicks them with xdotool at
the place the screen shows them and puts text into fields through the accessibility interface, as a
screen reader would. Afterwards it compares the state word, the controls shown and every file of the
folder with what the case's row says, and checks that the program neither ended nor hung.

The whole table is read and checked before any case runs: a row with an unknown word stops the runner.
Each run ends as ok, FAIL (the program did not do what the row says), skip (it cannot run here), or ERROR
(the runner itself broke: its traceback is printed). Exit status: 0 all ran well, 1 a case failed, 2 the
table does not read or the runner broke, 77 no X display.

Needs python3-pyatspi, at-spi2-core, libatk-adaptor and libgail-common, xdotool, and a session bus
(run it under dbus-run-session). The disk-full rows mount a small tmpfs and so need root; run as root
the runner moves into a mount namespace of its own first.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by the modules this one imports
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from folder import Folder, SkipCase, check_files  # noqa: E402 (after the lines above)
from lib.program import CaseFailed, Program, wait_for_display  # noqa: E402
from table import Plan, TableError, read_table_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
TRACE = os.environ.get("TARVELIN_TRACE") == "1"  # prints every step with its time
BROKEN = 2  # the exit status when the table does not read or the runner broke
NO_DISPLAY = 77


def log_text(log_path):
    with open(log_path, encoding="utf-8", errors="replace") as log:
        return log.read()


def start_program(program_path, folder, plan, log, log_path, source_dir):
    """Starts the program; once more, saying so, when the X server turned its connection away (the
    test environment's fault, not the program's)."""
    def start():
        return Program(program_path, folder.path, plan.env, plan.run_as, log, source_dir)

    try:
        return start()
    except CaseFailed:
        if "cannot open display" not in log_text(log_path):
            raise
    print("      the X server refused the program's connection; starting it again", flush=True)
    wait_for_display()
    log.seek(0)
    log.truncate()
    return start()


def perform(program, folder, step, following):
    """Carries out one step of `do` (a table.Step); `following` is the next step, or None."""
    if TRACE:
        print(f"      {time.monotonic():.2f} {step.word}", flush=True)
    if step.verb == "open":
        program.open(*step.args)
    elif step.verb == "back":
        program.back()
    elif step.verb == "unlock":
        program.set_text("Edit1", PASSWORD)
        program.click("Button1")
        program.settle()
    elif step.verb in ("cut", "folder"):
        # The folder as the program left it: a step that cannot be done there is the program's doing.
        try:
            if step.verb == "cut":
                name, size = step.args
                os.truncate(folder.file(name), size)
            else:
                folder.give(*step.args)
        except OSError as e:
            raise CaseFailed(f"step {step.word}: {e}") from e
    elif step.verb == "stop":
        program.stop_held_run(folder.readers[step.args[0]])
    elif step.verb == "kill":
        program.kill()
    elif step.verb == "set":
        program.set_text(*step.args)
    elif step.verb == "click":
        program.click(*step.args)
        if following is None or following.verb not in ("stop", "kill"):
            program.settle()
    else:
        raise ValueError(f"a step the runner does not know: {step}")


def check_screen(program, plan):
    """The fields, controls shown and error reports afterwards, as the row says."""
    for name, want in plan.expect:
        got = program.text(name)
        if got != want:
            raise CaseFailed(f"{name} reads \"{got}\", expected \"{want}\"")
    if plan.shown is not None:
        got, want = program.shown_controls(), plan.shown
        if got != want:
            raise CaseFailed(f"controls shown: missing {sorted(want - got)}, extra {sorted(got - want)}")
    if len(program.reports) != len(plan.reports) or not all(
            w in r for w, r in zip(plan.reports, program.reports)):
        raise CaseFailed(f"error reports {program.reports}, expected {plan.reports}")


def run_case(run, sets, program_path, source_dir, defaults, work, log_path):
    plan = Plan(run, sets, {"DIR": work, "PASSWORD": PASSWORD})
    folder = Folder(work, defaults)
    os.makedirs(work)
    program = None
    try:
        folder.put_password_record()
        for item in plan.given:
            folder.give(item)
        before = folder.snapshot()
        with open(log_path, "wb") as log:
            program = start_program(program_path, folder, plan, log, log_path, source_dir)
            for index, step in enumerate(plan.steps):
                following = plan.steps[index + 1] if index + 1 < len(plan.steps) else None
                perform(program, folder, step, following)
            check_screen(program, plan)
            check_files(plan.files, folder, program, before)
            program.check_alive()
        program.end()
        complaints = [line.strip() for line in log_text(log_path).splitlines()
                      if re.search(r"CRITICAL|runtime error|Sanitizer", line)]
        if complaints:
            raise CaseFailed("the program complained: " + " | ".join(complaints[:3]))
    except SkipCase:
        raise
    except Exception as e:
        subprocess.run(["import", "-window", "root", log_path[: -len(".log")] + ".png"],
                       stderr=subprocess.DEVNULL, check=False)
        if not isinstance(e, CaseFailed) and program is not None and program.ended_by_itself():
            # Whatever the runner tripped over next, the program had ended first: that is the failure.
            raise CaseFailed(f"the program ended (status {program.process.returncode})") from e
        raise
    finally:
        if program is not None:
            program.end()
        folder.release()


def enter_own_mount_namespace():
    """As root, the tmpfs of the disk-full rows is mounted where no one else sees it."""
    if os.geteuid() != 0 or os.environ.get("TARVELIN_OWN_MOUNTS") == "1":
        return
    os.environ["TARVELIN_OWN_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)


def read_or_complain(path):
    """The table, or None after printing every row that does not read."""
    try:
        return read_table_file(path, PASSWORD)
    except TableError as e:
        print(e, file=sys.stderr)
        print("the table of cases does not read: no case ran", file=sys.stderr)
        return None


def check_table(path):
    table = read_or_complain(path)
    if table is None:
        return BROKEN
    print(f"{path}: {len(table.cases)} cases, {len(table.runs)} runs: every row reads")
    return 0


def main(argv):
    if argv[1:2] == ["--check-table"]:
        return check_table(argv[2] if len(argv) > 2 else os.path.join(HERE, "cases.txt"))
    if len(argv) < 3:
        raise SystemExit(__doc__)
    program_path = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2])
    only = argv[3] if len(argv) > 3 else ""
    table = read_or_complain(os.path.join(source_dir, "tests", "hostile", "cases.txt"))
    if table is None:
        return BROKEN
    enter_own_mount_namespace()
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return NO_DISPLAY
    defaults = os.path.join(os.path.dirname(program_path), "md5")
    artefacts = os.environ.get("TARVELIN_ARTEFACTS", os.path.join(os.path.dirname(program_path),
                                                                    "hostile-artefacts"))
    os.makedirs(artefacts, exist_ok=True)
    passed = failed = skipped = errors = 0
    root = tempfile.mkdtemp(prefix="tarvelin-hostile-")
    number = 0
    for run in table.runs:
        if only and only not in run.title:
            continue
        number += 1
        log_path = os.path.join(artefacts, f"case-{number}.log")
        started = time.monotonic()
        try:
            run_case(run, table.sets, program_path, source_dir, defaults, os.path.join(root, f"case-{number}"),
                     log_path)
            passed += 1
            print(f"ok    {run.title} ({time.monotonic() - started:.1f} s)", flush=True)
        except SkipCase as e:
            skipped += 1
            print(f"skip  {run.title}: {e}", flush=True)
        except CaseFailed as e:
            failed += 1
            print(f"FAIL  {run.title} (cases.txt:{run.line}): {e}", flush=True)
        except Exception:  # the runner's own fault, not the program's
            errors += 1
            print(f"ERROR {run.title} (cases.txt:{run.line}): {traceback.format_exc().rstrip()}", flush=True)
    shutil.rmtree(root, ignore_errors=True)
    if errors:
        print(f"errors: {errors}")  # runs the runner broke on: their cases were not judged
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if errors:
        return BROKEN
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
