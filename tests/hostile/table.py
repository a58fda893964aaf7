"""Reads the table of hostile cases (cases.txt) into runs, one for each case and value of its `vary`, and
turns each run's fields into a plan of typed steps. Every word of the table is checked when the table is
read, so that a misspelt verb stops the runner before any case runs instead of failing one halfway through.
No display, bus or program is needed here.
"""

import collections
import re
import shlex

from lib.screens import SCREENS

FIELDS = ("given", "env", "run-as", "do", "expect", "shown", "files", "report", "vary")
# What $DIR stands for while the table is checked; a run plans again with its real folder.
CHECK_FOLDER = "/case-folder"

# A control or field of a screen: letters, then digits (Button3, BitBtn1, Edit6).
CONTROL = re.compile(r"[A-Za-z]+[0-9]+")
VARIABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
LEFTOVER_VARIABLE = re.compile(r"\$(\{[^}]*\}|[A-Za-z_][A-Za-z0-9_]*)")


class TableError(Exception):
    """The table says something the runner cannot do; the message names the row and the bad word."""

    def __init__(self, message, line=None):
        super().__init__(message if line is None else f"line {line}: {message}")
        self.line = line
        self.message = message


class BadWord(Exception):
    """A word of a field that does not read; the message names the word, the table reader adds the row."""


# ---------------------------------------------------------------------------------------------------
# Texts and numbers as the table writes them.

def unescape(text):
    """Decodes \\r \\n \\t \\0 \\xNN and \\\\ in a table text into bytes (the rest as UTF-8)."""
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                try:
                    out.append(int(text[i + 2 : i + 4], 16))
                except ValueError:
                    raise BadWord(f"\\x{text[i + 2 : i + 4]} is not a byte") from None
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\"}.get(n, ("\\" + n).encode())
            i += 2
            continue
        out += c.encode()
        i += 1
    return bytes(out)


def size_of(text):
    """A size: a whole number of bytes, optionally followed by K, M or G."""
    m = re.fullmatch(r"(\d+)([KMG]?)", text)
    if not m:
        raise BadWord(f"{text!r} is not a size")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def whole_number(text):
    if not re.fullmatch(r"\d+", text):
        raise BadWord(f"{text!r} is not a whole number")
    return int(text)


def octal(text):
    if not re.fullmatch(r"[0-7]+", text):
        raise BadWord(f"{text!r} is not an octal mode")
    return int(text, 8)


def name(text):
    if not text:
        raise BadWord("an empty file name")
    return text


def control(text):
    if not CONTROL.fullmatch(text):
        raise BadWord(f"{text!r} is not a control (letters, then digits: Button3, Edit2)")
    return text


def screen(text):
    if text not in SCREENS:
        raise BadWord(f"no screen {text!r} (one of {', '.join(SCREENS)})")
    return text


def names(text):
    return [name(n) for n in text.split(",")]


def expand(text, variables):
    """$NAME replaced by the variable's value, ${c*N} by the character c N times (long names)."""
    text = re.sub(r"\$\{(.)\*(\d+)\}", lambda m: m.group(1) * int(m.group(2)), text)
    for variable in sorted(variables, key=len, reverse=True):
        text = text.replace("$" + variable, variables[variable])
    return text


def words(text):
    """The field's words, split as a shell would (quotes and backslashes keep blanks)."""
    try:
        return shlex.split(text)
    except ValueError as e:
        raise BadWord(f"the words do not split: {e}") from None


# ---------------------------------------------------------------------------------------------------
# The verbs: what the folder is given, the steps of `do`, the checks of `files`.

Given = collections.namedtuple("Given", "verb args word")
Step = collections.namedtuple("Step", "verb args word")
# NAME, the operator, the value read (None for "=absent") and as written, and the whole word.
FileCheck = collections.namedtuple("FileCheck", "name op value written word")
# The bytes a file must hold: a literal `text`, or the given file `source` (member `member` of it when
# that is set) under `key` (None: as given), cut to `cut` bytes when that is set.
Expected = collections.namedtuple("Expected", "text source member key cut")
# A key as the table writes it: ("text", bytes), ("field", FIELD) read from the screen, ("any", L).
Key = collections.namedtuple("Key", "kind value")

