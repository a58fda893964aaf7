"""Plain references of Tarvelin's file formats: the bit-key cipher by its rule, the archive by its literal
reading rules, and the password record. Every Python test that builds given files or judges written ones
uses these, independently of the program's own code; the same tests, comparing them with what the program
writes and reads (tests/hostile, tests/cli, tests/sweep, tests/big_files), hold them to the program.
"""

import hashlib
import math
import re

MARKER = b"|end|"


def transform(data, key, first_byte=0):
    """The bit-key transform: bit n (from 1, most significant first) of the file is inverted when the key
    character at position (n + 1) mod L (from 1; position 0 counts as zero) is "1". `key` is bytes or text
    (taken as its UTF-8 bytes); `first_byte` is where `data` starts in its file,
    so bit n is counted from the file's first byte, not from the slice's."""
    if isinstance(key, str):
        key = key.encode()
    length = len(key)
    if not data or length == 0:
        return bytes(data)
    # The pattern repeats every L bits, so every L / gcd(L, 8) bytes: one period is worked out bit by bit
    # from the rule, starting at the slice's place in the file, and repeated over the slice.
    period = length // math.gcd(length, 8)
    start = first_byte % period
    mask = bytearray(period)
    for i in range(period):
        for j in range(8):
            position = (8 * (start + i) + j + 2) % length
            if position != 0 and key[position - 1] == ord("1"):
                mask[i] |= 0x80 >> j
    repeated = (bytes(mask) * (len(data) // period + 1))[: len(data)]
    value = int.from_bytes(data, "big") ^ int.from_bytes(repeated, "big")
    return value.to_bytes(len(data), "big")


def archive_of(members, key):
    """An archive: each member under the key, then the end marker."""
    return b"".join(transform(m, key) + MARKER for m in members)


def archive_members(archive, key):
    """Members as the decrypt-archive screen reads them: a five-byte window finds every marker (also
    overlapping ones); member n takes the bytes between the ends of markers n-1 and n, read in strict
    sequence, five bytes dropped after every member but the last."""
    ends = [0]
    for i in range(5, len(archive) + 1):
        if archive[i - 5 : i] == MARKER:
            ends.append(i)
    members, next_byte = [], 0
    for n in range(1, len(ends)):
        length = max(0, ends[n] - 5 - ends[n - 1])
        members.append(transform(archive[next_byte : next_byte + length], key))
        next_byte += length + (5 if n < len(ends) - 1 else 0)
    return members


def digest_of(password):
    """The MD5 digest of a password (text, as its UTF-8 bytes, or bytes) in lower-case hex, as the record
    holds it."""
    if isinstance(password, str):
        password = password.encode()
    return hashlib.md5(password).hexdigest().encode()


def password_record(password, tail=b""):
    """A password record: the digest, three filler characters, then `tail`."""
    return digest_of(password) + b"abc" + tail


def password_opens(record, password):
    """The gate's check of a password against the first line of the record file's bytes."""
    line = re.split(b"[\r\n]", record[:36], maxsplit=1)[0]
    if len(line) == 36:
        return False  # longer than any record
    digest = line[:-3] if len(line) >= 3 else line
    return digest == digest_of(password)
