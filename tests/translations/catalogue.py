#!/usr/bin/python3
"""The catalogues of po/ against the sources.

Usage: catalogue.py SOURCE_DIR

A text the sources mark for translation but a catalogue lacks, or holds only as a fuzzy guess, comes out
in English under that catalogue's locale; a translation whose printf directives differ from its source's
prints garbage or reads past its arguments; a source file that marks texts but is missing from
POTFILES.in loses all of them. And the program's windows speak as their layouts say whatever the locale:
were a text of the program (src/app, src/screens or the core beneath both) to go through gettext, the
windows would show it in English, since the program binds no catalogue. This checks each of these, and
that po/tarvelin.pot is the template the sources give today.
"""
import os
import re
import subprocess
import sys
import tempfile

# A printf directive as C and the shell's printf read it (%% included: it must stay too).
DIRECTIVE = re.compile(r"%(?:\d+\$)?[-#0 +']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|q|j|z|t)?[diouxXeEfFgGaAcspn%]")
# A text marked for the template in C++: _(...), N_(...), ngettext(...).
MARKED = re.compile(r"(?<![\w.>:])(?:N?_|ngettext)\s*\(")
# Any use of gettext at all: a marked text, a gettext function, a domain bound or chosen.
GETTEXT_CALL = re.compile(r"(?<![\w.>:])(?:N?_|d?c?n?gettext|(?:bind)?textdomain)\s*\(")
GETTEXT_HEADER = re.compile(r'^\s*#\s*include\s*[<"](?:libintl\.h|glib/gi18n(?:-lib)?\.h|glibmm/i18n\.h)[>"]', re.M)


def entries(po_text):
    """Each entry of a PO file as a dict: "flags" (a set), and "msgid", "msgid_plural", "msgstr",
    "msgstr[N]" (the texts); obsolete entries (#~) are left out."""
    found, entry, key = [], None, None
    for line in po_text.splitlines():
        if not line.strip():
            entry, key = None, None
            continue
        if line.startswith("#~"):
            continue
        if entry is None:
            entry = {"flags": set()}
            found.append(entry)
        if line.startswith("#,"):
            entry["flags"] |= {flag.strip() for flag in line[2:].split(",")}
        elif line.startswith("#"):
            continue
        elif line.startswith('"'):
            entry[key] += decode(line)
        else:
            key, _, text = line.partition(" ")
            entry[key] = decode(text)
    return [entry for entry in found if "msgid" in entry]


ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def decode(quoted):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), quoted.strip()[1:-1])


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def main():
    source_dir = os.path.abspath(sys.argv[1])
    po_dir = os.path.join(source_dir, "po")
    problems = []

    listed = [line.strip() for line in read(os.path.join(po_dir, "POTFILES.in")).splitlines()
              if line.strip() and not line.startswith("#")]
    for name in listed:
        if not os.path.isfile(os.path.join(source_dir, name)):
            problems.append(f"POTFILES.in names {name}, which does not exist")

    # Every C++ file that marks texts is listed; the program and the core mark none.
    for folder, _, files in os.walk(os.path.join(source_dir, "src")):
        for file in sorted(files):
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, file)
            name = os.path.relpath(path, source_dir)
            text = read(path)
            marks = GETTEXT_CALL.search(text) or GETTEXT_HEADER.search(text)
            if not marks:
                continue
            if not name.startswith("src/cli/"):
                problems.append(f"{name} goes through gettext ({marks.group(0).strip()!r}): the program's "
                                "windows and the core beneath them take no catalogue")
            elif name.endswith(".cpp") and MARKED.search(text) and name not in listed:
                problems.append(f"{name} marks texts for translation but is not in po/POTFILES.in")

    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "fresh.pot")
        made = run(os.path.join(po_dir, "make-pot"), fresh)
        if made.returncode != 0:
            print(f"FAIL: po/make-pot: {made.stderr}")
            return 1
        template = os.path.join(po_dir, "tarvelin.pot")
        for old, new in ((template, fresh), (fresh, template)):
            compared = run("msgcmp", "--use-untranslated", "-N", old, new)
            if compared.returncode != 0:
                problems.append("po/tarvelin.pot is not the template the sources give today "
                                "(cmake --build BUILD --target update-translations):\n" + compared.stderr)
                break

        sources = {entry["msgid"] for entry in entries(read(fresh)) if entry["msgid"]}
        languages = [line.strip() for line in read(os.path.join(po_dir, "LINGUAS")).splitlines()
                     if line.strip() and not line.startswith("#")]
        for language in languages:
            po = os.path.join(po_dir, f"{language}.po")
            checked = run("msgfmt", "--check", "-o", os.devnull, po)
            if checked.returncode != 0:
                problems.append(f"msgfmt --check {language}.po:\n{checked.stderr}")
            catalogue = {entry["msgid"]: entry for entry in entries(read(po)) if entry["msgid"]}
            for text in sorted(sources):
                entry = catalogue.get(text)
                translations = [value for key, value in (entry or {}).items() if key.startswith("msgstr")]
                if entry is None or "fuzzy" in entry["flags"] or not all(translations):
                    problems.append(f"{language}.po has no translation of {text!r}")
                    continue
                wanted = [DIRECTIVE.findall(text), DIRECTIVE.findall(entry.get("msgid_plural", text))]
                for key, value in entry.items():
                    if key.startswith("msgstr") and DIRECTIVE.findall(value) not in wanted:
                        problems.append(f"{language}.po: {key} of {text!r} has the directives "
                                        f"{DIRECTIVE.findall(value)}, not {wanted[0]}")
            for text in sorted(set(catalogue) - sources):
                problems.append(f"{language}.po translates {text!r}, which no source says any more")

    for problem in problems:
        print("FAIL: " + problem.replace("\n", "\n      "))
    if not problems:
        print(f"catalogues: {len(sources)} texts of {len(listed)} files, translated in {', '.join(languages)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
