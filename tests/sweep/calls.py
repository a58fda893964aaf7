"""The system calls of a run as strace logs them, and how to fail exactly one of them again.

A run is recorded with `strace -f -y -P NAME...`: only calls that touch the named files are logged, each
with its thread, and every file descriptor with the path it stands for (`3</dir/a>`).

How strace 6.1 counts `-e inject=SYSCALL:error=E:when=N` (its manual: "accounting of syscalls that are
subject to injection is done per syscall and per tracee"; tried on a two-thread program, see
calls_test.py): the N-th call of SYSCALL in EACH traced thread is failed, counting only the calls that
pass the -P filter. Every thread starts counting at one. So
  - a call of the program's first thread is reached by tracing that thread alone (no -f): N is its number
    among that thread's calls of the syscall on the file, and no other thread is counted;
  - a call of another thread (the read-ahead thread of a pass) needs -f, and then the N-th call of the
    other threads is failed too. It is reached only when no other thread makes an N-th such call, or, for
    a fault that ends the run (EIO, ENOSPC), when every other N-th call comes later than it. The first
    read of a read-ahead thread always shares its number with the first thread's read of the same file
    just before it, so plain counting cannot fail it alone.
Such a call is reached through a window (plan_window): strace stops the program with SIGSTOP at a call of
the first thread on another file just before the thread is born (`-e inject=write:signal=SIGSTOP:when=K`),
the sweep renames the file, and from then on only calls through a descriptor of the new name pass -P: the
thread's own, counted from one. A second stop after the thread's last read and before the first thread
touches the file again renames it back. Where no such call exists (a scan reads its first chunk and starts
its thread with nothing written between) the sweep says that strace cannot fail the call alone rather
than fail two calls. Each run's own log is read back to prove that exactly the planned call, and only it,
was failed. A thread other than the first is named there by what it does, never by when the scheduler
first ran it (thread_roles): the plan's name and the log's name of the same thread agree on any machine.
"""

import collections
import os
import re

Call = collections.namedtuple("Call", "seq tid name args ret error injected")
# follow: trace every thread (-f); names: the -P names; syscall, when: the call to fail; role, ordinal: the
# thread and the number its log must show; hook, moved: for a window, the (syscall, [numbers]) of the first
# thread's calls that stop the program, and the (name, new name) of the file renamed at the first stop and
# back at the second.
Target = collections.namedtuple("Target", "follow names syscall when role ordinal hook moved",
                                defaults=(None, None))

# Calls whose quoted arguments are data, not file names.
DATA_CALLS = {"read", "write", "pread64", "pwrite64", "readv", "writev", "preadv", "pwritev", "preadv2",
              "pwritev2"}
STAT_CALLS = {"newfstatat", "fstat", "stat", "lstat", "statx", "fstatat64", "stat64", "lstat64", "fstat64"}
# The kinds of calls the sweep fails with more than EIO, and by whose flushes it finds a result's end.
READS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
FLUSHES = {"fsync", "fdatasync", "sync_file_range", "syncfs"}
MOVED = ".swept"  # what a window's file is renamed to: its own name and this

_PREFIX = re.compile(r"^(\d+)\s+(.*)$")
_START = re.compile(r"^([a-z_][a-z0-9_]*)\((.*)$", re.S)
_RESUMED = re.compile(r"^<\.\.\. ([a-z_][a-z0-9_]*) resumed>(.*)$", re.S)
_UNFINISHED = " <unfinished ...>"
_FD = re.compile(r"^-?\d+<(.*)>(?:\(deleted\))?$", re.S)
_RESULT = re.compile(r"^\s*=\s*(\S+)(?:\s+([A-Z][A-Z0-9_]*)\b)?", re.S)


def split_args(text):
    """Splits `a, "b, c", {d, e}) = 0 ...` into (["a", '"b, c"', "{d, e}"], " = 0 ..."): the arguments up to
    the bracket that closes the call, minding quotes and nesting; rest is None when the text ends first."""
    args, depth, quoted, escaped, start = [], 0, False, False, 0
    for i, ch in enumerate(text):
        if quoted:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                if text[start:i].strip():
                    args.append(text[start:i].strip())
                return args, text[i + 1:]
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    return args, None


