#!/usr/bin/python3
"""Runs the command-line cases of cases.txt against the real tarvelin-cli.

Usage: run.py TARVELIN_CLI DEFAULT_PASSWORD_FILE [FILTER] [--locale LOCALE]
       (the default password in $TARVELIN_PASSWORD)

Each case runs in a fresh folder holding a copy of the default password file, with a fresh empty home of
its own (HOME, no XDG_CONFIG_HOME), so that no record of the machine's user is ever found. FILTER runs only
the cases whose title holds it. Files are compared with the plain references of the cipher, the archive
format and the password record in tests/lib/formats.py, written from the rules rather than taken from the
program. The whole table is read before any case runs; a word it does not know stops the runner. A case
that cannot run here (a limit the sanitizers' runtime does not survive) is reported as skipped.

The program runs in LOCALE (LC_ALL; ru_RU.UTF-8 by default, which the test command makes sure exists), and
its output is read back into the table's language before it is judged: the program's words in Russian, the
system's error texts as the C locale gives them. In a Russian locale the program speaks the table's words
and only the system's texts are read back; in any other (C.UTF-8) it must speak English, not a word of
Russian, and each of its messages is turned back into the Russian of the same message by the catalogue
(po/ru.po), so that one table judges both languages.
"""
import codecs
import fcntl
import locale
import os
import pty
import random
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.catalogue import CYRILLIC, Translator, system_texts  # noqa: E402
from lib.formats import MARKER, archive_of, password_opens, password_record, transform  # noqa: E402

# Bounds only a hang: a run, a wait for its bytes, a run a signal should end. How soon a signal ends a run
# is timed by bench/cli-stop.sh.
TIMEOUT = 120
# How long a process must have slept to count as waiting for its input.
ASLEEP = 0.3
NOBODY = 65534


def unescape(text):
    return codecs.escape_decode(text.encode("utf-8"))[0]


def marker_trap():
    """Under every key of length 3 that changes something, one 6-byte block turns into "|end|" + NUL."""
    return b"".join(transform(MARKER + b"\0", first_two + "0") for first_two in ("01", "10", "11"))


# --- The language --------------------------------------------------------------------------------------

CATALOGUE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po", "ru.po")


class Language:
    """The locale the program runs in, and its output read back into the table's language."""

    def __init__(self, name):
        self.name = name
        try:
            self.system = system_texts(name)  # the system's texts in this locale, against the C locale's
        except locale.Error:
            raise SystemExit(f"run.py: the locale {name} is missing here (`locale -a` lists those there are; "
                             "scripts/install-deps test makes ru_RU.UTF-8)")
        self.translator = None if name.split("_")[0] == "ru" else Translator(CATALOGUE)

    def read(self, text, given):
        """`text`, which the program wrote for a run whose arguments and input are `given` (None: not
        known), in the table's language."""
        if self.translator:
            if given is not None and CYRILLIC.search(text) and not CYRILLIC.search(given):
                raise Failure(f"Russian words under {self.name}: {text!r}")
            text = self.translator.to_russian(text)
        for local in sorted(self.system, key=len, reverse=True):
            text = text.replace(local, self.system[local])
        return text


# --- The table -----------------------------------------------------------------------------------------

class Case:
    def __init__(self, title):
        self.title, self.given, self.runs, self.files, self.vary = title, [], [], [], []


def parse_vary(text):
    names, values = text.split("=", 1)
    names = [name.strip() for name in names.split(",")]
    rows = []
    for row in values.split("|"):
        cells = [cell.strip() for cell in row.split(",")]
        cells = [cell[1:-1] if len(cell) >= 2 and cell[0] == cell[-1] == '"' else cell for cell in cells]
        if len(cells) != len(names):
            raise ValueError(f"vary row {row!r} does not give {names}")
        rows.append(dict(zip(names, cells)))
    return rows


