"""The files the operations are given and the keys they run under."""

import hashlib

CHUNK = 1 << 20


def data(name, size):
    return hashlib.shake_256(hashlib.sha256(name.encode()).digest()).digest(size)


A = data("a", 2 * CHUNK + 600_000)  # three chunks: the read-ahead thread reads two and the end
B = data("b", 2 * CHUNK + 200_000)
C = data("c", 300_000)  # one chunk: no read-ahead thread
FILE_KEY = b"1011001"
ARCHIVE_KEY = b"0110101"
DRAWN_LENGTH = 6  # the default key length of encrypt and pack


def drawn_keys():
    """Every key of the default length, as far as the transform sees it: its last character is unused."""
    length = DRAWN_LENGTH
    return [bytes(ord("1") if bits >> i & 1 else ord("0") for i in range(length - 1)) + b"0"
            for bits in range(1 << (length - 1))]