# given VERB:PARTS, each part read by its reader.
GIVEN_FORMS = {
    "data": (name, size_of),
    "text": (name, unescape),
    "repeat": (name, whole_number, unescape),
    "masked": (name, unescape),
    "record": (name, str, unescape),
    "grow": (name, size_of),
    "encrypted": (name, name, unescape),
    "archive": (name, unescape, names),
    "link": (name, str),
    "hardlink": (name, name),
    "dir": (name,),
    "fifo": (name,),
    "mode": (name, octal),
    "pipe": (name, size_of),
    "tmpfs": (name, size_of),
    "remove": (name,),
    "fill": (name,),
}
# The parts of these are split from the right (the name may hold a colon), the others from the left (the
# last part may hold one).
FROM_THE_RIGHT = {"data", "grow"}
# A record's tail may be left out.
OPTIONAL_LAST = {"record"}
# The given verbs that may also be steps of `do`.
FOLDER_STEPS = ("link", "hardlink", "remove", "text")
# Steps of `do` that take parts, and the bare ones.
STEP_FORMS = {"open": (screen,), "cut": (name, size_of), "stop": (name,)}
BARE_STEPS = ("back", "unlock", "kill")
RUN_AS = ("without-file-capabilities", "slow-fsync", "failing-fsync", "file-size-limit")


def read_parts(verb, rest, readers):
    """The parts after VERB: in `rest`, each read by its reader."""
    count = len(readers)
    parts = rest.rsplit(":", count - 1) if verb in FROM_THE_RIGHT else rest.split(":", count - 1)
    if verb in OPTIONAL_LAST and len(parts) == count - 1:
        parts.append("")
    if len(parts) != count:
        plural = "s" if count > 1 else ""
        raise BadWord(f"{verb + ':' + rest!r}: {verb} takes {count} part{plural} after the colon")
    return tuple(read(part) for read, part in zip(readers, parts))


def given_of(word):
    verb, colon, rest = word.partition(":")
    if verb not in GIVEN_FORMS or not colon:
        raise BadWord(f"unknown given {word!r} (one of {', '.join(GIVEN_FORMS)})")
    return Given(verb, read_parts(verb, rest, GIVEN_FORMS[verb]), word)


def step_of(word):
    verb, colon, rest = word.partition(":")
    if verb in FOLDER_STEPS and colon:
        return Step("folder", (given_of(word),), word)
    if verb in STEP_FORMS and colon:
        return Step(verb, read_parts(verb, rest, STEP_FORMS[verb]), word)
    if "=" in word:
        field, _, text = word.partition("=")
        return Step("set", (control(field), text), word)
    if word in BARE_STEPS:
        return Step(word, (), word)
    if colon:
        verbs = list(STEP_FORMS) + list(FOLDER_STEPS)
        raise BadWord(f"unknown step {word!r} (one of {', '.join(verbs)}, or {', '.join(BARE_STEPS)})")
    if not CONTROL.fullmatch(word):
        raise BadWord(f"unknown step {word!r}: neither {', '.join(BARE_STEPS)} nor a control to click")
    return Step("click", (word,), word)


def key_of(text):
    if text.startswith("@"):
        return Key("field", control(text[1:]))
    if text.startswith("?"):
        return Key("any", whole_number(text[1:]))
    return Key("text", unescape(text))


def expected_of(expression):
    """text:TEXT, NAME, NAME^KEY or ARCHIVE#N^KEY, each optionally cut to its first SIZE bytes with [:SIZE]."""
    cut = None
    m = re.fullmatch(r"(.*)\[:(\w+)\]", expression)
    if m:
        expression, cut = m.group(1), size_of(m.group(2))
    if expression.startswith("text:"):
        return Expected(unescape(expression[5:]), None, None, None, cut)
    if "#" in expression:
        source, _, rest = expression.partition("#")
        number, _, key = rest.partition("^")
        if whole_number(number) < 1:
            raise BadWord(f"{expression!r}: archive members count from 1")
        return Expected(None, name(source), int(number), key_of(key), cut)
    if "^" in expression:
        source, key = expression.split("^", 1)
        return Expected(None, name(source), None, key_of(key), cut)
    return Expected(None, name(expression), None, None, cut)


