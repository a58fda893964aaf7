#!/usr/bin/python3
"""The catalogues of po/ against the sources.

Usage: catalogue.py SOURCE_DIR

A text the sources mark for translation but a catalogue lacks, or holds only as a fuzzy guess, comes out
in English under that catalogue's locale; a translation whose printf directives differ from its source's
prints garbage or reads past its arguments; a source file that marks texts but is missing from
POTFILES.in loses all of them; a Russian text in the command line's sources stays Russian under every
locale. And the program's windows speak as their layouts say whatever the locale:
were a text of the program (src/app, src/screens or the core beneath both) to go through gettext, the
windows would show it in English, since the program binds no catalogue. This checks each of these, and
that po/tarvelin.pot is the template the sources give today.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by tests/lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from lib.catalogue import CYRILLIC, DIRECTIVE, read_po  # noqa: E402

# A text marked for the template in C++: _(...), N_(...), ngettext(...).
MARKED = re.compile(r"(?<![\w.>:])(?:N?_|ngettext)\s*\(")
# Any use of gettext at all: a marked text, a gettext function, a domain bound or chosen.
GETTEXT_CALL = re.compile(r"(?<![\w.>:])(?:N?_|d?c?n?gettext|(?:bind)?textdomain)\s*\(")
GETTEXT_HEADER = re.compile(r'^\s*#\s*include\s*[<"](?:libintl\.h|glib/gi18n(?:-lib)?\.h|glibmm/i18n\.h)[>"]',
                            re.M)


# A string literal of C++ (the program's words), or a comment, which is passed over.
LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"|//[^\n]*|/\*.*?\*/', re.S)


def directives(text):
    return [match.group(0) for match in DIRECTIVE.finditer(text)]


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

    # Every C++ file that marks texts is listed; the program and the core mark none; the command line's
    # sources speak English, which the catalogues translate (a Russian text there would be Russian under
    # every locale).
    for folder, _, files in os.walk(os.path.join(source_dir, "src")):
        for file in sorted(files):
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, file)
            name = os.path.relpath(path, source_dir)
            text = read(path)
            if name.startswith("src/cli/"):
                for literal in LITERAL.findall(text):
                    if literal.startswith('"') and CYRILLIC.search(literal):
                        problems.append(f"{name} says {literal} in Russian: its texts are English, in _()")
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

        sources = {entry.msgid for entry in read_po(fresh) if entry.msgid}
        languages = [line.strip() for line in read(os.path.join(po_dir, "LINGUAS")).splitlines()
                     if line.strip() and not line.startswith("#")]
        for language in languages:
            po = os.path.join(po_dir, f"{language}.po")
            checked = run("msgfmt", "--check", "-o", os.devnull, po)
            if checked.returncode != 0:
                problems.append(f"msgfmt --check {language}.po:\n{checked.stderr}")
            catalogue = {entry.msgid: entry for entry in read_po(po) if entry.msgid}
            for text in sorted(sources):
                entry = catalogue.get(text)
                if entry is None or "fuzzy" in entry.flags or not all(entry.translations()):
                    problems.append(f"{language}.po has no translation of {text!r}")
                    continue
                wanted = [directives(text), directives(entry.texts.get("msgid_plural", text))]
                for translation in entry.translations():
                    if directives(translation) not in wanted:
                        problems.append(f"{language}.po: the translation of {text!r} has the directives "
                                        f"{directives(translation)}, not {wanted[0]}")
            for text in sorted(set(catalogue) - sources):
                problems.append(f"{language}.po translates {text!r}, which no source says any more")

    for problem in problems:
        print("FAIL: " + problem.replace("\n", "\n      "))
    if not problems:
        print(f"catalogues: {len(sources)} texts of {len(listed)} files, translated in {', '.join(languages)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