def unquote(arg):
    """A quoted string argument as the program passed it (strace's C escapes undone)."""
    body = arg[1:arg.rindex('"')] if arg.count('"') >= 2 else arg.strip('"')
    return body.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "surrogateescape")


def parse_log(text, main_tid=None):
    """The calls of a log, in the order they entered. Lines without a thread number (a log of one thread)
    are given `main_tid`."""
    calls, pending = [], {}
    for line in text.splitlines():
        match = _PREFIX.match(line)
        tid, body = (int(match.group(1)), match.group(2)) if match else (main_tid, line)
        resumed = _RESUMED.match(body)
        if resumed:
            started = pending.pop((tid, resumed.group(1)), None)
            if started is None:
                continue
            seq, name, head = started
            args, rest = split_args(head + resumed.group(2))
            calls.append(_finished(seq, tid, name, args, rest))
            continue
        start = _START.match(body)
        if not start:
            continue  # a signal, an exit, a message of strace's own
        name, text_after = start.group(1), start.group(2)
        seq = len(calls) + len(pending)
        if text_after.endswith(_UNFINISHED):
            pending[(tid, name)] = (seq, name, text_after[: -len(_UNFINISHED)])
            continue
        args, rest = split_args(text_after)
        calls.append(_finished(seq, tid, name, args, rest))
    for (tid, name), (seq, _, head) in pending.items():  # never resumed: the program ended inside
        calls.append(Call(seq, tid, name, split_args(head + ")")[0], "?", None, False))
    calls.sort(key=lambda c: c.seq)
    return [c._replace(seq=i) for i, c in enumerate(calls)]


def _finished(seq, tid, name, args, rest):
    result = _RESULT.match(rest or "")
    if not result:
        return Call(seq, tid, name, args, "?", None, "(INJECTED)" in (rest or ""))
    ret, error = result.groups()
    return Call(seq, tid, name, args, ret, error if ret == "-1" else None, rest.rstrip().endswith("(INJECTED)"))


def paths(call):
    """("fd", path) for every descriptor argument, ("name", text) for every file name argument."""
    found = []
    for arg in call.args:
        fd = _FD.match(arg)
        if fd:
            found.append(("fd", fd.group(1)))
        elif arg.startswith('"') and call.name not in DATA_CALLS:
            found.append(("name", unquote(arg)))
    return found


def touches(call, names):
    """Whether -P NAME for each of `names` lets strace log this call: a file name argument equal to one of
    them as written, or a descriptor whose path is one of them."""
    return any(value in names for _, value in paths(call))


def view(calls, names):
    return [c for c in calls if touches(c, names)]


def from_first_touch(calls, names):
    """(the calls before the first one on `names`, that call and all after it), or None when none is on them."""
    first = next((c for c in calls if touches(c, names)), None)
    if first is None:
        return None
    return [c for c in calls if c.seq < first.seq], [c for c in calls if c.seq >= first.seq]


def file_label(call, cwd=None):
    """The file `call` is on, named alike in every run: its first descriptor's path, else its first file name,
    relative to `cwd` (the run's own folder; without it, the last part of the path), a window's new name
    taken back to the file's own."""
    found = paths(call)
    value = next((v for kind, v in found if kind == "fd"), found[0][1] if found else "?")
    if value.startswith("/"):
        value = os.path.relpath(value, cwd) if cwd else os.path.basename(value)
    return value[: -len(MOVED)] if value.endswith(MOVED) else value


def thread_roles(calls, main_tid, cwd=None):
    """"main" for the program's first thread; any other by what it does, as `SYSCALL@FILE:K`: the call it
    starts with and that call's file, and K among the threads that start alike, in the order they start.
    Which of two different threads the scheduler runs first never renames either: the read-ahead of a
    member's pass is `read@ar:1` whether or not the archive's end-finding thread (`pread64@ar:1`) is
    still reading when it starts. Threads that start alike are started one after the other (the passes of
    the members, one at a time), so their K holds on any machine."""
    roles, alike = {main_tid: "main"}, collections.Counter()
    for call in calls:
        if call.tid not in roles:
            start = f"{call.name}@{file_label(call, cwd)}"
            alike[start] += 1
            roles[call.tid] = f"{start}:{alike[start]}"
    return roles


