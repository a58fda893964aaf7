"""A sweep that passes every program proves nothing. This runs the sweep's encrypt operation against two
stand-ins for tarvelin-cli written here: one that fails on a failed write, which must pass, and one that
ignores it and still prints its key, which the sweep must catch on every write it fails (EIO, ENOSPC) as a
success after a failed call, with a result short of the whole.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = """#!/usr/bin/python3
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, {tests!r})
from lib.formats import transform
key = b"100110"
source = os.open(sys.argv[2], os.O_RDONLY)
data = b""
while True:  # os.read retries an interrupted read itself
    chunk = os.read(source, 1 << 20)
    if not chunk:
        break
    data += chunk
out = os.open(sys.argv[3], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
result = transform(data, key)
for at in range(0, len(result), 1 << 20):
    try:
        os.write(out, result[at:at + (1 << 20)])
    except OSError:
        if not {ignores}:
            sys.exit(1)
os.fsync(out)
os.close(out)
os.close(source)
print(key.decode())
"""


@unittest.skipIf(shutil.which("strace") is None, "no strace")
class SweepCatchesAFault(unittest.TestCase):
    def sweep(self, ignores):
        with tempfile.TemporaryDirectory() as folder:
            cli = os.path.join(folder, "tarvelin-cli")
            with open(cli, "w") as f:
                f.write(STAND_IN.format(tests=os.path.join(HERE, ".."), ignores=ignores))
            os.chmod(cli, 0o755)
            with open(os.path.join(folder, "md5"), "w") as f:
                f.write("81dc9bdb52d04dc20036dbd8313ed055abc\n")
            env = {k: v for k, v in os.environ.items() if k != "TARVELIN_OWN_MOUNTS"}
            return subprocess.run([sys.executable, "-B", os.path.join(HERE, "sweep.py"), os.path.join(folder, "tarvelin"),
                                   cli, os.path.join(HERE, "..", ".."), "--only", "encrypt a file", "--no-screens"],
                                  capture_output=True, text=True, timeout=100, env=env)

    def test_a_program_that_fails_on_a_failed_write_passes(self):
        done = self.sweep(ignores=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("no violation", done.stdout)

    def test_a_program_that_ignores_a_failed_write_is_caught_at_every_write(self):
        done = self.sweep(ignores=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        caught = [line for line in done.stdout.splitlines() if " write " in line and " EINTR " not in line]
        self.assertTrue(caught)
        for line in caught:
            self.assertIn("VIOLATION: success after a failed call the result depends on", line)
            self.assertIn("not the full result", line)


if __name__ == "__main__":
    unittest.main()
