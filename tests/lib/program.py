"""Drives the real program as a person would: starts it with GTK's accessibility bridge on, finds controls by
their accessible ids on the accessibility bus, clicks them with xdotool and puts text into fields; also the
held FIFO readers that keep the program inside a chunk's write. Whatever the program does wrong (ends, hangs,
stops answering the bus) is raised as CaseFailed, so that the runner can tell it from a fault of its own.
"""

import ctypes
import ctypes.util
import fcntl
import functools
import os
import resource
import select
import signal
import struct
import subprocess
import termios
import threading
import time

import pyatspi
from gi.repository import GLib

from lib.layouts import menu_title, place
from lib.screens import NEVER_LISTED, SCREENS

FSYNC_SYSCALL = 74  # x86_64
F_GETPIPE_SZ = 1032
WAIT_LIMIT = 60.0  # seconds any single thing may take before the case counts as hung
POLL = 0.05  # seconds between two looks at a state waited for
HELD_FSYNC = 5.0  # seconds every flush lasts under the run-as option held-fsync
# What the run-as option calls-to records of every thread: each call that names a file or takes a
# descriptor (execve among them, whose caller is the program's first thread, the window's).
TRACED_CALLS = "%file,%desc"

# Buttons the accessibility bridge reported let go, as (application, path), oldest first: a GTK button is
# let go (its "armed" state cleared) as the window thread handles the release, right before it runs the
# click's handler; so once this shows a click, the next answer on the bus comes after that handler ran or
# while it pumps its run's window. Listened for from the first program on, in this process.
released_buttons = []
listening = False


def identity(accessible):
    return (accessible.app.bus_name if accessible.app else None, accessible.path)


def on_armed(event):
    if not event.detail1:
        released_buttons.append(identity(event.source))


def listen():
    """Asks the bridge of every program started after this for the buttons' "armed" changes."""
    global listening
    if not listening:
        pyatspi.Registry.registerEventListener(on_armed, "object:state-changed:armed")
        listening = True


def take_events():
    """Hands this process's pending events of the bus to their listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


class CaseFailed(Exception):
    """The program did not do what the case's row says."""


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


def on_the_bus(method):
    """An error of the accessibility bus while the method talks to the program is the program's failure:
    it ended, or it did not answer."""

    @functools.wraps(method)
    def talking(self, *args, **kwargs):
        try:
            return method(self, *args, **kwargs)
        except GLib.Error as e:
            self.check_alive()
            raise CaseFailed(f"the program did not answer on the accessibility bus: {e.message}") from e

    return talking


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



def wait_until(condition, limit=WAIT_LIMIT, each=None):
    """Looks at `condition()` every POLL seconds until it gives a true value, which it returns; None once
    `limit` seconds have passed. `each`, when given, is called before every look (it may raise)."""
    deadline = time.monotonic() + limit
    while True:
        if each:
            each()
        value = condition()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(POLL)


