#!/usr/bin/python3
"""Waits until a control of the running program shows a state, read over the accessibility bus, where the
program (started with GTK's accessibility bridge on) publishes every control with its id as accessible id.

    await_control.py --serve

It reads one request a line on standard input and answers each with one line. A request is SECONDS, PID,
WINDOW_TITLE, CONTROL, MODE and ARGUMENT separated by tabs: wait up to SECONDS for control CONTROL of the
window titled WINDOW_TITLE of process PID to show the state MODE. The answer is "ok<TAB>TEXT", the
control's text, or "fail<TAB>WHAT WAS SEEN LAST". Before the first request it says "ready" once it is
set up. The shell tests keep one waiter for their whole run (tests/lib/xdotool.bash): python3 is slow to
start on a busy machine.

MODE is one of
    shown     the control is on the screen and placed
    hidden    the control is not on the screen (its window is)
    text T    the control reads T (shown or not: a hidden status field is read so too)
    typed T   the control holds T as typed into it: T itself, or in a masked box as many characters as T
              has; CONTROL "" is the field of the window that has the focus (a file dialog's)
    match RE  the control's text is matched whole by the regular expression RE
    ended     the screen's run has ended: its Stop (lib/screens.py) is not on the screen
    read      no wait for the control: its text as soon as its window is shown

A state counts when two looks in a row show it, the second asked once the first was answered. The program
answers the bus from its main loop, so by the second answer the X requests of whatever it did before the
first (a handler that showed the control) have gone out to the X server: a click sent then finds the
control where it is drawn. The window must be shown, and the program alive, for every mode.

Every wait looks every 50 ms; SECONDS 0 is a single check of the state as it is now. Needs
python3-pyatspi and a session bus with the accessibility bus on it.
"""

import os
import re
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by the modules this one imports
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
import pyatspi  # noqa: E402 (after the lines above)
from gi.repository import GLib  # noqa: E402
from lib.program import refresh, showing, walk  # noqa: E402
from lib.screens import SCREENS  # noqa: E402

POLL = 0.05
DEFAULT_SECONDS = 60.0
# Subtrees no control of ours is in, and that a file dialog fills with a node per file.
UNSEARCHED_ROLES = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST}


class Failed(Exception):
    """The wait cannot succeed: the program ended, or the request names what is not there."""


class Look:
    """What one look at a control showed."""

    def __init__(self, window_shown, shown=False, text=None, password=False):
        self.window_shown = window_shown
        self.shown = shown
        self.text = text
        self.password = password

    def __str__(self):
        if not self.window_shown:
            return "its window was not shown"
        words = "shown" if self.shown else "not shown"
        return words if self.text is None else f'{words}, reading "{self.text}"'


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def placed(accessible):
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    # GTK leaves a control never placed at 1 x 1 pixels, and gives a hidden one no position.
    return extents.width > 1 and extents.height > 1 and extents.x > -(1 << 30)


def focused_field(window):
    pending = [window]
    while pending:
        accessible = pending.pop()
        refresh(accessible)
        state = accessible.getState()
        if state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_EDITABLE):
            return accessible
        if accessible.getRole() not in UNSEARCHED_ROLES:
            pending.extend(c for c in (accessible.getChildAtIndex(i) for i in range(accessible.childCount)) if c)
    return None


