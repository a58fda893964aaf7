"""How a run is judged: which errors each call gets, which calls the result depends on, and the outcome word
of a command-line or a screen run with the program's violations."""

import re

import calls as strace_calls
from calls import FLUSHES, READS, WRITES
from environment import RUN_LIMIT

DOCUMENTED = {0, 1, 2, 3, 130, 143}  # the exit statuses the manual lists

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


def complaints(text):
    """Sanitizer and GLib reports in the program's output: a fault even when the run ended as it should."""
    return [line.strip() for line in text.splitlines() if re.search(r"Sanitizer|runtime error|CRITICAL", line)][:3]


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