def read_table(path):
    cases = []
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            if word == "case":
                cases.append(Case(rest))
                continue
            if not cases:
                raise ValueError(f"line {number}: {word} before the first case")
            case = cases[-1]
            if word == "vary":
                case.vary = parse_vary(rest)
            elif word == "given":
                case.given += rest.split()
            elif word == "run":
                case.runs.append({"args": rest, "expect": [], "stdin": "", "status": None})
            elif word in ("stdin", "terminal", "signal", "nopassword", "status", "stdout", "stderr", "output",
                          "errors", "limit", "meanwhile", "input", "env"):
                if not case.runs:
                    raise ValueError(f"line {number}: {word} before a run")
                step = case.runs[-1]
                if word in ("stdout", "stderr"):
                    step["expect"].append((word, rest))
                elif word in ("limit", "env"):
                    step.setdefault(word + "s", []).append(rest)
                else:
                    step[word] = rest
            elif word == "files":
                case.files.append(rest)
            else:
                raise ValueError(f"line {number}: unknown word {word!r}")
    for case in cases:
        if not case.runs or any(step["status"] is None for step in case.runs):
            raise ValueError(f"case {case.title!r}: every run needs a status")
    return cases


# --- Running a case ------------------------------------------------------------------------------------

class Failure(Exception):
    pass


class Skip(Exception):
    pass


def substitute(text, values, folder=None):
    """$NAME by its value; values may name others ($PASSWORD in a varied value). $<FILE> by what the
    folder's FILE holds then, without a final line end."""
    for _ in range(3):
        for name in sorted(values, key=len, reverse=True):
            text = text.replace("$" + name, values[name])
    if folder is not None:
        def held(match):
            try:
                with open(os.path.join(folder, match.group(1)), "rb") as f:
                    return f.read().decode("utf-8", "surrogateescape").removesuffix("\n")
            except OSError:
                raise Failure(f"{match.group(1)} cannot be read for {match.group(0)}")
        text = re.sub(r"\$<([^>]+)>", held, text)
    return text


def in_case(folder, home, name):
    """A name of the table: relative to the case's folder, or to its home after "~/"."""
    name = unescape(name).decode("utf-8", "surrogateescape")
    return os.path.join(home, name[2:]) if name.startswith("~/") else os.path.join(folder, name)


def make_given(folder, home, items, values, default_record):
    contents = {}
    # Split once substituted: a varied value may hold several items.
    for item in substitute(" ".join(items), values).split():
        kind, _, rest = item.partition(":")
        path = lambda name: in_case(folder, home, name)
        if kind == "data":
            name, size = rest.split(":")
            contents[name] = random.Random(name).randbytes(int(size))
        elif kind == "text":
            name, _, text = rest.partition(":")
            contents[name] = unescape(text)
        elif kind == "repeat":
            name, count, text = rest.split(":", 2)
            contents[name] = unescape(text) * int(count)
        elif kind == "append":
            name, _, text = rest.partition(":")
            contents[name] += unescape(text)
        elif kind == "encrypted":
            name, source, key = rest.split(":")
            contents[name] = transform(contents[source], unescape(key))
        elif kind == "archive":
            name, key, members = rest.split(":")
            contents[name] = archive_of([contents[member] for member in members.split(",")], unescape(key))
        elif kind == "marker-trap":
            contents[rest] = marker_trap()
        elif kind == "dir":
            os.mkdir(path(rest))
        elif kind == "fifo":
            os.mkfifo(path(rest))
        elif kind == "link":
            name, target = rest.split(":")
            os.symlink(target, path(name))
        elif kind == "hardlink":
            name, target = rest.split(":")
            os.link(path(target), path(name))
        elif kind == "remove":
            os.remove(path(rest))
        elif kind == "record":
            name, _, password = rest.partition(":")
            os.makedirs(os.path.dirname(path(name)), exist_ok=True)
            if password:
                with open(path(name), "wb") as out:
                    out.write(password_record(unescape(password)))
            else:
                shutil.copy(default_record, path(name))
        else:
            raise ValueError(f"unknown given {item!r}")
        if kind in ("data", "text", "repeat", "append", "encrypted", "archive", "marker-trap"):
            os.makedirs(os.path.dirname(path(rest.split(":")[0])), exist_ok=True)
            with open(path(rest.split(":")[0]), "wb") as out:
                out.write(contents[rest.split(":")[0]])
    return contents


def snapshot(folder):
    """Every entry of the folder and its subfolders ("sub/name"): its type and, for a regular file, its
    bytes; a FIFO is never opened."""
    entries = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            entries[os.path.relpath(path, folder)] = entry_of(path)
    return entries


