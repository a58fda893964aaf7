"""Checks the table reader without a display: a good table reads into its runs, every kind of bad word is
refused with its row named when the table is read, the committed cases.txt reads, and the runner stops with
an error (not a failed case) on a table that does not read.

    python3 -m unittest discover -s tests/hostile -p '*_test.py'
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
from table import TableError, read_table, read_table_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

GOOD = """\
# a comment
set ready  Label2 Edit1
set more   ready Button3

case   one file, two ways
vary   B,W = a,1 | b,2
given  data:a:3K text:b:x\\ y pipe:out:0
do     open:encrypt-file unlock Edit2=$B Edit4=out
       Edit3=6 Button3 stop:out
expect Edit6=Прервано
shown  more BitBtn1
files  out=a^?6[:1M] b=text:x\\ y md5?$PASSWORD

case   plain
run-as file-size-limit=1536K slow-fsync
env    LANG=C
do     open:change-password kill
report md5
"""


def with_row(field, text):
    """GOOD with one field of the second case replaced (or added), and the line that field ends up on."""
    lines = GOOD.splitlines()
    start = lines.index("case   plain")
    for number in range(start, len(lines)):
        if lines[number].startswith(field + " "):
            lines[number] = f"{field:<6} {text}"
            return "\n".join(lines) + "\n", number + 1
    lines.insert(start + 1, f"{field:<6} {text}")
    return "\n".join(lines) + "\n", start + 2


class GoodTable(unittest.TestCase):
    def test_reads_runs_and_sets(self):
        table = read_table(GOOD)
        self.assertEqual([c.title for c in table.cases], ["one file, two ways", "plain"])
        self.assertEqual([r.title for r in table.runs], ["one file, two ways [a,1]", "one file, two ways [b,2]",
                                                         "plain"])
        self.assertEqual(table.runs[1].fields["do"],
                         "open:encrypt-file unlock Edit2=b Edit4=out Edit3=6 Button3 stop:out")

    def test_the_committed_table_reads(self):
        table = read_table_file(os.path.join(HERE, "cases.txt"))
        self.assertGreater(len(table.runs), len(table.cases))


class BadTable(unittest.TestCase):
    def refused(self, text, *words):
        with self.assertRaises(TableError) as caught:
            read_table(text, "t.txt")
        for word in words:
            self.assertIn(word, str(caught.exception))
        return str(caught.exception)

    def refused_in_row(self, field, text, word):
        table, line = with_row(field, text)
        self.refused(table, f"t.txt:{line}:", word)

    def test_unknown_step(self):
        self.refused_in_row("do", "open:change-password opne:encrypt-file", "opne:encrypt-file")

    def test_a_click_on_no_control(self):
        self.refused_in_row("do", "open:change-password unlok", "unlok")

    def test_unknown_screen(self):
        self.refused_in_row("do", "open:encrypt-files", "encrypt-files")

    def test_unknown_given(self):
        self.refused_in_row("given", "date:a:10", "date:a:10")

    def test_given_with_too_few_parts(self):
        self.refused_in_row("given", "encrypted:c:a", "encrypted:c:a")

    def test_bad_size(self):
        self.refused_in_row("given", "data:a:3Q", "3Q")

    def test_unknown_run_as(self):
        self.refused_in_row("run-as", "slow-fsnc", "slow-fsnc")

    def test_bad_file_check(self):
        self.refused_in_row("files", "out%a", "out%a")

    def test_file_check_of_a_file_never_given(self):
        self.refused_in_row("files", "out=nothing^0", "nothing")

    def test_stop_without_its_pipe(self):
        self.refused_in_row("do", "open:encrypt-file Button3 stop:out", "stop:out")

    def test_unknown_set_or_control(self):
        self.refused_in_row("shown", "redy", "redy")

    def test_expect_without_text(self):
        self.refused_in_row("expect", "Edit6", "Edit6")

    def test_unknown_variable(self):
        self.refused_in_row("do", "open:encrypt-file Edit2=$B", "$B")

    def test_unknown_field(self):
        self.refused(GOOD + "expct Edit6=x\n", "t.txt:19:", "expct")

    def test_a_second_field(self):
        self.refused(GOOD + "do     back\n", "t.txt:19:", "a second do")

    def test_a_bad_word_that_only_one_value_of_vary_makes(self):
        text = GOOD + "case   screens\nvary   S = encrypt-file | encrypt-flie\ndo     open:$S\n"
        self.refused(text, "t.txt:21:", "screens [encrypt-flie]", "encrypt-flie")

    def test_vary_values_with_the_wrong_count(self):
        self.refused(GOOD + "case   x\nvary   A,B = 1 | 2,3\ndo     back\n", "t.txt:20:", "'1'")

    def test_every_bad_row_is_named(self):
        text = GOOD.replace("unlock", "unlok").replace("slow-fsync", "slow")
        self.refused(text, "t.txt:8:", "unlok", "t.txt:15:", "slow")


class RunnerOnABadTable(unittest.TestCase):
    """The runner itself refuses a table that does not read: exit status 2, before any case."""

    def runner(self, *arguments):
        environment = dict(os.environ)
        environment.pop("DISPLAY", None)
        return subprocess.run([sys.executable, os.path.join(HERE, "run.py"), *arguments], env=environment,
                              capture_output=True, text=True, timeout=60)

    def test_check_table(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as bad:
            bad.write(with_row("do", "open:change-password opne:x")[0])
            bad.flush()
            done = self.runner("--check-table", bad.name)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("opne:x", done.stderr)
        self.assertEqual(self.runner("--check-table").returncode, 0)

    def test_run(self):
        with tempfile.TemporaryDirectory() as source:
            os.makedirs(os.path.join(source, "tests", "hostile"))
            with open(os.path.join(source, "tests", "hostile", "cases.txt"), "w", encoding="utf-8") as bad:
                bad.write(with_row("given", "date:a:10")[0])
            done = self.runner("/bin/false", source)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("date:a:10", done.stderr)
        self.assertIn("no case ran", done.stderr)
        self.assertNotIn("passed", done.stdout)


if __name__ == "__main__":
    unittest.main()
