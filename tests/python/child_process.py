"""Programs under test run in child processes of their own process group."""

import os
import signal
import subprocess
import time
from collections.abc import Callable, Iterator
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


def wait_for(condition: Callable[[], bool], what: str) -> None:
    """Waits until `condition` holds, failing the test if it does not within a minute."""
    deadline = time.monotonic() + 60
    while not condition():
        assert time.monotonic() < deadline, f"not {what} within a minute"
        time.sleep(0.05)
