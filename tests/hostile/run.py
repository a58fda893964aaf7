#!/usr/bin/python3
"""Runs the table of hostile cases (cases.txt beside this file) against the real program.

    run.py PROGRAM SOURCE_DIR [CASE_FILTER]

Each case starts the program in a folder of its own, under the X display of the test run, with GTK's
accessibility bridge on. The runner finds controls by their accessible ids, clicks them with xdotool at
the place the screen shows them and puts text into fields through the accessibility interface, as a
screen reader would. Afterwards it compares the state word, the controls shown and every file of the
folder with what the case's row says, and checks that the program neither ended nor hung.

Needs python3-pyatspi, at-spi2-core, libatk-adaptor and libgail-common, xdotool, and a session bus
(run it under dbus-run-session). The disk-full rows mount a small tmpfs and so need root; run as root
the runner moves into a mount namespace of its own first.
"""

import fcntl
import hashlib
import math
import os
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
import threading
import time
import xml.etree.ElementTree as ET

import pyatspi

MENU_TITLE = "Tarvelin 2.2"
SCREENS = {
    # name: (menu button, window title, status field, Stop button, layout file)
    "encrypt-file": ("Button1", "enrypt file", "Edit6", "BitBtn3", "screens/files/unit7.ui"),
    "decrypt-file": ("Button2", "decrypt file", "Edit6", "BitBtn3", "screens/files/unit8.ui"),
    "encrypt-archive": ("Button6", "enrypt archive", "Edit6", "BitBtn5", "screens/archive/unit10.ui"),
    "decrypt-archive": ("Button7", "decrypt archive", "Edit6", "BitBtn5", "screens/archive/unit11.ui"),
    "change-password": ("Button5", "Change password", None, None, "screens/password/unit9.ui"),
}
# Controls every screen shows whatever its state: the background picture and the caption.
NEVER_LISTED = {"Image1", "Label1"}
FSYNC_SYSCALL = 74  # x86_64
F_GETPIPE_SZ = 1032
WAIT_LIMIT = 60.0  # seconds any single thing may take before the case counts as hung
MIB = 1 << 20


