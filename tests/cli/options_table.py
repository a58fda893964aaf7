#!/usr/bin/python3
"""The options of tarvelin-cli as its table (src/cli/option_table.h) says, everywhere a user meets them.

Usage: options_table.py SOURCE_DIR TARVELIN_CLI COMPLETION_FILE

In English (C.UTF-8) and in Russian (ru_RU.UTF-8): each command's --help and the program's list, in
order, the rows of the options the command takes, each with its short letter, its value's name and its
help as the catalogue gives them, and its usage lines name its own options and no other. Both manual
pages describe every option with its short letter and its value, say which commands take it where they
say so, and their synopsis gives each command its own options and the rest to all. The completion the
build wrote offers each command its options and no other, before a command those that stand there, and
for each value what the table says it is (a file, a folder, nothing), short letters counting as their
long names.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.catalogue import read_po  # noqa: E402

LITERAL = r'"(?:[^"\\]|\\.)*"'
ROW = re.compile(r'\{"([a-z-]+)",\s*\'([A-Za-z])\',\s*ValueKind::k([A-Za-z]+),\s*"([a-z *]*)",\s*'
                 rf'(?:nullptr|N_\(({LITERAL})\)),\s*N_\(((?:\s*{LITERAL})+)\)')
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def c_text(literals):
    return "".join(re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], part[1:-1])
                   for part in re.findall(LITERAL, literals))


class Option:
    def __init__(self, match):
        self.name = "--" + match.group(1)
        self.letter = match.group(2)
        self.kind = match.group(3).lower()
        self.commands = match.group(4)
        self.value = c_text(match.group(5)) if match.group(5) else None
        self.help = c_text(match.group(6))

    def own_of(self, command):
        return command in self.commands.split()


def read_table(source_dir):
    with open(os.path.join(source_dir, "src", "cli", "option_table.h"), encoding="utf-8") as f:
        text = f.read()
    options = [Option(match) for match in ROW.finditer(text)]
    if not options:
        sys.exit("FAIL: no rows read from src/cli/option_table.h")
    return options


class Check:
    def __init__(self):
        self.failures = 0

    def equal(self, got, wanted, what):
        if got != wanted:
            print(f"FAIL: {what}: {got!r}, the table says {wanted!r}")
            self.failures += 1


def run_help(program, locale, command):
    env = dict(os.environ, LC_ALL=locale, LANGUAGE="")
    args = [program] + ([command] if command else []) + ["--help"]
    return subprocess.run(args, capture_output=True, text=True, env=env, check=True, timeout=60).stdout


HELP_ROW = re.compile(r"  -(\w), (--[\w-]+)(?: (\S+))?( +)(.*)")


def help_rows(text):
    """The option rows of a help: (letter, name, value, help), each help with its further lines."""
    rows, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        match = HELP_ROW.fullmatch(lines[i])
        i += 1
        if not match:
            continue
        column = len(lines[i - 1]) - len(match.group(5))
        help_lines = [match.group(5)]
        while i < len(lines) and lines[i].startswith(" " * column) and lines[i][column:column + 1] != " ":
            help_lines.append(lines[i][column:])
            i += 1
        rows.append((match.group(1), match.group(2), match.group(3), "\n".join(help_lines)))
    return rows


def check_help(check, options, program, commands, locale, translate):
    common = [o for o in options if o.commands in ("*", "")]
    for command in [""] + commands:
        text = run_help(program, locale, command)
        own = [o for o in options if o.own_of(command)]
        wanted = [(o.letter, o.name, o.value and translate(o.value), translate(o.help)) for o in own + common]
        where = f"tarvelin-cli {command + ' ' if command else ''}--help under {locale}"
        check.equal(help_rows(text), wanted, f"{where}: the rows of options")
        if command:
            # The usage lines: from the first line to the first that does not name the program.
            usage = []
            for line in text.splitlines():
                if usage and "tarvelin-cli " + command not in line:
                    break
                usage.append(line)
            named = set(re.findall(r"--[\w-]+", "\n".join(usage)))
            check.equal(sorted(named), sorted(o.name for o in own), f"{where}: the options of its usage")
        else:
            # The list of commands: each with its own options, its further lines indented deeper.
            listed, current = {}, None
            for line in text.splitlines():
                match = re.match(r"  ([a-z]+) ", line)
                if match and match.group(1) in commands:
                    current = match.group(1)
                elif not line.startswith("   "):
                    current = None
                if current:
                    listed.setdefault(current, set()).update(re.findall(r"--[\w-]+", line))
            for name in commands:
                check.equal(sorted(listed.get(name, ())), sorted(o.name for o in options if o.own_of(name)),
                            f"{where}: the options of {name} in the list of commands")


def roff_words(text):
    return text.replace("\\-", "-").replace('"', " ").replace("\\fI", " ").replace("\\fP", " ").replace("\\fR", " ")


def check_manual(check, options, commands, source_dir, page_path, translate):
    path = os.path.join(source_dir, page_path)
    with open(path, encoding="utf-8") as f:
        page = f.read()
    lines = page.splitlines()
    where = page_path
    # The entries of the options: ".TP" and ".BR \-k ", " \-\-key " \fIkey\fP"", perhaps a line
    # ".RB ( encrypt ", " pack )" after it.
    described = {}
    for i, line in enumerate(lines[:-1]):
        match = re.fullmatch(r'\.BR \\-(\w) ", " \\-\\-([\w\\-]+)(?: " \\fI(.+)\\fP")?', lines[i + 1])
        if line == ".TP" and match:
            name = "--" + match.group(2).replace("\\-", "-")
            takers = None
            marker = re.fullmatch(r"\.RB \( (.*) \)", lines[i + 2])
            if marker:
                takers = " ".join(word for word in roff_words(marker.group(1)).replace(",", " ").split())
            described[name] = (match.group(1), match.group(3), takers)
    for option in options:
        entry = described.pop(option.name, None)
        if entry is None:
            print(f"FAIL: {where} describes no option {option.name}")
            check.failures += 1
            continue
        letter, value, takers = entry
        check.equal(letter, option.letter, f"{where}: the short letter of {option.name}")
        wanted_value = option.value and translate(option.value)
        check.equal(value and value.lower(), wanted_value and wanted_value.lower(),
                    f"{where}: the value of {option.name}")
        if takers is not None:
            check.equal(takers, option.commands, f"{where}: the commands that take {option.name}")
    for name in described:
        print(f"FAIL: {where} describes {name}, which the table has not")
        check.failures += 1
    # The synopsis: each command's blocks (.SY ... .YS) name its own options; the blocks without a
    # command and what follows them name the rest.
    start = next(i for i, line in enumerate(lines) if line.startswith(".SH") and i > 0 and
                 lines[i + 1].startswith(".SY"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH"))
    named, command = {}, ""
    for line in lines[start + 1:end]:
        if line.startswith(".SY"):
            command = ""
        elif line.startswith(".B ") and line[3:] in commands and not command:
            command = line[3:]
        elif line == ".YS":
            command = ""
        named.setdefault(command, set()).update(re.findall(r"--[\w-]+", roff_words(line)))
    for name in commands:
        check.equal(sorted(named.get(name, ())), sorted(o.name for o in options if o.own_of(name)),
                    f"{where}: the options of {name} in the synopsis")
    check.equal(sorted(named.get("", ())), sorted(o.name for o in options if o.commands in ("*", "")),
                f"{where}: the options of every command in the synopsis")


def check_completion(check, options, commands, completion):
    folder = tempfile.mkdtemp()
    os.mkdir(os.path.join(folder, "afolder"))
    open(os.path.join(folder, "afile"), "w").close()
    asked = []

    def line(words):
        asked.append(words)

    offered = {"file": "afile|afolder", "folder": "afolder", "text": ""}
    line("tarvelin-cli --")
    for command in commands:
        line(f"tarvelin-cli {command} --")
        line(f"tarvelin-cli {command} ")
        for option in options:
            if option.commands != "*" and not option.own_of(command):
                continue
            value = "" if option.kind == "flag" else " v"
            for form in (option.name, "-" + option.letter):
                line(f"tarvelin-cli {command} {form} ")
                line(f"tarvelin-cli {command} {form}{value} --")
    script = f"""
