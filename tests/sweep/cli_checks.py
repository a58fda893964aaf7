"""What the results of the command line's operations must be: sources and the password file untouched,
every destination an exact start of the full result, an archive that reads back through tarvelin-cli."""

import os
import subprocess

from environment import RUN_LIMIT, program_environment
from inputs import A, B, C, drawn_keys
from lib.formats import archive_of, transform


def key_of(written, head_of):
    """The drawn key under which `written` is an exact start of the full result, or None. `head_of(key, n)`
    gives the result's first n bytes under a key."""
    for key in drawn_keys():
        if head_of(key, min(64, len(written))) == written[:64] and head_of(key, len(written)) == written:
            return key
    return None


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def untouched(op, folder):
    """Every given file, the password file and the password as they were; nothing but the outputs new."""
    problems = []
    for name, content in op.given.items():
        if read(folder, name) != content:
            problems.append(f"source {name} changed")
    with open(op.defaults, "rb") as f:
        if read(folder, "md5") != f.read():
            problems.append("md5 changed")
    expected = set(op.given) | {"md5", "pw"} | set(op.outputs)
    extra = sorted(set(os.listdir(folder)) - expected)
    if extra:
        problems.append(f"files left behind: {extra}")
    return problems


def printed_key(result):
    text = result.stdout.decode("ascii", "replace").strip()
    return text.encode() if text and set(text) <= {"0", "1"} else None


def check_file_pass(expected_under, head_of, fixed_key):
    """encrypt (a drawn key, printed on success only) and decrypt (the key given) of A into `out`."""

    def check(op, folder, result, fault):
        problems = untouched(op, folder)
        out = read(folder, "out")
        key = printed_key(result)
        if result.status == 0:
            if fixed_key is None and key is None:
                problems.append("success without a key")
            full = expected_under(fixed_key or key or b"")
            if out != full:
                problems.append(f"out: {len(out or b'')} bytes, not the full result")
        else:
            if result.stdout:
                problems.append("a key printed for a failed run")
            if out is not None:
                if fixed_key is not None:
                    good = expected_under(fixed_key).startswith(out)
                else:
                    good = key_of(out, head_of) is not None
                if not good:
                    problems.append(f"out: {len(out)} bytes, not an exact start of the result")
        return problems

    return check


def archive_readback(op, folder, key, members, complete):
    """The archive through tarvelin-cli, fault-free: `list` shows its `complete` whole members, and `unpack`
    with the key gives them back."""
    problems = []
    base = [op.cli]
    env = program_environment()
    listed = subprocess.run(base + ["list", "ar", "--password-file", "pw", "--quiet"], cwd=folder, env=env,
                            capture_output=True, timeout=RUN_LIMIT)
    want = "".join(f"{i + 1}\t{len(m)}\n" for i, m in enumerate(members[:complete])).encode()
    if complete == 0:
        if listed.returncode == 0:
            problems.append("list finds members in an archive with none whole")
        return problems
    if listed.returncode != 0 or listed.stdout != want:
        problems.append(f"list reads {listed.stdout!r} (status {listed.returncode}), expected {want!r}")
        return problems
    if key is None:
        # Only a failed first member leaves no key (key_always catches the rest): the run said it failed.
        return problems
    outputs = [f"back{i + 1}" for i in range(complete)]
    unpacked = subprocess.run(base + ["unpack", "ar"] + outputs + ["--key", key.decode(), "--password-file", "pw",
                                                                  "--quiet"],
                              cwd=folder, env=env, capture_output=True, timeout=RUN_LIMIT)
    if unpacked.returncode != 0:
        problems.append(f"unpack of the whole members failed: {unpacked.stderr.decode(errors='replace')}")
    for i, name in enumerate(outputs):
        if read(folder, name) != members[i]:
            problems.append(f"member {i + 1} reads back wrong")
        if os.path.exists(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))
    return problems


def check_pack(members, key_always):
    """pack: the archive an exact start of the archive of `members` under the drawn key, reading back as its
    whole members; `key_always`: a member was done before any call swept, so the key must be printed."""

    def full_under(key):
        return archive_of(members, key)

    def head_of(key, size):
        return transform(members[0][:size], key) if size <= len(members[0]) else full_under(key)[:size]

    def check(op, folder, result, fault):
        problems = untouched(op, folder)
        archive = read(folder, "ar")
        key = printed_key(result)
        if result.status == 0 and key is None:
            problems.append("success without a key")
        if result.status != 0 and key is None and key_always:
            problems.append("a failed later member without the key of the members before it")
        if archive is None:
            return problems + (["no archive after success"] if result.status == 0 else [])
        used = key or key_of(archive, head_of)
        if used is None or not full_under(used).startswith(archive):
            return problems + [f"ar: {len(archive)} bytes, not an exact start of the archive"]
        if result.status == 0 and archive != full_under(used):
            problems.append("ar: not the whole archive after success")
        complete, at = 0, 0
        for member in members:
            at += len(member) + 5
            if len(archive) >= at:
                complete += 1
        return problems + archive_readback(op, folder, key, members, complete)

    return check


def check_list(op, folder, result, fault):
    problems = untouched(op, folder)
    table = "".join(f"{i + 1}\t{len(m)}\n" for i, m in enumerate((A, B, C))).encode()
    if result.status == 0 and result.stdout != table:
        problems.append(f"list printed {result.stdout!r}")
    if result.status != 0 and result.stdout:
        problems.append(f"a failed list printed {result.stdout!r}")
    return problems


def check_unpack(op, folder, result, fault):
    problems = untouched(op, folder)
    whole = True
    for name, member in zip(("o1", "o2", "o3"), (A, B, C)):
        out = read(folder, name)
        if out is None:
            whole = False
            continue
        if not whole:
            problems.append(f"{name} written after an earlier member was left unfinished")
        if not member.startswith(out):
            problems.append(f"{name}: {len(out)} bytes, not an exact start of its member")
        whole = whole and out == member
    if result.status == 0 and not whole:
        problems.append("success without every member whole")
    return problems
