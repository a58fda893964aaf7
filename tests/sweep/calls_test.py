"""The sweep finds one call again only if it reads strace's log right and counts as strace does. These
checks pin both down: a log with threads interleaved, unfinished and resumed calls, descriptor paths and
data that looks like syntax; the plans for calls of the first thread, of a read-ahead thread, and of one
that only a window reaches; and, on this machine's strace, that `when=N` counts per thread and only the
calls -P lets through, which is what the plans are built on.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import calls

LOG = textwrap.dedent("""\
    100 execve("/b/tarvelin-cli", ["tarvelin-cli", "encrypt"], 0x7ffd /* 3 vars */) = 0
    100 newfstatat(AT_FDCWD</d>, "a", {st_mode=S_IFREG|0644, st_size=5, ...}, 0) = 0
    100 openat(AT_FDCWD</d>, "a", O_RDONLY|O_NONBLOCK|O_CLOEXEC) = 3</d/a>
    100 openat(AT_FDCWD</d>, "out", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4</d/out>
    100 read(3</d/a>, "x) = 1 \\"<e>\\"", 1048576) = 1048576
    100 write(4</d/out>, "a, \\"b\\"", 1048576) = 1048576
    101 read(3</d/a>,  <unfinished ...>
    100 write(4</d/out>, "y"..., 1048576 <unfinished ...>
    101 <... read resumed>"z"..., 1048576) = 524288
    100 <... write resumed>)              = -1 EIO (Input/output error) (INJECTED)
    100 --- SIGSTOP {si_signo=SIGSTOP, si_code=SI_KERNEL} ---
    101 read(3</d/a>, "", 524288)         = 0
    100 fsync(4</d/out>)                  = 0
    100 close(3</d/a>)                    = 0
    100 +++ exited with 1 +++
    """)


class ReadingTheLog(unittest.TestCase):
    def test_calls_in_the_order_they_entered(self):
        got = calls.parse_log(LOG)
        self.assertEqual([(c.tid, c.name) for c in got],
                         [(100, "execve"), (100, "newfstatat"), (100, "openat"), (100, "openat"), (100, "read"),
                          (100, "write"), (101, "read"), (100, "write"), (101, "read"), (100, "fsync"),
                          (100, "close")])
        self.assertEqual([c.seq for c in got], list(range(len(got))))

    def test_results_and_the_injected_failure(self):
        got = calls.parse_log(LOG)
        interrupted = got[7]
        self.assertEqual((interrupted.ret, interrupted.error, interrupted.injected), ("-1", "EIO", True))
        self.assertEqual((got[6].ret, got[6].error, got[6].injected), ("524288", None, False))
        self.assertEqual([c.seq for c in got if c.injected], [7])

    def test_files_by_name_and_by_descriptor_not_by_data(self):
        got = calls.parse_log(LOG)
        self.assertEqual(calls.paths(got[2]), [("name", "a")])  # AT_FDCWD</d> is not the file
        self.assertEqual(calls.paths(got[4]), [("fd", "/d/a")])  # the buffer's "<e>" and ") = " are data
        self.assertEqual(calls.paths(got[5]), [("fd", "/d/out")])
        names = calls.names_for("a", "/d")
        self.assertEqual(names, ["a", "/d/a"])
        self.assertEqual([c.seq for c in calls.view(got, names)], [1, 2, 4, 6, 8, 10])

    def test_the_start_up_ends_at_the_first_call_on_the_operations_file(self):
        # fontconfig asks for the working folder while the program starts; the folder is traced for the
        # password change, whose own calls on it come after the gate's read of md5.
        got = calls.parse_log(textwrap.dedent("""\
            100 getcwd("/d", 4096) = 3
            100 newfstatat(AT_FDCWD</d>, "/d", {st_mode=S_IFDIR|0755, ...}, 0) = 0
            100 openat(AT_FDCWD</d>, "md5", O_RDONLY|O_CLOEXEC) = 5</d/md5>
            100 read(5</d/md5>, "0123", 4096) = 4
            100 openat(AT_FDCWD</d>, ".", O_RDONLY|O_DIRECTORY) = 6</d>
            100 getcwd("/d", 4096) = 3
            """))
        start_up, operation = calls.from_first_touch(got, calls.names_for("md5", "/d"))
        self.assertEqual([(c.seq, c.name) for c in start_up], [(0, "getcwd"), (1, "newfstatat")])
        self.assertEqual([c.seq for c in operation], [2, 3, 4, 5])
        self.assertIsNone(calls.from_first_touch(got[:2], calls.names_for("md5", "/d")))

    def test_a_log_of_one_thread_has_no_thread_numbers(self):
        got = calls.parse_log('read(3</d/a>, "", 5) = 0\nclose(3</d/a>) = 0\n', main_tid=7)
        self.assertEqual([(c.tid, c.name) for c in got], [(7, "read"), (7, "close")])


def call(seq, tid, name, path):
    arg = f'3<{path}>' if path.startswith("/") else f'"{path}"'
    return calls.Call(seq, tid, name, [arg], "0", None, False)


# The shape of a pass: the first thread reads the first chunk and writes it, the read-ahead thread reads the
# rest while the first thread writes, then the first thread reads the file once more (an archive's marker).
PASS = [call(0, 1, "openat", "a"), call(1, 1, "read", "/d/a"), call(2, 1, "write", "/d/o"),
        call(3, 2, "read", "/d/a"), call(4, 2, "read", "/d/a"), call(5, 1, "write", "/d/o"),
        call(6, 1, "write", "/d/o"), call(7, 1, "read", "/d/a"), call(8, 1, "fsync", "/d/o")]
A_NAMES, O_NAMES = ["a", "/d/a"], ["o", "/d/o"]


class Planning(unittest.TestCase):
    def test_a_call_of_the_first_thread_is_counted_in_that_thread_alone(self):
        target = calls.plan(PASS, 1, PASS[7], [A_NAMES], ends_run=False)
        self.assertEqual((target.follow, target.syscall, target.when, target.role), (False, "read", 2, "main"))

    def test_a_number_shared_with_an_earlier_call_of_another_thread_is_refused(self):
        reason = calls.plan(PASS, 1, PASS[3], [A_NAMES], ends_run=True)
        self.assertIn("shares its number with main's earlier read #1", reason)

    def test_a_number_shared_only_with_a_later_call_is_reached_by_a_fault_that_ends_the_run(self):
        target = calls.plan(PASS, 1, PASS[4], [A_NAMES], ends_run=True)
        self.assertEqual((target.follow, target.when, target.role), (True, 2, "read@a:1"))
        # An interruption is retried, and the first thread's read #2 would be failed too.
        self.assertIsInstance(calls.plan(PASS, 1, PASS[4], [A_NAMES], ends_run=False), str)

    def test_a_later_clash_while_the_thread_still_reads_is_refused_even_for_a_fault_that_ends_the_run(self):
        # Two threads sharing out a scan read side by side: the first thread's read #2 may come before the
        # second thread has seen its fault.
        side_by_side = [call(0, 1, "pread64", "/d/a"), call(1, 2, "pread64", "/d/a"), call(2, 2, "pread64", "/d/a"),
                        call(3, 1, "pread64", "/d/a"), call(4, 2, "pread64", "/d/a")]
        reason = calls.plan(side_by_side, 1, side_by_side[2], [A_NAMES], ends_run=True)
        self.assertIn("shares its number with main's later pread64 #2", reason)

    def test_a_window_opens_after_the_first_write_and_closes_before_the_file_is_read_again(self):
        moved = ("a", "a.swept")
        target = calls.plan_window(PASS, 1, PASS[3], A_NAMES, moved, ["/d/a.swept"], [O_NAMES], ends_run=False)
        self.assertEqual(target.hook, ("write", [1, 3]))  # stopped at write #1, renamed back at write #3
        self.assertEqual((target.when, target.role, target.moved), (1, "read@a:1", moved))
        words = calls.strace_command(target, "EINTR", "log")
        self.assertIn("inject=write:signal=SIGSTOP:when=1..3+2", words)
        self.assertIn("inject=read:error=EINTR:when=1", words)
        self.assertEqual(words.count("-f"), 1)

    def test_no_window_without_a_call_between_the_first_read_and_the_thread(self):
        scan = [c for c in PASS if c.seq != 2]
        reason = calls.plan_window(scan, 1, PASS[3], A_NAMES, ("a", "b"), ["/d/b"], [O_NAMES], ends_run=False)
        self.assertIsInstance(reason, str)

    def test_the_log_must_show_the_planned_call_failed_and_no_other(self):
        target = calls.Target(True, A_NAMES, "read", 2, "read@a:1", 2)
        failed = [c._replace(injected=True, error="EIO", ret="-1") if c.seq == 4 else c for c in PASS]
        self.assertIsNone(calls.check_injection(failed, 1, target, "EIO"))
        self.assertIn("not EINTR", calls.check_injection(failed, 1, target, "EINTR"))
        twice = [c._replace(injected=True, error="EIO", ret="-1") if c.seq in (4, 7) else c for c in PASS]
        self.assertIn("2 calls were failed", calls.check_injection(twice, 1, target, "EIO"))
        self.assertIn("planned read #2 of read@a:1", calls.check_injection(
            [c._replace(injected=True, error="EIO", ret="-1") if c.seq == 7 else c for c in PASS], 1, target, "EIO"))

    def test_a_run_that_goes_on_past_its_fault_to_a_later_clash_is_the_programs_fault(self):
        # The plan shares read #2 with the first thread's later read, never reached when the run ends at
        # the failed read; a program that ignores it reaches it and fails there too.
        target = calls.plan(PASS, 1, PASS[4], [A_NAMES], ends_run=True)
        failed = [c._replace(injected=True, error="EIO", ret="-1") if c.seq in (4, 7) else c for c in PASS]
        self.assertIn("2 calls were failed", calls.check_injection(failed, 1, target, "EIO"))
        self.assertIn("went on after the failed read #2 of read@a:1: it reached read #2 of main",
                      calls.went_on(failed, 1, target, "EIO"))
        self.assertIsNone(calls.went_on(failed, 1, target, "EINTR"))  # an interruption is no end
        # The planned call failed after another: the failure landed elsewhere first, the sweep's own error.
        earlier = [c._replace(injected=True, error="EIO", ret="-1") if c.seq in (1, 4) else c for c in PASS]
        self.assertIsNone(calls.went_on(earlier, 1, target, "EIO"))


# An extraction's window on the second member's read-ahead, as strace logs it with the archive renamed:
# main (100) reads the marker and the member's first chunk, the read-ahead (103) reads the rest. The
# archive's end-finding thread (101) reads ahead with pread64 from the start; whether its last reads come
# before the window closes, and so show in the log, is the scheduler's choice.
WINDOW = textwrap.dedent("""\
    100 execve("/b/tarvelin-cli", ["tarvelin-cli", "unpack"], 0x7ffd /* 3 vars */) = 0
    100 write(6</run/o2>, "x"..., 1048576) = 1048576
    103 read(5</run/ar.swept>, "y"..., 1048576) = -1 EIO (Input/output error) (INJECTED)
    100 write(6</run/o2>, "x"..., 1048576) = 1048576
    """)
LATE_FINDER = "101 pread64(5</run/ar.swept>, \"\", 210705, 5294319) = 0\n"


class NamingThreads(unittest.TestCase):
    def test_a_thread_is_named_by_what_it_does_not_by_when_it_first_ran(self):
        lines = WINDOW.splitlines(keepends=True)
        on_time, late = calls.parse_log(WINDOW), calls.parse_log("".join(lines[:2] + [LATE_FINDER] + lines[2:]))
        for log in (on_time, late):
            self.assertEqual(calls.thread_roles(log, 100, "/run")[103], "read@ar:1")
        self.assertEqual(calls.thread_roles(late, 100, "/run")[101], "pread64@ar:1")
        target = calls.Target(True, ["/run/ar.swept"], "read", 1, "read@ar:1", 1)
        for log in (on_time, late):
            self.assertIsNone(calls.check_injection(log, 100, target, "EIO", "/run"))

    def test_threads_that_start_alike_are_numbered_in_the_order_they_start(self):
        log = [call(0, 1, "read", "/run/ar"), call(1, 2, "read", "/run/ar"), call(2, 3, "pread64", "/run/ar"),
               call(3, 4, "read", "/run/ar"), call(4, 5, "read", "/run/b")]
        self.assertEqual(calls.thread_roles(log, 1, "/run"),
                         {1: "main", 2: "read@ar:1", 3: "pread64@ar:1", 4: "read@ar:2", 5: "read@b:1"})

    def test_a_file_is_named_alike_in_every_run_folder(self):
        self.assertEqual(calls.file_label(call(0, 1, "fsync", "/run/x/ar"), "/run/x"), "ar")
        self.assertEqual(calls.file_label(call(0, 1, "fsync", "/rec/ar.swept"), "/rec"), "ar")
        self.assertEqual(calls.file_label(call(0, 1, "fsync", "/rec"), "/rec"), ".")
        self.assertEqual(calls.file_label(call(0, 1, "openat", "md5"), "/rec"), "md5")
        self.assertEqual(calls.file_label(call(0, 1, "fsync", "/d/a")), "a")


THREADS = textwrap.dedent("""\
    import os, sys, threading
    def two_reads():
        fd = os.open(sys.argv[1], os.O_RDONLY)
        for _ in range(2):
            try:
                os.read(fd, 1)
                print("read")
            except OSError as e:
                print(e.strerror)
    os.read(os.open(sys.argv[2], os.O_RDONLY), 1)  # another file: -P leaves it out
    two_reads()
    thread = threading.Thread(target=two_reads)
    thread.start()
    thread.join()
    """)


@unittest.skipIf(shutil.which("strace") is None, "no strace")
class StraceCounting(unittest.TestCase):
    def test_when_counts_per_thread_and_only_calls_that_pass_the_path_filter(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("f", "g"):
                with open(os.path.join(folder, name), "w") as f:
                    f.write("xy")
            done = subprocess.run(["strace", "-f", "-qqq", "-o", os.devnull, "-P", "f", "-e",
                                   "inject=read:error=EIO:when=2", sys.executable, "-c", THREADS, "f", "g"],
                                  cwd=folder, capture_output=True, text=True, timeout=60)
        # Each thread's second read of f fails; the read of g before them is not counted.
        self.assertEqual(done.stdout.split("\n"), ["read", "Input/output error"] * 2 + [""], done.stderr)


if __name__ == "__main__":
    unittest.main()
