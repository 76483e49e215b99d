"""Where the Python plug-in leaves the exception of a rule action that raised, for the
analysis that it failed to raise as `RuleActionError`.

The plug-in calls `note` on the thread that runs the action, which is the thread whose
analysis then fails; it only looks this module up in `sys.modules`, never imports it.
"""

from __future__ import annotations

import threading
from typing import NamedTuple

__all__ = ["ActionFailure", "clear", "note", "take"]


class ActionFailure(NamedTuple):
    exception: BaseException
    module: str
    function: str
    file: str
    line: int
    domain: str


_noted = threading.local()


def note(exception: BaseException, module: str, function: str, file: str, line: int,
         domain: str) -> None:
    _noted.failure = ActionFailure(exception, module, function, file, line, domain)


def clear() -> None:
    _noted.failure = None


def take() -> ActionFailure | None:
    """The failure noted on this thread since `clear`, and forgets it."""
    failure: ActionFailure | None = getattr(_noted, "failure", None)
    _noted.failure = None
    return failure