def entry_of(path):
    info = os.lstat(path)
    if stat.S_ISREG(info.st_mode):
        with open(path, "rb") as f:
            return ("file", f.read())
    if stat.S_ISLNK(info.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISDIR(info.st_mode):
        return ("folder", None)
    return ("other", stat.S_IFMT(info.st_mode))


def read_until_exit(process, fds):
    """Everything written to `fds` until they close; a pty master reports its close as EIO."""
    out = {fd: b"" for fd in fds}
    while fds:
        ready, _, _ = select.select(fds, [], [], TIMEOUT)
        if not ready:
            process.kill()
            raise Failure("the program hung")
        for fd in ready:
            try:
                chunk = os.read(fd, 1 << 16)
            except OSError:
                chunk = b""
            if chunk:
                out[fd] += chunk
            else:
                fds = [f for f in fds if f != fd]
    return out


def run_on_terminal(args, folder, env, typed):
    master, slave = pty.openpty()
    process = subprocess.Popen(args, cwd=folder, env=env, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    os.close(slave)
    stderr, echoed = b"", b""
    # A line is typed only once its prompt is shown, which the program prints after turning echo off: the
    # text on standard error since the last line typed that ends in ": " without a line end.
    asked_from = 0
    for line in typed.splitlines(keepends=True):
        while not stderr[asked_from:].endswith(b": ") and process.poll() is None:
            ready, _, _ = select.select([process.stderr, master], [], [], TIMEOUT)
            if not ready:
                process.kill()
                raise Failure("no password prompt")
            if process.stderr in ready:
                stderr += os.read(process.stderr.fileno(), 4096)
            if master in ready:
                try:
                    echoed += os.read(master, 4096)
                except OSError:  # EIO: the program closed its terminal
                    pass
        if process.poll() is not None:
            break
        asked_from = len(stderr)
        os.write(master, line)
    rest = read_until_exit(process, [process.stdout.fileno(), process.stderr.fileno(), master])
    process.wait(TIMEOUT)
    echoed += rest[master]
    for line in typed.splitlines():
        if line.strip() and line in echoed:
            raise Failure(f"the typed password {line!r} was echoed")
    os.close(master)
    return process.returncode, rest[process.stdout.fileno()], stderr + rest[process.stderr.fileno()]


def run_with_signal(args, folder, env, how, captured):
    """Reads the FIFO destination, sends the signal once BYTES have come, and keeps what came. With
    `:held`, the reader stops taking bytes once BYTES have come, the signal is sent once the FIFO is full
    and the program has been held in its write for a while, and the run must end while nobody reads: with
    no room in the FIFO, a run that went on writing, the rest of its chunk or a byte more, would wait for
    the reader for ever."""
    sig, fifo, after, *held = how.split(":")
    reader = os.open(os.path.join(folder, fifo), os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, fcntl.F_SETFL, fcntl.fcntl(reader, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    process = subprocess.Popen(args, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    data = b""
    while len(data) < int(after):
        # A FIFO no writer has opened yet reads as ended; select waits for the program's first bytes.
        if not select.select([reader], [], [], TIMEOUT)[0]:
            process.kill()
            raise Failure("nothing came into the FIFO")
        chunk = os.read(reader, 1 << 16)
        if not chunk:
            raise Failure(f"the run ended after {len(data)} bytes, before the signal")
        data += chunk
    if held:
        if not asleep_for(process.pid, ASLEEP):
            raise Failure("the run was never held in its write")
        room = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ) - waiting_bytes(reader)
        if room:
            raise Failure(f"the run slept with room for {room} bytes in the FIFO: not held in its write")
        process.send_signal(getattr(signal, "SIG" + sig))
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure(f"a write held by its reader was not ended by the signal within {TIMEOUT} s")
    else:
        process.send_signal(getattr(signal, "SIG" + sig))
    out = read_until_exit(process, [reader, process.stdout.fileno(), process.stderr.fileno()])
    process.wait(TIMEOUT)
    os.close(reader)
    captured[fifo] = data + out[reader]
    return process.returncode, out[process.stdout.fileno()], out[process.stderr.fileno()]


def waiting_bytes(reader):
    """The bytes written into a FIFO that its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4))[0]


def is_sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def asleep_for(pid, seconds):
    """Waits until the process has slept that long without a break: it waits for its input. False when
    it ended, or never slept that long within TIMEOUT."""
    since, deadline = None, time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:
            return False
        if state == "Z":
            return False
        now = time.monotonic()
        since = (since or now) if state == "S" else None
        if since is not None and now - since >= seconds:
            return True
        time.sleep(0.01)
    return False


def others_may_enter(path):
    """Whether a user with no rights of its own reaches `path`: every folder on the way lets others pass."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
        if folder == os.path.dirname(folder):
            return True
        folder = os.path.dirname(folder)


def stream_target(where, folder):
    """A standard stream of the run: closed, /dev/full, a pipe whose reader has gone, or a folder's file
    as ">NAME" or ">>NAME" would give it. Returns the descriptor to pass (None: closed) and whether it
    goes to a file of the folder."""
    kind, _, name = where.partition(":")
    if kind == "closed":
        return None
    if kind == "full":
        return os.open("/dev/full", os.O_WRONLY)
    if kind == "gone":
        reader, writer = os.pipe()
        os.close(reader)
        return writer
    if kind in ("file", "append"):
        flags = os.O_WRONLY | os.O_CREAT | (os.O_APPEND if kind == "append" else os.O_TRUNC)
        return os.open(os.path.join(folder, name), flags, 0o644)
    raise ValueError(f"unknown place for a standard stream: {where!r}")


def run_plain(args, folder, env, step, values, typed, sanitized):
    """A run with its standard streams, limits and a signal during a wait as the step says."""
    limits = dict(item.split(":", 1) for item in (substitute(x, values) for x in step.get("limits", [])))
    if "as" in limits and sanitized:
        raise Skip("the sanitizers' runtime does not survive an address-space limit")
    as_root = os.geteuid() == 0
    closed = []
    fds = {}
    for stream, target in ((1, substitute(step.get("output", ""), values)),
                           (2, substitute(step.get("errors", ""), values))):
        if target:  # empty, as a varied value may leave it: the default
            fds[stream] = stream_target(target, folder)
            if fds[stream] is None:
                closed.append(stream)

    def prepare_child():
        for stream in closed:
            os.close(stream)
        if "nproc" in limits and as_root:
            # The limit spares root: the run is made by a user whose processes it counts.
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        if "nproc" in limits:
            resource.setrlimit(resource.RLIMIT_NPROC, (int(limits["nproc"]),) * 2)
        if "fsize" in limits:
            resource.setrlimit(resource.RLIMIT_FSIZE, (int(limits["fsize"]),) * 2)
        if "as" in limits:
            # A thread's stack is as large as the stack limit says: the same on every machine.
            resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, resource.RLIM_INFINITY))

    if "nproc" in limits and as_root:
        if not all(others_may_enter(path) for path in (args[0], folder)):
            raise Skip(f"the user nobody cannot reach {args[0]} or {folder}")
        os.chmod(folder, 0o777)
    if limits:
        env = dict(env, ASAN_OPTIONS=":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    waits = substitute(step.get("signal", ""), values)
    lock = None
    if "meanwhile" in step:
        # Another password change holds the folder: the run must wait for it.
        lock = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(lock, fcntl.LOCK_EX)
    stdin = subprocess.PIPE
    if substitute(step.get("input", ""), values):
        stdin = os.open(os.path.join(folder, substitute(step["input"], values)), os.O_RDONLY)
        typed = None
    process = subprocess.Popen(args, cwd=folder, env=env, stdin=stdin,
                               stdout=fds.get(1, subprocess.PIPE) if 1 not in closed else subprocess.DEVNULL,
                               stderr=fds.get(2, subprocess.PIPE) if 2 not in closed else subprocess.DEVNULL,
                               preexec_fn=prepare_child)
    for fd in [*fds.values(), stdin if stdin != subprocess.PIPE else None]:
        if fd is not None:
            os.close(fd)
    try:
        if lock is not None:
            process.stdin.write(typed)
            process.stdin.flush()
            typed = b""
            if not asleep_for(process.pid, ASLEEP):
                raise Failure("the program never waited for the other change")
            with open(os.path.join(folder, "md5"), "wb") as record:
                record.write(password_record(unescape(substitute(step["meanwhile"], values))))
            os.close(lock)
            lock = None
        if waits:
            # The input so far is given, and the rest never comes: standard input stays open.
            process.stdin.write(typed)
            process.stdin.flush()
            typed = b""
        if "as" in limits or waits:
            if not asleep_for(process.pid, ASLEEP):
                raise Failure("the program never waited for its input")
        if "as" in limits:
            # Measured where the program waits for its password: everything it holds after starting up.
            with open(f"/proc/{process.pid}/status") as f:
                held = int(re.search(r"VmSize:\s+(\d+) kB", f.read()).group(1)) * 1024
            resource.prlimit(process.pid, resource.RLIMIT_AS, (held + int(limits["as"]),) * 2)
        if waits:
            # Nothing else comes: neither the rest of standard input, held open until the run has ended,
            # nor a writer of the FIFO. Only the signal can end the wait. (What the run writes meanwhile
            # is a line or two, well within the pipes.)
            sig = waits.split(":")[0]
            process.send_signal(getattr(signal, "SIG" + sig))
            process.wait(TIMEOUT)
        stdout, stderr = process.communicate(typed, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"the run did not end within {TIMEOUT} s" + (f" of SIG{sig}" if waits else ""))
    finally:
        if lock is not None:
            os.close(lock)
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, stdout or b"", stderr or b""


def run_step(binary, folder, step, values, password_file, captured, sanitized, language):
    words = [unescape(word) for word in shlex.split(substitute(step["args"], values, folder))]
    typed = unescape(substitute(step.get("terminal", ""), values, folder))
    args = [binary]
    if "nopassword" not in step and "terminal" not in step and b"--password-file" not in words:
        args += ["--password-file", password_file]
    args += words
    env = dict(os.environ, LC_ALL=language.name, HOME=values["HOME"])
    # LANGUAGE would choose the messages' language over the locale.
    for name in ("DISPLAY", "XDG_CONFIG_HOME", "LANGUAGE"):
        env.pop(name, None)
    for setting in substitute(" ".join(step.get("envs", [])), values).split():
        name, _, value = setting.partition("=")
        env[name] = value
    if "terminal" in step:
        return run_on_terminal(args, folder, env, typed)
    if "signal" in step and not step["signal"].endswith(":wait"):
        return run_with_signal(args, folder, env, substitute(step["signal"], values), captured)
    return run_plain(args, folder, env, step, values, unescape(substitute(step["stdin"], values)), sanitized)


def expected_bytes(expr, contents):
    if expr.startswith("text:"):
        return unescape(expr[5:])
    if expr.startswith("archive:"):
        _, key, members = expr.split(":", 2)
        return archive_of([contents[member] for member in members.split(",")], unescape(key))
    name, hat, key = expr.partition("^")
    return transform(contents[name], unescape(key)) if hat else contents[name]


def snapshot_case(folder, home):
    """The case's folder and its home ("~/name")."""
    entries = snapshot(folder)
    entries.update({"~/" + name: entry for name, entry in snapshot(home).items()})
    return entries


def check_files(folder, home, before, lines, contents, captured, values, language):
    after = snapshot_case(folder, home)
    for name, data in captured.items():
        after[name] = ("file", data)
    named = set()
    for item in substitute(" ".join(lines), values, folder).split():
        name, op, expr = re.fullmatch(r"((?:~/)?[^=<?!~@]+)([=<?!~@])(.*)", item).groups()
        name = unescape(name).decode("utf-8", "surrogateescape")
        named.add(name)
        kind, actual = after.get(name, (None, None))
        if expr == "absent":
            if name in after:
                raise Failure(f"{name} exists")
            continue
        if expr == "folder":
            if kind != "folder":
                raise Failure(f"{name} is not a folder")
            continue
        if kind != "file":
            raise Failure(f"{name} is not a file")
        if op == "@":
            mode = stat.S_IMODE(os.lstat(in_case(folder, home, name)).st_mode)
            if mode != int(expr, 8):
                raise Failure(f"{name} has the mode {mode:o}, not {expr}")
            continue
        if op == "~":
            # What the file holds may be the program's messages (standard error sent there).
            text = actual.decode("utf-8", "surrogateescape")
            actual = language.read(text, None).encode("utf-8", "surrogateescape")
            if not re.fullmatch(unescape(expr), actual, re.S):
                raise Failure(f"{name} holds {actual[:100]!r}, not {expr!r}")
            continue
        if op in "?!":
            if password_opens(actual, unescape(expr)) != (op == "?"):
                raise Failure(f"{name} {'refuses' if op == '?' else 'opens'} {expr!r}: {actual!r}")
            continue
        wanted = expected_bytes(expr, contents)
        if op == "=" and actual != wanted:
            raise Failure(f"{name}: {len(actual)} bytes, not the {len(wanted)} expected")
        if op == "<" and not (len(actual) < len(wanted) and wanted.startswith(actual)):
            raise Failure(f"{name}: {len(actual)} bytes, not a shorter start of the {len(wanted)} expected")
    for name in set(before) | set(after):
        if name not in named and before.get(name) != after.get(name):
            raise Failure(f"{name} changed, appeared or went away")


def key_line(text):
    """The key that the program gave on standard error in place of standard output: the line that holds
    only "0" and "1"."""
    lines = [line for line in text.splitlines() if re.fullmatch(r"[01]+", line)]
    return lines[-1] if lines else "(no key on standard error)"


def run_case(binary, default_record, case, values, password_file, sanitized, language):
    folder = tempfile.mkdtemp(prefix="tarvelin-cli-")
    home = tempfile.mkdtemp(prefix="tarvelin-cli-home-")
    values = dict(values, HOME=home)
    try:
        shutil.copy(default_record, os.path.join(folder, "md5"))
        contents = make_given(folder, home, case.given, values, default_record)
        before = snapshot_case(folder, home)
        captured = {}
        for number, step in enumerate(case.runs, 1):
            status, stdout, stderr = run_step(binary, folder, step, values, password_file, captured,
                                              sanitized, language)
            stdout = stdout.decode("utf-8", "replace")
            try:
                # Messages name files and keys as given, yet are always text: a byte that is no UTF-8
                # is shown as U+FFFD.
                stderr = stderr.decode("utf-8")
            except UnicodeDecodeError:
                raise Failure(f"run {number}: standard error is no UTF-8 text: {stderr!r}")
            given = substitute(" ".join(step.get(word, "") for word in ("args", "stdin", "terminal")), values)
            raw = f"\nas written under {language.name}: {stderr!r}" if language.translator else ""
            stdout, stderr = language.read(stdout, given), language.read(stderr, given)
            shown = f"run {number}: status {status}\nstdout: {stdout[:300]!r}\nstderr: {stderr!r}{raw}"
            if str(status) != substitute(step["status"], values):
                raise Failure(f"{shown}\nexpected status {substitute(step['status'], values)}")
            for stream, expected in step["expect"]:
                text = stdout if stream == "stdout" else stderr
                expected = substitute(expected, values)
                if expected.startswith("~"):
                    good = re.fullmatch(unescape(expected[1:]).decode(), text, re.S)
                else:
                    good = expected in text if expected else text == ""
                if not good:
                    raise Failure(f"{shown}\n{stream} should hold {expected!r}")
            values[f"OUT{number}"] = stdout.rstrip("\n")
            values[f"ERRKEY{number}"] = key_line(stderr)
        check_files(folder, home, before, case.files, contents, captured, values, language)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


def main():
    words = sys.argv[1:]
    language = Language("ru_RU.UTF-8")
    if "--locale" in words:
        at = words.index("--locale")
        language = Language(words[at + 1])
        del words[at:at + 2]
    binary, default_record = os.path.abspath(words[0]), os.path.abspath(words[1])
    only = words[2] if len(words) > 2 else ""
    password = os.environ["TARVELIN_PASSWORD"]
    cases = [case for case in read_table(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.txt"))
             if only in case.title]
    sanitized = is_sanitized(binary)
    failed = 0
    with tempfile.TemporaryDirectory() as own:
        password_file = os.path.join(own, "password")
        with open(password_file, "w", encoding="utf-8") as f:
            f.write(password + "\n")
        for case in cases:
            for row in case.vary or [{}]:
                values = dict(row, PASSWORD=password)
                label = case.title + (f" [{', '.join(row.values())}]" if row else "")
                try:
                    run_case(binary, default_record, case, values, password_file, sanitized, language)
                    print(f"ok    {label}")
                except Skip as e:
                    print(f"skip  {label}: {e}")
                except Failure as e:
                    failed += 1
                    print(f"FAIL  {label}\n      " + str(e).replace("\n", "\n      "))
    print((f"{failed} failed" if failed else "all cases passed") + f" under {language.name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
