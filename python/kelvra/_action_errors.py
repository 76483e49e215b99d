"""Where the Python plug-in leaves the exception of a rule action that raised, for the
package's analysis that it failed to raise as `RuleActionError`.

The plug-in calls `note` on the thread that runs the action, which is the thread whose
analysis then fails; it only looks this module up in `sys.modules`, never imports it. What is
noted goes to the innermost analysis of the package under way on that thread: one of the
thread's own, kept until it ends, or a batch of `pipe` (on the engine's threads or on the
consuming one), kept by the batch's number until the batch is taken back or forgotten. An
exception (with the frames of its traceback) never outlives them, and an analysis made
directly with the extension modules leaves nothing behind.
"""

from __future__ import annotations

import threading
from collections.abc import Iterable
from typing import NamedTuple

from kelvra import _documents

__all__ = ["ActionFailure", "analysis_ended", "analysis_started", "discard", "note", "take", "take_noted"]


class ActionFailure(NamedTuple):
    exception: BaseException
    module: str
    function: str
    file: str
    line: int
    domain: str


class _Thread(threading.local):
    def __init__(self) -> None:
        # For each analysis of the package under way on this thread, nested in actions: the
        # batch of `pipe` that the thread was analysing when it began (0 for none).
        self.batches: list[int] = []
        self.failure: ActionFailure | None = None


_thread = _Thread()

# Failures of `pipe`'s batches, by batch number.
_noted: dict[int, ActionFailure] = {}
_noted_lock = threading.Lock()


def note(exception: BaseException, module: str, function: str, file: str, line: int,
         domain: str) -> None:
    failure = ActionFailure(exception, module, function, file, line, domain)
    batch = _documents.running_batch()
    if _thread.batches and _thread.batches[-1] == batch:
        _thread.failure = failure
    elif batch:
        with _noted_lock:
            _noted[batch] = failure


def take_noted(batch: int) -> ActionFailure | None:
    """The failure noted for a batch of `pipe`, and forgets it."""
    with _noted_lock:
        return _noted.pop(batch, None)


def discard(batches: Iterable[int]) -> None:
    """Forgets what was noted for batches that will not be taken back."""
    with _noted_lock:
        for batch in batches:
            _noted.pop(batch, None)


def analysis_started() -> None:
    _thread.batches.append(_documents.running_batch())
    _thread.failure = None


def analysis_ended() -> None:
    _thread.batches.pop()
    _thread.failure = None


def take() -> ActionFailure | None:
    """The failure noted on this thread during the analysis under way, and forgets it."""
    failure = _thread.failure
    _thread.failure = None
    return failure
