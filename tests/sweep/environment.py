"""What the sweep's runs share: the passwords, the time a command-line run may take, the environment the
program runs in, whether this process mounts a tmpfs of its own, and the sweep's own failure."""

import os

PASSWORD = os.environ.get("TARVELIN_PASSWORD", "1234")
NEW_PASSWORD = "swept-new"
RUN_LIMIT = 60  # seconds a command-line run may take before it counts as hung


def program_environment():
    """The environment of the program: messages in the C locale; under AddressSanitizer no leak check, whose
    tracer cannot work under strace."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    return env


class SweepBroke(Exception):
    """The sweep could not do what it meant to: its own fault, not the program's."""


def own_mounts():
    return os.geteuid() == 0 and os.environ.get("TARVELIN_OWN_MOUNTS") == "1"