def file_check_of(word):
    m = re.fullmatch(r"([^=<~?!]+)(=|<|~|\?|!)(.*)", word)
    if not m:
        raise BadWord(f"bad file check {word!r} (NAME=, NAME<, NAME~, NAME? or NAME!)")
    file, op, written = m.groups()
    value = written
    if op == "=" and written == "absent":
        value = None
    elif op in "=<":
        value = expected_of(written)
    elif op == "~":
        key, colon, members = written.partition(":")
        if not colon:
            raise BadWord(f"{word!r}: an archive check reads NAME~KEY:A,B")
        value = (key_of(key), names(members) if members else [])
    return FileCheck(file, op, value, written, word)


def run_as_of(word):
    option, equals, value = word.partition("=")
    if option == "failing-fsync" and equals:
        if value not in ("EIO", "EINVAL", "EROFS"):
            raise BadWord(f"unknown error in {word!r} (EIO, EINVAL, EROFS)")
        return option, value
    if option not in RUN_AS or (option == "file-size-limit") != bool(equals):
        raise BadWord(f"unknown run-as {word!r} (without-file-capabilities, slow-fsync, "
                      "failing-fsync[=EIO|EINVAL|EROFS], file-size-limit=SIZE)")
    return option, size_of(value) if equals else None


def setting_of(word):
    variable, equals, value = word.partition("=")
    if not equals or not VARIABLE_NAME.fullmatch(variable):
        raise BadWord(f"{word!r} is not NAME=VALUE")
    return variable, value


def expectation_of(word):
    field, equals, text = word.partition("=")
    if not equals:
        raise BadWord(f"{word!r} is not FIELD=TEXT")
    return control(field), text


# ---------------------------------------------------------------------------------------------------
# Rows, runs and plans.

class Case:
    """One row of the table: its title, the line it starts on, and its fields as written."""

    def __init__(self, title, line):
        self.title = title
        self.line = line
        self.fields = {}
        self.lines = {}  # field: the line it starts on


class Run:
    """One run of a case: the case under one value of its `vary` (the fields with those values put in)."""

    def __init__(self, case, suffix, fields):
        self.case = case
        self.title = case.title + suffix
        self.line = case.line
        self.fields = fields


class Plan:
    """What a run does, every word read: given items, environment, run-as options, steps, and checks."""

    def __init__(self, run, sets, variables):
        text = {}
        for field, value in run.fields.items():
            value = expand(value, variables)
            leftover = LEFTOVER_VARIABLE.search(value)
            if leftover:
                raise self.bad(run, field, f"unknown variable {leftover.group(0)}")
            text[field] = value
        self.given = self.read(run, text, "given", words, given_of)
        self.env = dict(self.read(run, text, "env", words, setting_of))
        self.run_as = dict(self.read(run, text, "run-as", words, run_as_of))
        self.steps = self.read(run, text, "do", words, step_of)
        self.expect = self.read(run, text, "expect", words, expectation_of)
        shown = self.read(run, text, "shown", str.split, lambda word: control_set([word], sets))
        self.shown = set().union(*shown) if "shown" in text else None
        self.reports = self.read(run, text, "report", words, str)
        self.files = self.read(run, text, "files", words, file_check_of)
        self.check_names(run)

    @staticmethod
    def bad(run, field, message):
        return TableError(f"{run.title}: {field}: {message}", run.case.lines.get(field, run.line))

    def read(self, run, text, field, split, read_word):
        try:
            pieces = split(text.get(field, ""))
        except BadWord as e:
            raise self.bad(run, field, e) from None
        items = []
        for word in pieces:
            try:
                items.append(read_word(word))
            except BadWord as e:
                raise self.bad(run, field, e) from None
        return items

    def check_names(self, run):
        """Every file the plan reads as given was given before it is read, and every Stop has its FIFO."""
        known, pipes = set(), set()

        def need(field, file, word):
            if file not in known:
                raise self.bad(run, field, f"{word!r}: no file {file!r} was given before")

        def give(item, field):
            args = item.args
            if item.verb == "encrypted":
                need(field, args[1], item.word)
            elif item.verb == "archive":
                for member in args[2]:
                    need(field, member, item.word)
            if item.verb == "hardlink":
                if args[1] in known:
                    known.add(args[0])
            elif item.verb == "remove":
                known.discard(args[0])
            elif item.verb == "pipe":
                pipes.add(args[0])
            elif item.verb in ("data", "text", "repeat", "masked", "record", "grow", "encrypted", "archive",
                               "fill"):
                known.add(args[0])

        for item in self.given:
            give(item, "given")
        for step in self.steps:
            if step.verb == "folder":
                give(step.args[0], "do")
            elif step.verb == "stop" and step.args[0] not in pipes:
                raise self.bad(run, "do", f"{step.word!r}: no pipe {step.args[0]!r} was given")
        for check in self.files:
            if check.op in "=<" and check.value is not None and check.value.source is not None:
                need("files", check.value.source, check.word)
            elif check.op == "~":
                for member in check.value[1]:
                    need("files", member, check.word)


