#!/usr/bin/python3
"""Runs the command-line cases of cases.txt against the real tarvelin-cli.

Usage: run.py TARVELIN_CLI DEFAULT_PASSWORD_FILE   (the default password in $TARVELIN_PASSWORD)

Each case runs in a fresh folder holding a copy of the default password file. Files are compared with the
plain references of the cipher, the archive format and the password record in tests/lib/formats.py, written
from the rules rather than taken from the program. The whole table is read before any case runs; a word it
does not know stops the runner.
"""
import codecs
import fcntl
import os
import pty
import random
import re
import select
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.formats import MARKER, archive_of, password_opens, transform  # noqa: E402

TIMEOUT = 120


def unescape(text):
    return codecs.escape_decode(text.encode("utf-8"))[0]


def marker_trap():
    """Under every key of length 3 that changes something, one 6-byte block turns into "|end|" + NUL."""
    return b"".join(transform(MARKER + b"\0", first_two + "0") for first_two in ("01", "10", "11"))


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
            elif word in ("stdin", "terminal", "signal", "nopassword", "status", "stdout", "stderr"):
                if not case.runs:
                    raise ValueError(f"line {number}: {word} before a run")
                step = case.runs[-1]
                if word in ("stdout", "stderr"):
                    step["expect"].append((word, rest))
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


def substitute(text, values):
    """$NAME by its value; values may name others ($PASSWORD in a varied value)."""
    for _ in range(3):
        for name in sorted(values, key=len, reverse=True):
            text = text.replace("$" + name, values[name])
    return text


def make_given(folder, items, values):
    contents = {}
    for item in items:
        kind, _, rest = substitute(item, values).partition(":")
        path = lambda name: os.path.join(folder, name)
        if kind == "data":
            name, size = rest.split(":")
            contents[name] = random.Random(name).randbytes(int(size))
        elif kind == "text":
            name, _, text = rest.partition(":")
            contents[name] = unescape(text)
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
        else:
            raise ValueError(f"unknown given {item!r}")
        if kind in ("data", "text", "encrypted", "archive", "marker-trap"):
            with open(path(rest.split(":")[0]), "wb") as out:
                out.write(contents[rest.split(":")[0]])
    return contents


def snapshot(folder):
    """Every entry of the folder: its type and, for a regular file, its bytes; a FIFO is never opened."""
    entries = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                entries[name] = ("file", f.read())
        elif stat.S_ISLNK(info.st_mode):
            entries[name] = ("link", os.readlink(path))
        else:
            entries[name] = ("other", stat.S_IFMT(info.st_mode))
    return entries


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
    # A line is typed only once its prompt is shown, which the program prints after turning echo off.
    for index, line in enumerate(typed.splitlines(keepends=True)):
        # Every prompt ("Пароль: ", "Новый пароль: " ...) names the password once.
        while stderr.count("ароль".encode()) <= index and process.poll() is None:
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
    """Reads the FIFO destination, sends the signal once BYTES have come, and keeps what came."""
    sig, fifo, after = how.split(":")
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
    process.send_signal(getattr(signal, "SIG" + sig))
    out = read_until_exit(process, [reader, process.stdout.fileno(), process.stderr.fileno()])
    process.wait(TIMEOUT)
    os.close(reader)
    captured[fifo] = data + out[reader]
    return process.returncode, out[process.stdout.fileno()], out[process.stderr.fileno()]


def run_step(binary, folder, step, values, password_file, captured):
    words = [unescape(word) for word in shlex.split(substitute(step["args"], values))]
    typed = unescape(substitute(step.get("terminal", ""), values))
    args = [binary]
    if "nopassword" not in step and "terminal" not in step and b"--password-file" not in words:
        args += ["--password-file", password_file]
    args += words
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    if "terminal" in step:
        return run_on_terminal(args, folder, env, typed)
    if "signal" in step:
        return run_with_signal(args, folder, env, substitute(step["signal"], values), captured)
    done = subprocess.run(args, cwd=folder, env=env, input=unescape(substitute(step["stdin"], values)),
                          capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


def expected_bytes(expr, contents):
    if expr.startswith("text:"):
        return unescape(expr[5:])
    if expr.startswith("archive:"):
        _, key, members = expr.split(":", 2)
        return archive_of([contents[member] for member in members.split(",")], unescape(key))
    name, hat, key = expr.partition("^")
    return transform(contents[name], unescape(key)) if hat else contents[name]


def check_files(folder, before, lines, contents, captured, values):
    after = snapshot(folder)
    for name, data in captured.items():
        after[name] = ("file", data)
    named = set()
    for item in substitute(" ".join(lines), values).split():
        name, op, expr = re.fullmatch(r"([^=<?!]+)([=<?!])(.*)", item).groups()
        named.add(name)
        kind, actual = after.get(name, (None, None))
        if expr == "absent":
            if name in after:
                raise Failure(f"{name} exists")
            continue
        if kind != "file":
            raise Failure(f"{name} is not a file")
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


def run_case(binary, default_record, case, values, password_file):
    folder = tempfile.mkdtemp(prefix="tarvelin-cli-")
    try:
        shutil.copy(default_record, os.path.join(folder, "md5"))
        contents = make_given(folder, case.given, values)
        before = snapshot(folder)
        captured = {}
        for number, step in enumerate(case.runs, 1):
            status, stdout, stderr = run_step(binary, folder, step, values, password_file, captured)
            stdout, stderr = stdout.decode("utf-8", "replace"), stderr.decode("utf-8", "replace")
            shown = f"run {number}: status {status}\nstdout: {stdout[:300]!r}\nstderr: {stderr!r}"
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
        check_files(folder, before, case.files, contents, captured, values)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    binary, default_record = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    password = os.environ["TARVELIN_PASSWORD"]
    cases = read_table(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.txt"))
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
                    run_case(binary, default_record, case, values, password_file)
                    print(f"ok    {label}")
                except Failure as e:
                    failed += 1
                    print(f"FAIL  {label}\n      " + str(e).replace("\n", "\n      "))
    print(f"{failed} failed" if failed else "all cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
