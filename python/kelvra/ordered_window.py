"""Work started ahead on a few items at a time, its results taken in the order of the items.

`Pipeline.pipe` (batches of texts on the engine's threads) and the command line (sources on
threads or worker processes) both go through `in_order`.
"""

from __future__ import annotations

from collections import deque
from collections.abc import Callable, Generator, Iterable
from typing import TypeVar

__all__ = ["in_order"]

Item = TypeVar("Item")
Work = TypeVar("Work")
Result = TypeVar("Result")


def in_order(items: Iterable[Item], start: Callable[[Item], Work],
             finish: Callable[[Work], Iterable[Result]], *, window: int,
             abandon: Callable[[list[Work]], object]) -> Generator[Result]:
    """Yields the results of `finish` for the work `start` made of each item, in the order of
    the items. Items are read only as work may start: at most `window` works are started and
    not yet handed to `finish` at any time, so the consumer bounds the work ahead of it.

    Whatever ends it early, an exception from `items`, `start` or `finish`, or the generator
    closed or dropped, `abandon` gets the works started and not yet handed to `finish`
    (perhaps none), once, in order; a work whose results are being taken is not among them.
    A normal end calls it with none.
    """
    pending: deque[Work] = deque()
    try:
        for item in items:
            pending.append(start(item))
            if len(pending) >= window:
                yield from finish(pending.popleft())
        while pending:
            yield from finish(pending.popleft())
    finally:
        abandon(list(pending))
