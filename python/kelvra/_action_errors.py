"""Where the Python plug-in leaves the exception of a rule action that raised, for the
package's analysis that it failed to raise as `RuleActionError`.

The plug-in calls `note` on the thread that runs the action, which is the thread whose
analysis then fails; it only looks this module up in `sys.modules`, never imports it. Only
an analysis of the package that is under way on the thread keeps what is noted, and only
until it ends: an exception (with the frames of its traceback) never outlives it, and an
analysis made directly with the extension modules leaves nothing behind.
"""

from __future__ import annotations

import threading
from typing import NamedTuple

__all__ = ["ActionFailure", "analysis_ended", "analysis_started", "note", "take", "take_from", "unwatch",
           "watch"]


class ActionFailure(NamedTuple):
    exception: BaseException
    module: str
    function: str
    file: str
    line: int
    domain: str


class _Thread(threading.local):
    depth = 0  # the package's analyses under way on this thread, nested in actions
    failure: ActionFailure | None = None


_thread = _Thread()


# The engine's threads of `pipe`, which run no Python of their own: what is noted on them is
# kept by thread until the analysis that failed is taken back, or the threads end.
_watched: dict[int, ActionFailure | None] = {}
_watched_lock = threading.Lock()


def note(exception: BaseException, module: str, function: str, file: str, line: int,
         domain: str) -> None:
    if _thread.depth:
        _thread.failure = ActionFailure(exception, module, function, file, line, domain)
        return
    ident = threading.get_ident()
    with _watched_lock:
        if ident in _watched:
            _watched[ident] = ActionFailure(exception, module, function, file, line, domain)


def watch(threads: list[int]) -> None:
    with _watched_lock:
        _watched.update(dict.fromkeys(threads))


def unwatch(threads: list[int]) -> None:
    with _watched_lock:
        for ident in threads:
            _watched.pop(ident, None)


def take_from(thread: int) -> ActionFailure | None:
    """The failure noted on a watched thread, and forgets it."""
    with _watched_lock:
        failure = _watched.get(thread)
        if failure is not None:
            _watched[thread] = None
        return failure


def analysis_started() -> None:
    _thread.depth += 1
    _thread.failure = None


def analysis_ended() -> None:
    _thread.depth -= 1
    _thread.failure = None


def take() -> ActionFailure | None:
    """The failure noted on this thread during the analysis under way, and forgets it."""
    failure = _thread.failure
    _thread.failure = None
    return failure
