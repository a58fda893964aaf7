"""Checks, without a display or the program, how the runner counts its runs: a failed case is FAIL, a
skipped one a skip, and an exception of the runner's own an ERROR with its traceback that makes the runner
exit with 2 under a line of its own, the closing `N passed, N failed, N skipped` line kept; and that every
verb the table may give has its step in the folder.
"""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/, for lib
import run  # noqa: E402
from folder import Folder, SkipCase  # noqa: E402
from lib.program import CaseFailed  # noqa: E402
from table import GIVEN_FORMS  # noqa: E402

TABLE = """\
case   passes
do     back

case   fails
do     back

case   skips
do     back

case   breaks
do     back
"""


def fake_run_case(run_, *_):
    if run_.title == "fails":
        raise CaseFailed("Edit6 reads \"x\"")
    if run_.title == "skips":
        raise SkipCase("needs root")
    if run_.title == "breaks":
        return {}["a key the runner never set"]
    return None


class Outcomes(unittest.TestCase):
    def main(self, *titles_to_run):
        with tempfile.TemporaryDirectory() as source:
            os.makedirs(os.path.join(source, "tests", "hostile"))
            with open(os.path.join(source, "tests", "hostile", "cases.txt"), "w", encoding="utf-8") as table:
                table.write(TABLE)
            environment = {"DISPLAY": ":none", "TARVELIN_OWN_MOUNTS": "1",
                           "TARVELIN_ARTEFACTS": os.path.join(source, "artefacts")}
            printed = io.StringIO()
            with mock.patch.dict(os.environ, environment), mock.patch.object(run, "run_case", fake_run_case), \
                    contextlib.redirect_stdout(printed):
                status = run.main(["run.py", "/bin/false", source, *titles_to_run])
        return status, printed.getvalue().splitlines()

    def test_each_outcome_counted_apart(self):
        status, lines = self.main()
        self.assertEqual(status, 2)
        self.assertEqual(lines[-1], "1 passed, 1 failed, 1 skipped")
        self.assertEqual(lines[-2], "errors: 1")
        self.assertIn("FAIL  fails (cases.txt:4): Edit6 reads \"x\"", lines)
        self.assertIn("skip  skips: needs root", lines)
        error = next(i for i, line in enumerate(lines) if line.startswith("ERROR breaks (cases.txt:10): "))
        self.assertIn("Traceback", lines[error])
        self.assertTrue(any("KeyError" in line for line in lines[error:]))

    def test_a_failed_case_alone_exits_1(self):
        status, lines = self.main("fails")
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], "0 passed, 1 failed, 0 skipped")
        self.assertFalse(any(line.startswith("errors:") for line in lines))

    def test_all_well_exits_0(self):
        status, lines = self.main("passes")
        self.assertEqual((status, lines[-1]), (0, "1 passed, 0 failed, 0 skipped"))


class Vocabulary(unittest.TestCase):
    def test_every_given_verb_has_its_folder_step(self):
        for verb in GIVEN_FORMS:
            self.assertTrue(callable(getattr(Folder, "_" + verb, None)), verb)


if __name__ == "__main__":
    unittest.main()
