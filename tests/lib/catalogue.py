"""The catalogues of po/ read plainly, and the command line's English output turned back into the Russian
that the same messages give under a Russian locale, so one table of Russian texts judges both languages.

English output is matched against the catalogue's English sources, each printf directive standing for any
text (a number for %d and its kin), and a match is written again with the Russian translation, its
arguments turned back the same way (a message inside a message), plural forms chosen by the catalogue's
own rule. Text no source matches (file names, the system's error texts, keys) stays as it is.
"""

import locale
import os
import re

# A printf directive as C and the shell's printf read it.
DIRECTIVE = re.compile(
    r"%(?:(\d+)\$)?[-#0 +']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|q|j|z|t)?([diouxXeEfFgGaAcspn%])")
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
CYRILLIC = re.compile("[\u0400-\u04ff]")


class Entry:
    def __init__(self):
        self.flags, self.texts = set(), {}

    @property
    def msgid(self):
        return self.texts.get("msgid")

    def translations(self):
        return [value for key, value in sorted(self.texts.items()) if key.startswith("msgstr")]


def read_po(path):
    """The entries of a PO file, the header (msgid "") first; obsolete ones (#~) are left out."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found, entry, key = [], None, None
    for line in lines + [""]:
        if not line.strip():
            entry, key = None, None
            continue
        if line.startswith("#~"):
            continue
        if entry is None:
            entry = Entry()
            found.append(entry)
        if line.startswith("#,"):
            entry.flags |= {flag.strip() for flag in line[2:].split(",")}
        elif line.startswith("#"):
            continue
        elif line.startswith('"'):
            entry.texts[key] += unquote(line)
        else:
            key, _, text = line.partition(" ")
            entry.texts[key] = unquote(text)
    return [entry for entry in found if entry.msgid is not None]


def unquote(quoted):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), quoted.strip()[1:-1])


def c_expression(text):
    """A C expression of n (a Plural-Forms rule) as Python: ?: nests to the right."""
    text = text.strip()
    depth, question = 0, None
    for i, char in enumerate(text):
        depth += {"(": 1, ")": -1}.get(char, 0)
        if depth == 0 and char == "?":
            question = i
            break
    if question is None:
        if text.startswith("(") and text.endswith(")") and c_expression_closes(text):
            return "(" + c_expression(text[1:-1]) + ")"
        return text.replace("&&", " and ").replace("||", " or ").replace("!", " not ").replace(" not =", "!=")
    depth, nested = 0, 0
    for i in range(question + 1, len(text)):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        if depth == 0 and text[i] == "?":
            nested += 1
        elif depth == 0 and text[i] == ":":
            if nested == 0:
                condition, yes, no = text[:question], text[question + 1:i], text[i + 1:]
                return f"(({c_expression(yes)}) if ({c_expression(condition)}) else ({c_expression(no)}))"
            nested -= 1
    raise ValueError(f"unbalanced ?: in {text!r}")


def c_expression_closes(text):
    """Whether the parenthesis that opens `text` is the one that ends it."""
    depth = 0
    for i, char in enumerate(text):
        depth += {"(": 1, ")": -1}.get(char, 0)
        if depth == 0:
            return i == len(text) - 1
    return False


def pattern_of(source):
    """The regular expression of a source text: its directives as groups, its other text literal."""
    parts, position = [], 0
    for match in DIRECTIVE.finditer(source):
        parts.append(re.escape(source[position:match.start()]))
        if match.group(2) == "%":
            parts.append("%")
        elif match.group(2) in "diou":
            parts.append(r"(-?\d+)")
        elif match.group(2) in "xX":
            parts.append(r"([0-9a-fA-F]+)")
        else:
            parts.append(r"([^\n]*?)")
        position = match.end()
    parts.append(re.escape(source[position:]))
    return re.compile("".join(parts))


def fill(translation, arguments):
    """The translation with its directives replaced by the arguments, in order or as %N$ says."""
    order = iter(range(len(arguments)))

    def argument(match):
        if match.group(2) == "%":
            return "%"
        index = int(match.group(1)) - 1 if match.group(1) else next(order)
        return arguments[index]
    return DIRECTIVE.sub(argument, translation)


class Translator:
    """English output back into Russian by the catalogue at `po_path`."""

    PREFIX = "tarvelin-cli: "

    def __init__(self, po_path):
        entries = read_po(po_path)
        header = next((entry for entry in entries if entry.msgid == ""), None)
        rule = re.search(r"plural=([^;]+);", header.texts.get("msgstr", "") if header else "")
        self.plural = eval("lambda n: int(" + c_expression(rule.group(1)) + ")") if rule else (lambda n: 0)
        # Every source form of every translated entry, the most specific (most literal text) first, so
        # that "%s: %s" is tried only after every longer message failed.
        self.templates = []
        for entry in entries:
            if not entry.msgid or not all(entry.translations()) or "fuzzy" in entry.flags:
                continue
            for form, source in enumerate([entry.msgid] + ([entry.texts["msgid_plural"]]
                                                          if "msgid_plural" in entry.texts else [])):
                literal = len(DIRECTIVE.sub("", source))
                if literal:
                    lines = len(source.splitlines(keepends=True))
                    self.templates.append((lines, literal, pattern_of(source), entry, form))
        self.templates.sort(key=lambda template: -template[1])
        self.line_counts = sorted({template[0] for template in self.templates}, reverse=True)

    def message(self, text):
        """`text` whole as one message of the catalogue in Russian, or None when none matches it."""
        lines = len(text.splitlines(keepends=True))
        for count, _, pattern, entry, form in self.templates:
            if count != lines:
                continue
            match = pattern.fullmatch(text)
            if not match:
                continue
            arguments = [self.fragment(argument) for argument in match.groups()]
            translations = entry.translations()
            if len(translations) > 1:
                numbers = [int(argument) for argument in match.groups() if re.fullmatch(r"-?\d+", argument)]
                n = numbers[0] if numbers else (1 if form == 0 else 2)
                translation = translations[min(self.plural(n), len(translations) - 1)]
                # An English singular may leave the count out ("one file"); the program passes it all
                # the same, first.
                wanted = sum(1 for match in DIRECTIVE.finditer(translation) if match.group(2) != "%")
                if wanted > len(arguments):
                    arguments = [str(n)] + arguments
            else:
                translation = translations[0]
            return fill(translation, arguments)
        return None

    def fragment(self, text):
        translated = self.message(text)
        return text if translated is None else translated

    # A row of the help's options: "  -k, --key KEY", blanks up to the column of its help, the help.
    OPTION_ROW = re.compile(r"  (-\w, --[\w-]+)(?: (\S+))?( +)(.*)\n?")

    def option_rows(self, lines, i):
        """The help's rows of options from line i on, each turned back into Russian (its value's name and
        its help, whose further lines stand in its column), laid out again in one column two blanks after
        the widest: the lines, and how many lines they replace."""
        rows, end = [], i
        while end < len(lines) and (match := self.OPTION_ROW.fullmatch(lines[end])):
            column = len(match.group(0)) - len(match.group(4)) - (1 if lines[end].endswith("\n") else 0)
            help_lines, end = [match.group(4)], end + 1
            while end < len(lines) and lines[end].startswith(" " * column) and lines[end][column:column + 1] != " ":
                help_lines.append(lines[end][column:].rstrip("\n"))
                end += 1
            value = match.group(2) and self.line(match.group(2))
            label = match.group(1) + (" " + value if value else "")
            rows.append((label, self.line("\n".join(help_lines))))
        width = max((len(label) for label, _ in rows), default=0)
        out = ["  " + label + " " * (width + 2 - len(label)) + help.replace("\n", "\n" + " " * (width + 4)) + "\n"
               for label, help in rows]
        if out and not lines[end - 1].endswith("\n"):
            out[-1] = out[-1][:-1]
        return out, end - i

    def to_russian(self, text):
        """Output of the program: from each line on, the longest run of lines that is one message (a help
        text), else the help's rows of options, else the line alone, where the program's name starts a
        message (after a prompt, too). A message printed with a line end after it matches without it."""
        lines = text.splitlines(keepends=True)
        out, i = [], 0
        while i < len(lines):
            rows, count = self.option_rows(lines, i)
            if count:
                out += rows
                i += count
                continue
            for count in self.line_counts:
                if count == 1 or i + count > len(lines):
                    continue
                chunk = "".join(lines[i:i + count])
                translated = self.message(chunk)
                if translated is None and chunk.endswith("\n"):
                    translated = self.message(chunk[:-1])
                    translated = None if translated is None else translated + "\n"
                elif translated is None:  # the output's last line, where a message's final line end is missing
                    translated = self.message(chunk + "\n")
                    translated = None if translated is None else translated.removesuffix("\n")
                if translated is not None:
                    out.append(translated)
                    i += count
                    break
            else:
                body = lines[i].rstrip("\n")
                # "tarvelin-cli: " is no part of a message: split there first, so that no message of the
                # form "%s: %s" takes the program's name for its first part.
                parts = body.split(self.PREFIX)
                out.append(self.PREFIX.join(self.line(part) for part in parts) + lines[i][len(body):])
                i += 1
        return "".join(out)

    def line(self, text):
        """One line's text as one message, with or without its line end in the catalogue."""
        translated = self.message(text)
        if translated is None and text:
            translated = self.message(text + "\n")
            translated = None if translated is None else translated.removesuffix("\n")
        return text if translated is None else translated


def system_texts(locale_name):
    """The system's error texts (strerror) in `locale_name`, each against its text in the C locale, for
    the numbers the system knows."""
    previous = locale.setlocale(locale.LC_MESSAGES)
    texts = {}
    try:
        for number in range(1, 134):
            locale.setlocale(locale.LC_MESSAGES, "C")
            plain = os.strerror(number)
            locale.setlocale(locale.LC_MESSAGES, locale_name)
            texts[os.strerror(number)] = plain
    finally:
        locale.setlocale(locale.LC_MESSAGES, previous)
    return {local: plain for local, plain in texts.items() if local != plain}