class CaseFailed(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# Plain references of the file formats: the cipher bit by bit, the archive by its literal reading rules.

def transform(data, key):
    """The bit-key transform: bit n (from 1, most significant first) of the data is inverted when the
    key byte at position (n + 1) mod L (from 1; position 0 counts as zero) is "1"."""
    length = len(key)
    if not data or length == 0:
        return bytes(data)
    period = length // math.gcd(length, 8)
    mask = bytearray(period)
    for i in range(period):
        for j in range(8):
            position = (8 * i + j + 2) % length
            if position != 0 and key[position - 1] == ord("1"):
                mask[i] |= 0x80 >> j
    repeated = (bytes(mask) * (len(data) // period + 1))[: len(data)]
    value = int.from_bytes(data, "big") ^ int.from_bytes(repeated, "big")
    return value.to_bytes(len(data), "big")


MARKER = b"|end|"


def archive_of(members, key):
    return b"".join(transform(m, key) + MARKER for m in members)


def archive_members(archive, key):
    """Members as the decrypt-archive screen reads them: a five-byte window finds every marker (also
    overlapping ones); member n takes the bytes between the ends of markers n-1 and n, read in strict
    sequence, five bytes dropped after every member but the last."""
    ends = [0]
    for i in range(5, len(archive) + 1):
        if archive[i - 5 : i] == MARKER:
            ends.append(i)
    members, next_byte = [], 0
    for n in range(1, len(ends)):
        length = max(0, ends[n] - 5 - ends[n - 1])
        members.append(transform(archive[next_byte : next_byte + length], key))
        next_byte += length + (5 if n < len(ends) - 1 else 0)
    return members


def password_opens(record_file, password):
    """The gate's check of a password against the first line of the record file."""
    with open(record_file, "rb") as f:
        head = f.read(36)
    line = re.split(b"[\r\n]", head, maxsplit=1)[0]
    if len(line) == 36:
        return False  # longer than any record
    digest = line[:-3] if len(line) >= 3 else line
    return digest == hashlib.md5(password.encode()).hexdigest().encode()


# ---------------------------------------------------------------------------------------------------
# The table.

def unescape(text):
    """Decodes \\r \\n \\t \\0 \\xNN and \\\\ in a table text into bytes (the rest as UTF-8)."""
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                out.append(int(text[i + 2 : i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\"}.get(n, ("\\" + n).encode())
            i += 2
            continue
        out += c.encode()
        i += 1
    return bytes(out)


def size_of(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text and text[-1] in units:
        return int(text[:-1]) * units[text[-1]]
    return int(text)


def expand(text, variables):
    # ${c*N}: the character c repeated N times (long names).
    text = re.sub(r"\$\{(.)\*(\d+)\}", lambda m: m.group(1) * int(m.group(2)), text)
    for name in sorted(variables, key=len, reverse=True):
        text = text.replace("$" + name, variables[name])
    return text


class Case:
    def __init__(self, title, line):
        self.title = title
        self.line = line
        self.fields = {}


def read_table(path):
    sets, cases, current, last_field = {}, [], None, None
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0] in " \t":
                if current is None or last_field is None:
                    raise SystemExit(f"{path}:{number}: continuation without a field")
                current.fields[last_field] += " " + line.strip()
                continue
            field, _, rest = line.partition(" ")
            rest = rest.strip()
            if field == "set":
                name, _, members = rest.partition(" ")
                sets[name] = members.split()
                last_field = None
            elif field == "case":
                current = Case(rest, number)
                cases.append(current)
                last_field = None
            elif field in ("given", "env", "run-as", "do", "expect", "shown", "files", "report", "vary"):
                if current is None:
                    raise SystemExit(f"{path}:{number}: {field} before any case")
                current.fields[field] = rest
                last_field = field
            else:
                raise SystemExit(f"{path}:{number}: unknown field {field}")
    return sets, cases


def control_set(words, sets):
    names = set()
    for word in words:
        if word in sets:
            names |= control_set(sets[word], sets)
        else:
            names.add(word)
    return names


# ---------------------------------------------------------------------------------------------------
# The program under test, seen through the accessibility bus.

def refresh(accessible):
    try:
        accessible.clear_cache()
    except Exception:
        pass


def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


class HeldReader:
    """The reading end of a FIFO used as a destination: takes `hold` bytes, then reads nothing more until
    released, so that the program is known to be inside a given chunk's write."""

    def __init__(self, path, hold):
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.hold = hold
        self.got = bytearray()
        self.released = threading.Event()
        self.ended = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            if len(self.got) >= self.hold and not self.released.is_set():
                self.released.wait()
            events = poller.poll(100)
            if not events:
                continue
            want = 1 << 16 if self.released.is_set() else min(1 << 16, self.hold - len(self.got))
            try:
                piece = os.read(self.fd, want)
            except BlockingIOError:
                continue
            if piece:
                self.got += piece
            elif events[0][1] & select.POLLHUP:
                self.ended.set()
                return

    def holding(self):
        """True once the reader has its bytes and the pipe is full: the writer waits inside a write."""
        waiting = struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        return len(self.got) >= self.hold and waiting == fcntl.fcntl(self.fd, F_GETPIPE_SZ)


class Program:
    def __init__(self, executable, folder, env, run_as, log):
        environment = dict(os.environ)
        environment.update(env)
        environment["GTK_MODULES"] = "gail:atk-bridge"
        environment["NO_AT_BRIDGE"] = "0"
        command = [executable]
        limit = None
        for option in run_as:
            if option == "without-file-capabilities":
                command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                           "--inh-caps=-dac_override,-dac_read_search"] + command
            elif option.startswith("file-size-limit="):
                limit = size_of(option.split("=", 1)[1])
            elif option == "slow-fsync":
                # Every fsync of the main thread takes a minute: the program can be killed in the
                # middle of writing the password file.
                command = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                           "inject=fsync:delay_enter=60000000"] + command
            else:
                raise CaseFailed(f"unknown run-as option {option}")

        def before_exec():
            if limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.process = subprocess.Popen(command, cwd=folder, env=environment, stdout=log, stderr=log,
                                        preexec_fn=before_exec, start_new_session=True)
        self.app = None
        self.frame = None
        self.screen = None  # the key of SCREENS shown, None for the menu
        self.frame_origin = (0, 0)
        self.reports = []
        self.killed = False
        self.slow_fsync = "slow-fsync" in run_as
        self._find_menu()

    def pids(self):
        """The program's process id, and those below it (the program under strace)."""
        found = [self.process.pid]
        try:
            for task in os.listdir(f"/proc/{self.process.pid}/task"):
                with open(f"/proc/{self.process.pid}/task/{task}/children") as children:
                    found += [int(p) for p in children.read().split()]
        except OSError:
            pass
        return found

    def _app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        refresh(desktop)
        pids = self.pids()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() in pids:
                    return app
            except Exception:
                continue
        return None

    def _wait(self, what, condition, limit=WAIT_LIMIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            self.check_alive()
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise CaseFailed(f"hung: {what} within {limit:.0f} s")

    def check_alive(self):
        if not self.killed and self.process.poll() is not None:
            raise CaseFailed(f"the program ended (status {self.process.returncode})")

    def windows(self):
        """The program's shown windows: (title, accessible)."""
        app = self.app or self._app()
        if app is None:
            return []
        refresh(app)
        shown = []
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and showing(window):
                shown.append((window.name, window))
        return shown

    def _window(self, title):
        return next((w for t, w in self.windows() if t == title), None)

    def _find_menu(self):
        self.app = self._wait("the program's window on the accessibility bus", self._app, 30)
        self.frame = self._wait("the menu", lambda: self._window(MENU_TITLE))
        self.screen = None

    def control(self, name, must_show=True):
        refresh(self.frame)
        for accessible in walk(self.frame):
            if accessible.accessibleId == name:
                if must_show and not showing(accessible):
                    raise CaseFailed(f"{name} is not shown")
                return accessible
        raise CaseFailed(f"no control {name} on this screen")

    def text(self, name):
        return self.control(name, must_show=False).queryText().getText(0, -1)

    def shown_controls(self):
        refresh(self.frame)
        area = next((a for a in walk(self.frame) if a.accessibleId == "Area"), None)
        if area is None:
            raise CaseFailed("the screen has no control area")
        names = set()
        for i in range(area.childCount):
            child = area.getChildAtIndex(i)
            if child is not None and showing(child) and child.accessibleId not in NEVER_LISTED:
                names.add(child.accessibleId)
        return names

    def click_at(self, x, y):
        # (No --sync: it waits for a move that never comes when the pointer is already there.)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.05", "click", "1"], check=True)

    def click(self, name):
        extents = self.control(name).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.click_at(extents.x + extents.width // 2, extents.y + extents.height // 2)

    def set_text(self, name, text):
        field = self.control(name)
        if not field.queryEditableText().setTextContents(text):
            raise CaseFailed(f"{name} did not take the text")

    def open(self, screen):
        if screen not in SCREENS:
            raise CaseFailed(f"no screen {screen}")
        button, title = SCREENS[screen][0], SCREENS[screen][1]
        self.click(button)
        self.frame = self._wait(f"the screen \"{title}\"", lambda: self._window(title))
        extents = self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.frame_origin = (extents.x, extents.y)
        self.screen = screen

    def back(self):
        self.click("Button2")
        self.frame = self._wait("the menu after Back", lambda: self._window(MENU_TITLE))
        self.screen = None

    def reports_shown(self):
        shown = []
        for _, window in self.windows():
            try:
                if window.getRoleName() in ("alert", "dialog"):
                    shown.append(window)
            except Exception:
                pass  # a window closing just now
        return shown

    def take_reports(self):
        """Records and answers "Продолжить" to every error report shown."""
        for window in self.reports_shown():
            parts = list(walk(window))
            texts = [a.name for a in parts if a.getRoleName() == "label" and a.name]
            self.reports.append(" / ".join(texts))
            buttons = [a for a in parts if a.getRoleName() == "push button" and a.name == "Продолжить"]
            if not buttons:
                raise CaseFailed(f"an error report without \"Продолжить\": {texts}")
            buttons[0].queryAction().doAction(0)
            self._wait("the error report to close", lambda: not self.reports_shown(), 10)

    def settle(self):
        """Waits until a run started by the last click has ended."""
        time.sleep(0.3)
        stop = SCREENS[self.screen][3] if self.screen else None

        def quiet():
            self.take_reports()
            if stop is None:
                return True
            return not showing(self.control(stop, must_show=False))

        self._wait("the end of the run", quiet)
        time.sleep(0.1)
        self.take_reports()

    def stop_held_run(self, reader):
        """Presses Stop while the program is blocked writing to `reader`'s FIFO, then lets it go on."""
        self._wait("the run to reach the held chunk", reader.holding)
        # The program cannot answer the accessibility bus while it waits, so Stop is found in the layout.
        x, y, width, height = layout_place(SCREENS[self.screen][4], SCREENS[self.screen][3])
        self.click_at(self.frame_origin[0] + x + width // 2, self.frame_origin[1] + y + height // 2)
        time.sleep(0.5)
        reader.released.set()
        self.settle()

    def in_fsync(self):
        for pid in self.pids()[1:]:
            try:
                with open(f"/proc/{pid}/syscall") as call:
                    if call.read().split()[0] == str(FSYNC_SYSCALL):
                        return True
            except (OSError, IndexError):
                pass
        return False

    def kill(self):
        if self.slow_fsync:
            self._wait("the program inside fsync", self.in_fsync, 10)
        self.killed = True
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(10)

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


SOURCE_DIR = ""


def layout_place(layout, name):
    root = ET.parse(os.path.join(SOURCE_DIR, "src", layout)).getroot()
    for child in root.iter("child"):
        widget = child.find("object")
        if widget is None or widget.get("id") != name:
            continue
        props = {p.get("name"): p.text for p in widget.findall("property")}
        packing = {p.get("name"): p.text for p in child.findall("packing/property")}
        return (int(packing["x"]), int(packing["y"]), int(props["width_request"]),
                int(props["height_request"]))
    raise CaseFailed(f"{name} is not in {layout}")


# ---------------------------------------------------------------------------------------------------
# One case.

class Folder:
    """The case's working folder and what was put there."""

    def __init__(self, path):
        self.path = path
        self.contents = {}  # name: bytes given
        self.readers = {}  # FIFO name: HeldReader
        self.mounts = []

    def file(self, name):
        return os.path.join(self.path, name)

    def put(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)
        self.contents[name] = data

    def given(self, token, defaults):
        verb, _, rest = token.partition(":")
        if verb == "data":
            name, size = rest.rsplit(":", 1)
            seed = hashlib.sha256(name.encode()).digest()
            count = size_of(size)
            self.put(name, (hashlib.shake_256(seed).digest(count) if count else b""))
        elif verb == "text":
            name, text = rest.split(":", 1)
            self.put(name, unescape(text))
        elif verb == "repeat":
            name, count, text = rest.split(":", 2)
            self.put(name, unescape(text) * int(count))
        elif verb == "masked":
            # The text under every one of the 256 byte masks, one copy after the other.
            name, text = rest.split(":", 1)
            plain = unescape(text)
            self.put(name, b"".join(bytes(b ^ m for b in plain) for m in range(256)))
        elif verb == "record":
            name, password, tail = (rest.split(":", 2) + [""])[:3]
            self.put(name, hashlib.md5(password.encode()).hexdigest().encode() + b"abc" + unescape(tail))
        elif verb == "grow":
            name, size = rest.rsplit(":", 1)
            os.truncate(self.file(name), size_of(size))
            with open(self.file(name), "rb") as f:
                self.contents[name] = f.read()
        elif verb == "encrypted":
            name, source, key = rest.split(":", 2)
            self.put(name, transform(self.contents[source], unescape(key)))
        elif verb == "archive":
            name, key, members = rest.split(":", 2)
            self.put(name, archive_of([self.contents[m] for m in members.split(",")], unescape(key)))
        elif verb == "link":
            name, target = rest.split(":", 1)
            os.symlink(target, self.file(name))
        elif verb == "hardlink":
            name, target = rest.split(":", 1)
            os.link(self.file(target), self.file(name))
            if target in self.contents:
                self.contents[name] = self.contents[target]
        elif verb == "dir":
            os.mkdir(self.file(rest))
        elif verb == "fifo":
            os.mkfifo(self.file(rest))
        elif verb == "mode":
            name, mode = rest.split(":", 1)
            os.chmod(self.file(name), int(mode, 8))
        elif verb == "pipe":
            name, hold = rest.split(":", 1)
            self.readers[name] = HeldReader(self.file(name), size_of(hold))
        elif verb == "tmpfs":
            # A small filesystem at this name; "." puts the case's whole folder (password file and all) on it.
            name, size = rest.split(":", 1)
            if os.geteuid() != 0:
                raise SkipCase("mounting a tmpfs needs root")
            if name != ".":
                os.mkdir(self.file(name))
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tarvelin-small",
                            os.path.normpath(self.file(name))], check=True)
            self.mounts.append(os.path.normpath(self.file(name)))
            if name == ".":
                self.given("password-file", defaults)
        elif verb == "remove":
            os.unlink(self.file(rest))
            self.contents.pop(rest, None)
        elif verb == "fill":
            # Fills the filesystem of this name's folder to the last byte.
            fd = os.open(self.file(rest), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                while os.write(fd, b"\0" * 4096) > 0:
                    pass
            except OSError:
                pass
            finally:
                os.close(fd)
            with open(self.file(rest), "rb") as f:
                self.contents[rest] = f.read()
        elif verb == "password-file":
            shutil.copyfile(defaults, self.file("md5"))
        else:
            raise CaseFailed(f"unknown given {token}")

    def snapshot(self):
        seen = {}
        for top, dirs, files in os.walk(self.path):
            for name in dirs + files:
                full = os.path.join(top, name)
                info = os.lstat(full)
                relative = os.path.relpath(full, self.path)
                if stat.S_ISREG(info.st_mode):
                    with open(full, "rb") as f:
                        seen[relative] = ("file", hashlib.sha256(f.read()).hexdigest(), info.st_mode)
                elif stat.S_ISLNK(info.st_mode):
                    seen[relative] = ("link", os.readlink(full), 0)
                else:
                    seen[relative] = (stat.S_IFMT(info.st_mode), "", info.st_mode)
        return seen

    def release(self):
        for reader in self.readers.values():
            reader.released.set()
        for mount in self.mounts:
            subprocess.run(["umount", "-l", mount], check=False)


class SkipCase(Exception):
    pass


def key_text(written, program):
    """The keys a table entry stands for: @Field (read from the screen at the end), ?L (every key of L
    characters that changes something) or the key's text itself."""
    if written.startswith("@"):
        return [program.text(written[1:]).encode()]
    if written.startswith("?"):
        length = int(written[1:])
        return [bytes(ord("1") if bits >> i & 1 else ord("0") for i in range(length))
                for bits in range(1, 1 << (length - 1))]
    return [unescape(written)]


def expected_bytes(expression, folder, program):
    """The bytes a file must hold: "text" literal, NAME (as given), NAME^KEY (transformed), each
    optionally cut to its first N bytes with [:N]. Returns the list of acceptable contents."""
    cut = None
    m = re.fullmatch(r"(.*)\[:(\w+)\]", expression)
    if m:
        expression, cut = m.group(1), size_of(m.group(2))
    if expression.startswith("text:"):
        options = [unescape(expression[5:])]
    elif "#" in expression:
        # ARCHIVE#N^KEY: member N of the archive as given, read by the format's rules.
        name, _, rest = expression.partition("#")
        number, _, key = rest.partition("^")
        options = [archive_members(folder.contents[name], k)[int(number) - 1] for k in key_text(key, program)]
    elif "^" in expression:
        name, key = expression.split("^", 1)
        options = [transform(folder.contents[name], k) for k in key_text(key, program)]
    else:
        options = [folder.contents[expression]]
    return [o[:cut] if cut is not None else o for o in options]


def check_files(case_files, folder, program, before):
    problems = []
    mentioned = set()
    for token in shlex.split(case_files):
        m = re.fullmatch(r"([^=<~?!]+)(=|<|~|\?|!)(.*)", token)
        if not m:
            raise CaseFailed(f"bad file check {token}")
        name, op, value = m.groups()
        mentioned.add(name)
        path = folder.file(name)
        if name in folder.readers:
            reader = folder.readers[name]
            if not reader.ended.wait(10):
                problems.append(f"{name}: the program never closed it")
                continue
            actual = bytes(reader.got)
        elif op in "=<~" and value != "absent":
            if not os.path.isfile(path):
                problems.append(f"{name}: missing")
                continue
            with open(path, "rb") as f:
                actual = f.read()
        if op == "=" and value == "absent":
            if os.path.lexists(path):
                problems.append(f"{name}: exists")
        elif op == "=":
            if not any(actual == o for o in expected_bytes(value, folder, program)):
                problems.append(f"{name}: {len(actual)} bytes, not those of {value}")
        elif op == "<":
            options = expected_bytes(value, folder, program)
            if not any(len(actual) < len(o) and o.startswith(actual) for o in options):
                problems.append(f"{name}: {len(actual)} bytes, not a shorter start of {value}")
        elif op == "~":
            key, members = value.split(":", 1)
            wanted = [folder.contents[n] for n in members.split(",")] if members else []
            if not any(archive_members(actual, k) == wanted for k in key_text(key, program)):
                problems.append(f"{name}: does not read back as {members}")
        elif op in "?!":
            opens = password_opens(path, value)
            if opens != (op == "?"):
                problems.append(f"{name}: password \"{value}\" {'refused' if op == '?' else 'opens'}")
    after = folder.snapshot()
    for name, was in before.items():
        if name not in mentioned and after.get(name) != was:
            problems.append(f"{name}: changed" if name in after else f"{name}: gone")
    for name in after:
        if name not in before and name not in mentioned and name.split(os.sep)[0] not in mentioned:
            problems.append(f"{name}: left behind")
    if problems:
        raise CaseFailed("files: " + "; ".join(problems))


def start_program(program_path, work, env, run_as, log, log_path):
    """Starts the program; once more, saying so, when the X server turned its connection away (the
    test environment's fault, not the program's)."""
    try:
        return Program(program_path, work, env, run_as, log)
    except CaseFailed:
        with open(log_path, encoding="utf-8", errors="replace") as written:
            if "cannot open display" not in written.read():
                raise
    print("      the X server refused the program's connection; starting it again", flush=True)
    time.sleep(1)
    log.seek(0)
    log.truncate()
    return Program(program_path, work, env, run_as, log)


def run_case(case, sets, program_path, defaults, work, log_path):
    variables = {"DIR": work, "PASSWORD": PASSWORD}
    fields = {k: expand(v, variables) for k, v in case.fields.items()}
    folder = Folder(work)
    os.makedirs(work)
    program = None
    try:
        folder.given("password-file", defaults)
        for token in shlex.split(fields.get("given", "")):
            folder.given(token, defaults)
        before = folder.snapshot()
        env = dict(t.split("=", 1) for t in shlex.split(fields.get("env", "")))
        with open(log_path, "wb") as log:
            program = start_program(program_path, work, env, shlex.split(fields.get("run-as", "")), log,
                                    log_path)
            steps = shlex.split(fields.get("do", ""))
            for index, step in enumerate(steps):
                following = steps[index + 1] if index + 1 < len(steps) else ""
                perform(program, folder, step, following, defaults)
            for token in shlex.split(fields.get("expect", "")):
                name, _, want = token.partition("=")
                got = program.text(name)
                if got != want:
                    raise CaseFailed(f"{name} reads \"{got}\", expected \"{want}\"")
            if "shown" in fields:
                want = control_set(fields["shown"].split(), sets)
                got = program.shown_controls()
                if got != want:
                    raise CaseFailed(f"controls shown: missing {sorted(want - got)}, extra {sorted(got - want)}")
            wanted_reports = shlex.split(fields.get("report", ""))
            if len(program.reports) != len(wanted_reports) or not all(
                    w in r for w, r in zip(wanted_reports, program.reports)):
                raise CaseFailed(f"error reports {program.reports}, expected {wanted_reports}")
            check_files(fields.get("files", ""), folder, program, before)
            program.check_alive()
        program.end()
        with open(log_path, encoding="utf-8", errors="replace") as log:
            complaints = [line.strip() for line in log
                          if re.search(r"CRITICAL|runtime error|Sanitizer", line)]
        if complaints:
            raise CaseFailed("the program complained: " + " | ".join(complaints[:3]))
    except CaseFailed:
        subprocess.run(["import", "-window", "root", log_path[: -len(".log")] + ".png"],
                       stderr=subprocess.DEVNULL, check=False)
        raise
    finally:
        if program is not None:
            program.end()
        folder.release()


def perform(program, folder, step, following, defaults):
    if TRACE:
        print(f"      {time.monotonic():.2f} {step}", flush=True)
    if step.startswith("open:"):
        program.open(step[5:])
    elif step == "back":
        program.back()
    elif step == "unlock":
        program.set_text("Edit1", PASSWORD)
        program.click("Button1")
        program.settle()
    elif step.startswith("cut:"):
        name, size = step[4:].split(":", 1)
        os.truncate(folder.file(name), size_of(size))
    elif step.split(":", 1)[0] in ("link", "hardlink", "remove", "text"):
        folder.given(step, defaults)
    elif step.startswith("stop:"):
        program.stop_held_run(folder.readers[step[5:]])
    elif step == "kill":
        time.sleep(0.5)  # the click reaches the program; with slow-fsync, kill waits for the fsync itself
        program.kill()
    elif "=" in step:
        name, _, text = step.partition("=")
        program.set_text(name, text)
    else:
        program.click(step)
        if not following.startswith("stop:") and following != "kill":
            program.settle()


PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
TRACE = os.environ.get("TARVELIN_TRACE") == "1"  # prints every step with its time


def enter_own_mount_namespace():
    """As root, the tmpfs of the disk-full rows is mounted where no one else sees it."""
    if os.geteuid() != 0 or os.environ.get("TARVELIN_OWN_MOUNTS") == "1":
        return
    os.environ["TARVELIN_OWN_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)


def main():
    global SOURCE_DIR
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    enter_own_mount_namespace()
    program_path = os.path.abspath(sys.argv[1])
    SOURCE_DIR = os.path.abspath(sys.argv[2])
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return 77
    defaults = os.path.join(os.path.dirname(program_path), "md5")
    sets, cases = read_table(os.path.join(SOURCE_DIR, "tests", "hostile", "cases.txt"))
    artefacts = os.environ.get("TARVELIN_ARTEFACTS", os.path.join(os.path.dirname(program_path),
                                                                    "hostile-artefacts"))
    os.makedirs(artefacts, exist_ok=True)
    passed = failed = skipped = 0
    root = tempfile.mkdtemp(prefix="tarvelin-hostile-")
    number = 0
    for case in cases:
        variants = [("", {})]
        if "vary" in case.fields:
            # "vary A = x | y" or "vary A,B = x1,y1 | x2,y2"
            names, _, values = case.fields["vary"].partition("=")
            names = [n.strip() for n in names.split(",")]
            variants = []
            for value in values.split("|"):
                value = value.strip()
                if value.endswith("\\"):
                    value += " "  # an escaped blank at the end of the value
                parts = value.split(",") if len(names) > 1 else [value]
                variants.append((f" [{value}]", dict(zip(names, parts))))
        for suffix, variables in variants:
            title = case.title + suffix
            if only and only not in title:
                continue
            number += 1
            varied = Case(title, case.line)
            varied.fields = {k: expand(v, variables) for k, v in case.fields.items() if k != "vary"}
            log_path = os.path.join(artefacts, f"case-{number}.log")
            started = time.monotonic()
            try:
                run_case(varied, sets, program_path, defaults, os.path.join(root, f"case-{number}"), log_path)
                passed += 1
                print(f"ok    {title} ({time.monotonic() - started:.1f} s)", flush=True)
            except SkipCase as e:
                skipped += 1
                print(f"skip  {title}: {e}", flush=True)
            except Exception as e:  # every other failure is the case's, reported with its row
                failed += 1
                print(f"FAIL  {title} (cases.txt:{case.line}): {e}", flush=True)
    shutil.rmtree(root, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