def display_takes_connections():
    """Whether the X server takes a connection now: it turns them away for a moment when many clients of
    the tests beside this one come and go at once."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if display:
        x11.XCloseDisplay(display)
    return bool(display)


def wait_for_display(limit=WAIT_LIMIT):
    """Waits until the X server takes connections again; CaseFailed after `limit` seconds."""
    if not wait_until(display_takes_connections, limit):
        raise CaseFailed(f"the X server took no connection within {limit:.0f} s")

class Program:
    """The program under test, started in `folder`; `run_as` holds the row's run-as options."""

    def __init__(self, executable, folder, env, run_as, log, source_dir):
        # Read before the program starts: a layout that does not read leaves nothing running.
        self.menu_title = menu_title(source_dir)
        environment = dict(os.environ)
        environment.update(env)
        environment["GTK_MODULES"] = "gail:atk-bridge"
        environment["NO_AT_BRIDGE"] = "0"
        # Before the program starts: its bridge reads at start which events anyone listens for.
        listen()
        command = [executable]
        if "without-file-capabilities" in run_as:
            command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                       "--inh-caps=-dac_override,-dac_read_search"] + command
        if "slow-fsync" in run_as:
            # Every fsync of the main thread takes a minute: the program can be killed in the middle of
            # writing the password file.
            command = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                       "inject=fsync:delay_enter=60000000"] + command
        held = ["-e", f"inject=fsync:delay_enter={int(HELD_FSYNC * 1e6)}"] if "held-fsync" in run_as else []
        if "calls-to" in run_as:
            # Every file call of every thread into the file named, each with its thread and the paths of
            # its descriptors, so that a test can tell which thread touched which file (and the flushes
            # held besides when asked: one tracer per program). With -s 0 no data is shown: every
            # string left is a file name, which strace always prints whole.
            command = ["strace", "-f", "--seccomp-bpf", "-qq", "-y", "-s", "0", "-o", run_as["calls-to"], "-e",
                       f"trace={TRACED_CALLS}"] + held + command
        elif held:
            # Every flush of every thread is held for five seconds, as a stalling disk's would be.
            # (Only fsync stops under strace: the window's own calls run at full speed.)
            command = ["strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=fsync"] + held + command
        if "failing-fsync" in run_as:
            # Every flush of every thread fails as a dying disk's would: nothing written may then be
            # called done.
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                       f"inject=fsync:error={run_as['failing-fsync'] or 'EIO'}"] + command
        limit = run_as.get("file-size-limit")

        def before_exec():
            if limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.process = subprocess.Popen(command, cwd=folder, env=environment, stdout=log, stderr=log,
                                        preexec_fn=before_exec, start_new_session=True)
        self.source_dir = source_dir
        self.app = None
        self.frame = None
        self.screen = None  # the key of SCREENS shown, None for the menu
        self.frame_origin = (0, 0)
        self.reports = []
        self.ended_by_runner = False
        self.slow_fsync = "slow-fsync" in run_as
        self.last_click = None  # (identity, name) of the button clicked last, until its click is known taken
        self.app = self._wait("the program's window on the accessibility bus", self._app)
        self._show(self.menu_title, "the menu", None)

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

    @on_the_bus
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
        value = wait_until(condition, limit, each=self.check_alive)
        if value is None:
            raise CaseFailed(f"hung: {what} within {limit:.0f} s")
        return value

    def ended_by_itself(self):
        return not self.ended_by_runner and self.process.poll() is not None

    def check_alive(self):
        if self.ended_by_itself():
            raise CaseFailed(f"the program ended (status {self.process.returncode})")

    @on_the_bus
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

    @on_the_bus
    def _show(self, title, what, screen):
        """Waits for the window `title` and makes it the frame the controls are looked for in."""
        self.frame = self._wait(what, lambda: self._window(title))
        extents = self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.frame_origin = (extents.x, extents.y)
        self.screen = screen

    @on_the_bus
    def control(self, name, must_show=True):
        refresh(self.frame)
        for accessible in walk(self.frame):
            if accessible.accessibleId == name:
                if must_show and not showing(accessible):
                    raise CaseFailed(f"{name} is not shown")
                return accessible
        raise CaseFailed(f"no control {name} on this screen")

    @on_the_bus
    def text(self, name):
        try:
            return self.control(name, must_show=False).queryText().getText(0, -1)
        except NotImplementedError:
            raise CaseFailed(f"{name} shows no text") from None

    @on_the_bus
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

    def click_middle(self, x, y, width, height):
        # (No --sync: it waits for a move that never comes when the pointer is already there.)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "sleep", "0.05",
                        "click", "1"], check=True)

    def expect_click(self, accessible, name):
        """Forgets the buttons let go so far: the next one of `accessible` is the click about to be made."""
        take_events()
        released_buttons.clear()
        self.last_click = (identity(accessible), name)

    @on_the_bus
    def click(self, name):
        control = self.control(name)
        extents = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.expect_click(control, name)
        self.click_middle(extents.x, extents.y, extents.width, extents.height)

    @on_the_bus
    def click_taken(self, answer=True):
        """Waits until the window thread has handled the last click (its button let go); with `answer`,
        also for one answer on the bus after it, which comes once the click's handler has run or while it
        pumps the run it started. Without, nothing is asked of the program (a handler may hold the window)."""
        if self.last_click is None:
            return
        clicked, name = self.last_click

        def let_go():
            take_events()
            return clicked in released_buttons

        self._wait(f"the click on {name} to reach the program", let_go)
        self.last_click = None
        if answer:
            self.windows()

    @on_the_bus
    def set_text(self, name, text):
        field = self.control(name)
        try:
            taken = field.queryEditableText().setTextContents(text)
        except NotImplementedError:
            raise CaseFailed(f"{name} takes no text") from None
        if not taken:
            raise CaseFailed(f"{name} did not take the text")

    def open(self, screen):
        self.click(SCREENS[screen].button)
        self._show(SCREENS[screen].title, f"the screen \"{SCREENS[screen].title}\"", screen)

    def back(self):
        self.click("Button2")
        self._show(self.menu_title, "the menu after Back", None)

    def reports_shown(self):
        shown = []
        for _, window in self.windows():
            try:
                # Roles, not their names: at-spi2-core renames roles between releases.
                if window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                    shown.append(window)
            except Exception:
                pass  # a window closing just now
        return shown

    @on_the_bus
    def take_reports(self):
        """Records and answers "Продолжить" to every error report shown."""
        for window in self.reports_shown():
            parts = list(walk(window))
            texts = [a.name for a in parts if a.getRole() == pyatspi.ROLE_LABEL and a.name]
            self.reports.append(" / ".join(texts))
            buttons = [a for a in parts if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "Продолжить"]
            if not buttons:
                raise CaseFailed(f"an error report without \"Продолжить\": {texts}")
            buttons[0].queryAction().doAction(0)
            self._wait("the error report to close", lambda: not self.reports_shown())

    @on_the_bus
    def settle(self):
        """Waits until the last click is taken and any run it started has ended, answering the reports
        shown meanwhile. (Whether the run began is not guessed from the screen: a run can end before
        anyone looks, with the same word as the one before it.)"""
        self.click_taken()
        stop = SCREENS[self.screen].stop if self.screen else None

        def quiet():
            self.take_reports()
            if stop is None:
                return True
            return not showing(self.control(stop, must_show=False))

        self._wait("the end of the run", quiet)
        self.take_reports()

    @on_the_bus
    def press_stop(self):
        """Clicks the screen's Stop, which must be shown, and waits until the window thread has taken it:
        from then on the run's stop flag is set."""
        shown = SCREENS[self.screen]
        self.expect_click(self.control(shown.stop), shown.stop)
        # Clicked where the layout puts it, as the run's controls are placed while the run goes on.
        x, y, width, height = place(self.source_dir, shown.layout, shown.stop)
        self.click_middle(self.frame_origin[0] + x, self.frame_origin[1] + y, width, height)
        self.click_taken()

    def stop_held_run(self, reader):
        """Presses Stop while the program is blocked writing to `reader`'s FIFO, then lets it go on."""
        self._wait("the run to reach the held chunk", reader.holding)
        self.press_stop()
        reader.released.set()
        self.settle()

    def in_fsync(self):
        """Whether a thread of the program (under strace) is inside fsync."""
        for pid in self.pids()[1:]:
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/syscall") as call:
                        if call.read().split()[0] == str(FSYNC_SYSCALL):
                            return True
                except (OSError, IndexError):
                    pass
        return False

    def kill(self):
        """SIGKILL once the program has taken the last click: with slow-fsync, once the flush it started
        is entered (the handler holds the window thread there, which then reports nothing on the bus)."""
        if self.slow_fsync:
            self._wait("the program inside fsync", self.in_fsync)
        else:
            self.click_taken(answer=False)
        self.ended_by_runner = True
        os.killpg(self.process.pid, signal.SIGKILL)
        try:
            self.process.wait(WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise CaseFailed(f"the program did not end within {WAIT_LIMIT:.0f} s of SIGKILL") from None

    def end(self):
        if self.process.poll() is None:
            self.ended_by_runner = True
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
