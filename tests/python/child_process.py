"""Programs under test run in child processes of their own process group."""

import os
import signal
import subprocess
from collections.abc import Iterator
from contextlib import contextmanager


@contextmanager
def in_own_group(command: list[str], **popen: object) -> Iterator[subprocess.Popen[bytes]]:
    """`command` running in a process group of its own, which a signal can reach whole as
    Ctrl-C does; the group is killed if the test ends early."""
    child = subprocess.Popen(command, start_new_session=True, **popen)
    try:
        yield child
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
