"""The case's working folder: lays out what the row's `given` asks for (files, links, FIFOs, small
filesystems), remembers the bytes it put there, and afterwards checks every file against the row's `files`
with the reference formats, so that nothing the row does not name may change or appear.
"""

import hashlib
import os
import shutil
import stat
import subprocess

from lib.formats import archive_members, archive_of, password_opens, password_record, transform
from lib.program import WAIT_LIMIT, CaseFailed, HeldReader


class SkipCase(Exception):
    """The case cannot run here (it needs root, say); counted as skipped."""


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Folder:
    """The case's working folder and what was put there."""

    def __init__(self, path, defaults):
        self.path = path
        self.defaults = defaults  # the installation's password record
        self.contents = {}  # name: bytes given
        self.readers = {}  # FIFO name: HeldReader
        self.mounts = []

    def file(self, name):
        return os.path.join(self.path, name)

    def put(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)
        self.contents[name] = data

    def reread(self, name):
        self.contents[name] = read_bytes(self.file(name))

    def put_password_record(self):
        shutil.copyfile(self.defaults, self.file("md5"))

    def give(self, item):
        """Carries out one item of `given` (a table.Given, its parts already read)."""
        getattr(self, "_" + item.verb)(*item.args)

    def _data(self, name, count):
        seed = hashlib.sha256(name.encode()).digest()
        self.put(name, hashlib.shake_256(seed).digest(count) if count else b"")

    def _text(self, name, text):
        self.put(name, text)

    def _repeat(self, name, count, text):
        self.put(name, text * count)

    def _masked(self, name, plain):
        # The text under every one of the 256 byte masks, one copy after the other.
        self.put(name, b"".join(bytes(b ^ m for b in plain) for m in range(256)))

    def _record(self, name, password, tail):
        self.put(name, password_record(password, tail))

    def _grow(self, name, size):
        os.truncate(self.file(name), size)
        self.reread(name)

    def _encrypted(self, name, source, key):
        self.put(name, transform(self.contents[source], key))

    def _archive(self, name, key, members):
        self.put(name, archive_of([self.contents[m] for m in members], key))

    def _link(self, name, target):
        os.symlink(target, self.file(name))

    def _hardlink(self, name, target):
        os.link(self.file(target), self.file(name))
        if target in self.contents:
            self.contents[name] = self.contents[target]

    def _dir(self, name):
        os.mkdir(self.file(name))

    def _fifo(self, name):
        os.mkfifo(self.file(name))

    def _mode(self, name, mode):
        os.chmod(self.file(name), mode)

    def _pipe(self, name, hold):
        self.readers[name] = HeldReader(self.file(name), hold)

    def _tmpfs(self, name, size):
        # A small filesystem at this name; "." puts the case's whole folder (password record and all) on it.
        if os.geteuid() != 0:
            raise SkipCase("mounting a tmpfs needs root")
        place = os.path.normpath(self.file(name))
        if name != ".":
            os.mkdir(place)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tarvelin-small", place], check=True)
        self.mounts.append(place)
        if name == ".":
            self.put_password_record()

    def _remove(self, name):
        os.unlink(self.file(name))
        self.contents.pop(name, None)

    def _fill(self, name):
        # Fills the filesystem of this name's folder to the last byte.
        fd = os.open(self.file(name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        self.reread(name)

    def snapshot(self):
        seen = {}
        for top, dirs, files in os.walk(self.path):
            for name in dirs + files:
                full = os.path.join(top, name)
                info = os.lstat(full)
                relative = os.path.relpath(full, self.path)
                if stat.S_ISREG(info.st_mode):
                    seen[relative] = ("file", hashlib.sha256(read_bytes(full)).hexdigest(), info.st_mode)
                elif stat.S_ISLNK(info.st_mode):
                    seen[relative] = ("link", os.readlink(full), 0)
                else:
                    seen[relative] = (stat.S_IFMT(info.st_mode), "", info.st_mode)
        return seen

    def release(self):
        for reader in self.readers.values():
            reader.released.set()
        for mount in self.mounts:
            subprocess.run(["umount", "-l", mount], check=False)


def keys(key, program):
    """The keys a table key stands for: a field's text read from the screen now, every key of L characters
    that changes something, or the key's text itself."""
    if key.kind == "field":
        return [program.text(key.value).encode()]
    if key.kind == "any":
        length = key.value
        return [bytes(ord("1") if bits >> i & 1 else ord("0") for i in range(length))
                for bits in range(1, 1 << (length - 1))]
    return [key.value]


def expected_bytes(expected, folder, program):
    """The list of acceptable contents for a table.Expected."""
    if expected.text is not None:
        options = [expected.text]
    elif expected.member is not None:
        # ARCHIVE#N^KEY: member N of the archive as given, read by the format's rules.
        given = folder.contents[expected.source]
        options = [archive_members(given, k)[expected.member - 1] for k in keys(expected.key, program)]
    elif expected.key is not None:
        options = [transform(folder.contents[expected.source], k) for k in keys(expected.key, program)]
    else:
        options = [folder.contents[expected.source]]
    return [o[: expected.cut] if expected.cut is not None else o for o in options]


def check_files(checks, folder, program, before):
    """Checks each table.FileCheck, and that every file not named is as it was and none appeared."""
    problems = []
    mentioned = set()
    for check in checks:
        name, op, value = check.name, check.op, check.value
        mentioned.add(name)
        path = folder.file(name)
        if name in folder.readers:
            reader = folder.readers[name]
            if not reader.ended.wait(WAIT_LIMIT):
                problems.append(f"{name}: the program never closed it")
                continue
            actual = bytes(reader.got)
        elif not (op == "=" and value is None):
            if not os.path.isfile(path):
                problems.append(f"{name}: missing")
                continue
            actual = read_bytes(path)
        if op == "=" and value is None:
            if os.path.lexists(path):
                problems.append(f"{name}: exists")
        elif op == "=":
            if not any(actual == o for o in expected_bytes(value, folder, program)):
                problems.append(f"{name}: {len(actual)} bytes, not those of {check.written}")
        elif op == "<":
            options = expected_bytes(value, folder, program)
            if not any(len(actual) < len(o) and o.startswith(actual) for o in options):
                problems.append(f"{name}: {len(actual)} bytes, not a shorter start of {check.written}")
        elif op == "~":
            key, members = value
            wanted = [folder.contents[n] for n in members]
            if not any(archive_members(actual, k) == wanted for k in keys(key, program)):
                problems.append(f"{name}: does not read back as {','.join(members)}")
        else:
            opens = password_opens(actual, value)
            if opens != (op == "?"):
                problems.append(f"{name}: password \"{value}\" {'refused' if op == '?' else 'opens'}")
    after = folder.snapshot()
    for name, was in before.items():
        if name not in mentioned and after.get(name) != was:
            problems.append(f"{name}: changed" if name in after else f"{name}: gone")
    for name in after:
        if name not in before and name not in mentioned and name.split(os.sep)[0] not in mentioned:
            problems.append(f"{name}: left behind")
    if problems:
        raise CaseFailed("files: " + "; ".join(problems))