source {completion!r} || exit 1
cd {folder!r} || exit 1
while IFS= read -r line; do
    read -r -a COMP_WORDS <<<"$line"
    [[ "$line" == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
    COMPREPLY=()
    _tarvelin_cli
    printf '%s\\n' "${{COMPREPLY[@]}}" | sort | paste -sd '|'
done
"""
    result = subprocess.run(["bash", "-c", script], input="\n".join(asked) + "\n", capture_output=True,
                            text=True, timeout=60)
    replies = dict(zip(asked, result.stdout.splitlines()))
    if result.returncode != 0 or len(replies) != len(asked):
        print(f"FAIL: the completion {completion} answered {len(replies)} of {len(asked)}: {result.stderr}")
        check.failures += 1
        return

    def names(reply):
        return sorted(word for word in reply.split("|") if word)

    check.equal(names(replies["tarvelin-cli --"]), sorted(o.name for o in options if o.commands in ("*", "")),
                "the completion's options before a command")
    for command in commands:
        takes = [o for o in options if o.commands == "*" or o.own_of(command)]
        check.equal(names(replies[f"tarvelin-cli {command} --"]), sorted(o.name for o in takes),
                    f"the completion's options of {command}")
        for option in takes:
            value = "" if option.kind == "flag" else " v"
            after = replies[f"tarvelin-cli {command} {option.name}{value} --"]
            if option.name in names(after):
                print(f"FAIL: the completion offers {option.name} again after {command} {option.name}")
                check.failures += 1
            wanted = replies[f"tarvelin-cli {command} "] if option.kind == "flag" else offered[option.kind]
            for form in (option.name, "-" + option.letter):
                check.equal(replies[f"tarvelin-cli {command} {form} "], wanted,
                            f"the completion after {command} {form}")
            check.equal(replies[f"tarvelin-cli {command} -{option.letter}{value} --"], after,
                        f"the completion after {command} -{option.letter}, against {option.name}")


def main():
    source_dir, program, completion = (os.path.abspath(path) for path in sys.argv[1:4])
    options = read_table(source_dir)
    check = Check()
    help_text = run_help(program, "C.UTF-8", "")
    commands = [m.group(1) for m in re.finditer(r"^  ([a-z]+) ", help_text, re.M)]
    if not commands:
        sys.exit("FAIL: no commands in tarvelin-cli --help")
    catalogue = {entry.msgid: entry.translations()[0] for entry in read_po(os.path.join(source_dir, "po", "ru.po"))
                 if entry.msgid and "fuzzy" not in entry.flags and all(entry.translations())}
    for locale, translate in (("C.UTF-8", lambda text: text),
                              ("ru_RU.UTF-8", lambda text: catalogue.get(text, text))):
        check_help(check, options, program, commands, locale, translate)
    check_manual(check, options, commands, source_dir, "packaging/tarvelin-cli.1", lambda text: text)
    check_manual(check, options, commands, source_dir, "packaging/ru/tarvelin-cli.1",
                 lambda text: catalogue.get(text, text))
    check_completion(check, options, commands, completion)
    if check.failures:
        print(f"options table: {check.failures} failed")
        sys.exit(1)
    print(f"options table: {len(options)} options, {len(commands)} commands, all in agreement")


if __name__ == "__main__":
    main()