def ordinal(calls, call):
    """The number of `call` among the calls of its thread and syscall in `calls` (from one)."""
    return sum(1 for c in calls if c.tid == call.tid and c.name == call.name and c.seq <= call.seq)


def names_for(path, cwd):
    """What -P must be given for a file the program names `path` (relative to `cwd`): the text as the
    program passes it, and the absolute path strace finds behind a descriptor."""
    absolute = os.path.normpath(os.path.join(cwd, path))
    return [path] if path == absolute else [path, absolute]


def plan(calls, main_tid, call, files, ends_run, unfiltered=False, cwd=None):
    """How to fail `call` (one of `calls`, a recording with -f) alone: a Target, or the reason it cannot be
    done, as a string. `files` lists, for each file the call may be named by, the -P names (in the order to
    try). `ends_run`: the fault is one after which the program must stop (EIO, ENOSPC), so that a same-
    numbered call of another thread that only comes later is never reached, unless that thread makes the
    same call side by side with this one's.
    `unfiltered`: `calls` is a recording of this syscall without -P, and the call is to be failed the same
    way. `cwd`: the recording's folder, against which threads are named (thread_roles)."""
    reasons = []
    for names in [[]] if unfiltered else files:
        if not unfiltered and not touches(call, names):
            continue
        seen = calls if unfiltered else view(calls, names)
        roles = thread_roles(seen, main_tid, cwd)
        number = ordinal(seen, call)
        if call.tid == main_tid:
            return Target(False, names, call.name, number, "main", number)
        clashes = [c for c in seen if c.tid != call.tid and c.name == call.name and ordinal(seen, c) == number]
        # A later clash is never reached when the fault ends the run, unless its thread makes the same call
        # while the call's own thread lives: two threads sharing out a scan read side by side, and either
        # may reach its call before the other's fault is seen.
        own = [c.seq for c in seen if c.tid == call.tid]
        side_by_side = {c.tid for c in seen if c.name == call.name and own[0] <= c.seq <= own[-1]}
        blocking = [c for c in clashes if not (ends_run and c.seq > call.seq and c.tid not in side_by_side)]
        if not blocking:
            return Target(True, names, call.name, number, roles[call.tid], number)
        other = blocking[0]
        reasons.append(f"strace counts per thread: {call.name} #{number} of {roles[call.tid]} on {(names or ['?'])[0]} "
                       f"shares its number with {roles[other.tid]}'s {'earlier' if other.seq < call.seq else 'later'}"
                       f" {call.name} #{number}")
    return "; ".join(reasons) or "no -P name reaches this call"