def control_set(words_or_sets, sets, seen=()):
    """The controls the words stand for: a set's name stands for its members."""
    controls = set()
    for word in words_or_sets:
        if word in seen:
            raise BadWord(f"set {word!r} holds itself")
        if word in sets:
            controls |= control_set(sets[word], sets, seen + (word,))
        elif CONTROL.fullmatch(word):
            controls.add(word)
        else:
            raise BadWord(f"{word!r} is neither a set nor a control")
    return controls


def runs_of(case):
    """The case once for each value of its `vary` ("vary A = x | y" or "vary A,B = x1,y1 | x2,y2")."""
    if "vary" not in case.fields:
        return [Run(case, "", dict(case.fields))]
    variables, equals, values = case.fields["vary"].partition("=")
    variables = [v.strip() for v in variables.split(",")]
    if not equals or not all(VARIABLE_NAME.fullmatch(v) for v in variables):
        raise BadWord("vary reads NAME = v1 | v2 or NAME,NAME = a1,b1 | a2,b2")
    runs = []
    for value in values.split("|"):
        value = value.strip()
        if value.endswith("\\"):
            value += " "  # an escaped blank at the end of the value
        parts = value.split(",") if len(variables) > 1 else [value]
        if len(parts) != len(variables):
            raise BadWord(f"value {value!r} has {len(parts)} parts for {len(variables)} names")
        fields = {k: expand(v, dict(zip(variables, parts))) for k, v in case.fields.items() if k != "vary"}
        runs.append(Run(case, f" [{value}]", fields))
    return runs


class Table:
    def __init__(self, sets, cases, runs):
        self.sets = sets
        self.cases = cases
        self.runs = runs


def read_table(text, where="cases.txt", password="1234"):
    """The table's sets, cases and runs. Raises TableError naming every row that does not read, each run
    planned once with a stand-in folder so that every word of every field is read."""
    sets, set_lines, cases, problems = {}, {}, [], []
    current = last_field = None

    def problem(number, message):
        problems.append(f"{where}:{number}: {message}")

    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line[0] in " \t":
            if current is None or last_field is None:
                problem(number, "continuation without a field")
            else:
                current.fields[last_field] += " " + line.strip()
            continue
        field, _, rest = line.partition(" ")
        rest = rest.strip()
        last_field = None
        if field == "set":
            set_name, _, members = rest.partition(" ")
            sets[set_name] = members.split()
            set_lines[set_name] = number
        elif field == "case":
            current = Case(rest, number)
            cases.append(current)
        elif field not in FIELDS:
            problem(number, f"unknown field {field!r} (set, case, {', '.join(FIELDS)})")
        elif current is None:
            problem(number, f"{field} before any case")
        elif field in current.fields:
            problem(number, f"{current.title}: a second {field}")
        else:
            current.fields[field] = rest
            current.lines[field] = number
            last_field = field
    for set_name, members in sets.items():
        try:
            control_set(members, sets, (set_name,))
        except BadWord as e:
            problem(set_lines[set_name], f"set {set_name}: {e}")
    runs = []
    for case in cases:
        try:
            case_runs = runs_of(case)
        except BadWord as e:
            problem(case.lines["vary"], f"{case.title}: vary: {e}")
            continue
        for run in case_runs:
            try:
                Plan(run, sets, {"DIR": CHECK_FOLDER, "PASSWORD": password})
            except TableError as e:
                problem(e.line, e.message)
            runs.append(run)
    if problems:
        raise TableError("\n".join(problems))
    return Table(sets, cases, runs)


def read_table_file(path, password="1234"):
    with open(path, encoding="utf-8") as table:
        return read_table(table.read(), path, password)