class Program:
    """The programs on the accessibility bus, by process id, and their windows and controls, found once."""

    def __init__(self):
        self.apps = {}
        self.windows = {}  # (pid, title) -> (window, {control id: accessible})

    def forget(self, pid):
        self.apps.pop(pid, None)
        self.windows = {key: value for key, value in self.windows.items() if key[0] != pid}

    def app(self, pid):
        if pid not in self.apps:
            desktop = pyatspi.Registry.getDesktop(0)
            refresh(desktop)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        self.apps[pid] = app
                except GLib.Error:
                    continue  # a program leaving the bus just now
        return self.apps.get(pid)

    def window(self, pid, title):
        """The shown window titled `title` and its controls by id, or None while there is none."""
        known = self.windows.get((pid, title))
        if known:
            refresh(known[0])
            if showing(known[0]):
                return known
        app = self.app(pid)
        if app is None:
            return None
        refresh(app)
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == title and showing(window):
                controls = {a.accessibleId: a for a in walk(window) if a.accessibleId}
                self.windows[(pid, title)] = (window, controls)
                return window, controls
        return None

    def look(self, pid, title, control):
        found = self.window(pid, title)
        if found is None:
            return Look(False)
        window, controls = found
        if control:
            accessible = controls.get(control)
            if accessible is None:
                raise Failed(f'the window "{title}" has no control {control}')
        else:
            accessible = focused_field(window)
            if accessible is None:
                return Look(True)
        refresh(accessible)
        shown = showing(accessible) and placed(accessible)
        return Look(True, shown, text_of(accessible), accessible.getRole() == pyatspi.ROLE_PASSWORD_TEXT)


def expectation(mode, argument):
    """What the mode waits for: (a test of a Look, the words for a failure)."""
    if mode == "shown":
        return (lambda look: look.shown), "was not shown"
    if mode == "hidden":
        return (lambda look: not look.shown), "was still shown"
    if mode == "text":
        return (lambda look: look.text == argument), f'did not read "{argument}"'
    if mode == "typed":
        def holds(look):
            if look.password and look.text is not None:
                return len(look.text) == len(argument)
            return look.text == argument
        return holds, f'did not hold the "{argument}" typed'
    if mode == "match":
        pattern = re.compile(argument)
        return (lambda look: look.text is not None and pattern.fullmatch(look.text) is not None), \
            f"did not come to match {argument}"
    if mode == "read":
        return (lambda look: True), "could not be read"
    raise Failed(f"no mode {mode}")


def wait(program, seconds, pid, title, control, mode, argument):
    """Waits for the state; returns the control's text, or raises Failed saying what was seen last."""
    if mode == "ended":
        stop = next((s.stop for s in SCREENS.values() if s.title == title and s.stop), None)
        if stop is None:
            raise Failed(f'the screen "{title}" has no run')
        try:
            wait(program, seconds, pid, title, stop, "hidden", "")
        except Failed as failure:
            raise Failed(f'the run on "{title}" did not end: {failure}') from None
        return ""
    holds, failure = expectation(mode, argument)
    name = f'{control} of "{title}"' if control else f'the focused field of "{title}"'
    deadline = time.monotonic() + seconds
    last = Look(False)
    confirming = False
    while True:
        if not alive(pid):
            raise Failed(f"the program (pid {pid}) ended; {name} last: {last}")
        try:
            last = program.look(pid, title, control)
        except GLib.Error as error:
            program.forget(pid)  # a program restarted under the same number, or one ending
            last, confirming = Look(False), False
            if not alive(pid):
                continue
            print(f"await_control: the bus: {error.message}", file=sys.stderr, flush=True)
        else:
            if last.window_shown and holds(last):
                if confirming or mode == "read":
                    return last.text or ""
                confirming = True
                continue  # the second look at once
        confirming = False
        if time.monotonic() >= deadline:
            raise Failed(f"{name} {failure} within {seconds:.0f} s; it was last {last}")
        time.sleep(POLL)


def one_line(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def serve():
    program = Program()
    print("ready", flush=True)
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        try:
            if len(fields) != 6:
                raise Failed(f"a request of {len(fields)} fields, not 6: {line!r}")
            seconds, pid, title, control, mode, argument = fields
            answer = "ok\t" + one_line(wait(program, float(seconds), int(pid), title, control, mode, argument))
        except Failed as failure:
            answer = "fail\t" + one_line(str(failure))
        print(answer, flush=True)


def main(argv):
    if argv[1:] != ["--serve"]:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    serve()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