def plan_window(calls, main_tid, call, names, moved, moved_names, hook_files, ends_run, cwd=None):
    """A Target that fails `call` (of a thread other than the first) through a window, or the reason there
    is none. `names`: the -P names of the call's file; `moved`: (its name, the name it gets in the window);
    `moved_names`: the -P names then (its new absolute name, and whatever -P must always hold, such as the
    program's binary); `hook_files`: the -P names of each other file whose calls may stop the program."""
    own = [c for c in calls if c.tid == call.tid and touches(c, names)]
    born, last = own[0].seq, own[-1].seq
    before = [c for c in calls if c.tid == main_tid and c.seq < born]
    last_use = max((c.seq for c in before if touches(c, names)), default=-1)
    starts = [(c, files) for c in before if c.seq > last_use and c.name != call.name and not touches(c, names)
              for files in hook_files if touches(c, files)]
    if not starts:
        return "no call of the first thread on another file falls between its last use of the file and the thread's start"
    first_stop, hook_names = starts[-1]
    later = [c for c in calls if c.seq > last and c.tid != call.tid and touches(c, names)]
    second_stop = None
    if later:
        ends = [c for c in calls if c.tid == main_tid and last < c.seq < later[0].seq and c.name == first_stop.name
                and touches(c, hook_names)]
        if not ends:
            return "no call of the first thread on the other file falls between the thread's end and the file's next use"
        second_stop = ends[-1]  # the last: it needs what the thread read last, so it comes after that read
    end = second_stop.seq if second_stop else float("inf")
    inside = [c for c in calls if first_stop.seq < c.seq < end and touches(c, names)]
    if any(kind == "name" and value in names for c in inside for kind, value in paths(c)):
        return "the file is opened by name while it would be renamed"
    # What -P lets through: the other file's calls throughout, the file's only inside the window.
    seen = [c for c in calls if touches(c, hook_names + moved_names) or c in inside]
    number = ordinal(seen, call)
    clashes = [c for c in seen if c.tid != call.tid and c.name == call.name and ordinal(seen, c) == number
               and not (ends_run and c.seq > call.seq)]
    if clashes:
        return f"even inside a window, {call.name} #{number} is shared with another thread"
    stops = [ordinal(seen, first_stop)] + ([ordinal(seen, second_stop)] if second_stop else [])
    role = thread_roles(seen, main_tid, cwd)[call.tid]
    return Target(True, moved_names + hook_names, call.name, number, role, number,
                  (first_stop.name, stops), moved)


def strace_command(target, error, log):
    """The strace words that fail `target` with `error`, logging what -P lets through into `log`."""
    words = ["strace", "-qqq", "-y", "-o", log]
    if target.follow:
        words.append("-f")
    for name in target.names:
        words += ["-P", name]
    if not target.names:  # counted without -P: only this syscall is traced
        words += ["-e", f"trace={target.syscall}"]
    if target.hook:
        syscall, stops = target.hook
        when = str(stops[0]) if len(stops) == 1 else f"{stops[0]}..{stops[1]}+{stops[1] - stops[0]}"
        words += ["-e", f"inject={syscall}:signal=SIGSTOP:when={when}"]
    return words + ["-e", f"inject={target.syscall}:error={error}:when={target.when}"]


def check_injection(log_calls, main_tid, target, error, cwd=None):
    """None when the log shows exactly one failed call, and it is the planned one (its syscall, its number
    among its thread's, its thread named as thread_roles does, against the run's folder `cwd`); else
    where the failure landed instead."""
    injected = [c for c in log_calls if c.injected and c.error]  # the stops of a window fail nothing
    if len(injected) != 1:
        shown = ", ".join(f"{c.name}#{ordinal(log_calls, c)}" for c in injected)
        return f"{len(injected)} calls were failed ({shown or 'none'}), not one"
    call = injected[0]
    roles = thread_roles(log_calls, main_tid, cwd)
    number = ordinal(log_calls, call)
    if call.name != target.syscall or number != target.ordinal or roles[call.tid] != target.role:
        return (f"failed {call.name} #{number} of {roles[call.tid]}, planned {target.syscall} #{target.ordinal} "
                f"of {target.role}")
    if call.error != error:
        return f"the failed call returned {call.error}, not {error}"
    return None


def went_on(log_calls, main_tid, target, error, cwd=None):
    """The program's fault when the log shows the planned call failed first and, after it, a call that the
    plan may share its number with only because a run ends at such a fault (see plan's `ends_run`): the
    run went on past a failed call it depended on. None when the log shows anything else."""
    if error == "EINTR":
        return None
    injected = [c for c in log_calls if c.injected and c.error]
    if len(injected) < 2 or check_injection(log_calls[: injected[0].seq + 1], main_tid, target, error, cwd):
        return None
    roles = thread_roles(log_calls, main_tid, cwd)
    later = ", ".join(f"{c.name} #{ordinal(log_calls, c)} of {roles[c.tid]}" for c in injected[1:])
    return (f"the run went on after the failed {target.syscall} #{target.ordinal} of {target.role}: it reached "
            f"{later}, failed too")
