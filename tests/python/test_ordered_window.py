"""`in_order`: work started a window ahead of the consumer, results in the order of the items,
and the work not taken handed back whatever ends it."""

import gc
import threading
from concurrent.futures import Future, ThreadPoolExecutor

import pytest

from kelvra.ordered_window import in_order


class Trace:
    """Work without threads whose every step is recorded: each item's work yields two
    results, and the step named by `fails` raises at the item `at`."""

    def __init__(self, count: int, *, fails: str = "", at: int = -1) -> None:
        self.count, self.fails, self.at = count, fails, at
        self.read: list[int] = []
        self.started: list[int] = []
        self.finished: list[int] = []
        self.abandoned: list[list[int]] = []
        self.most_in_flight = 0

    def items(self):
        for item in range(self.count):
            if self.fails == "items" and item == self.at:
                raise LookupError(f"items: no {item}")
            self.read.append(item)
            yield item

    def start(self, item: int) -> int:
        if self.fails == "start" and item == self.at:
            raise OSError(f"start: {item}")
        self.started.append(item)
        self.most_in_flight = max(self.most_in_flight, len(self.started) - len(self.finished))
        return item

    def finish(self, work: int):
        self.finished.append(work)
        yield (work, "a")
        if self.fails == "finish" and work == self.at:
            raise ValueError(f"finish: {work}")
        yield (work, "b")

    def abandon(self, works: list[int]) -> None:
        self.abandoned.append(works)

    def run(self, window: int):
        return in_order(self.items(), self.start, self.finish, window=window, abandon=self.abandon)

    def accounted_once(self) -> bool:
        """Every work started is finished or abandoned, and none both or twice."""
        handed = self.finished + [work for works in self.abandoned for work in works]
        return len(self.abandoned) == 1 and sorted(handed) == self.started


def results_of(*items: int) -> list[tuple[int, str]]:
    return [(item, half) for item in items for half in "ab"]


@pytest.mark.parametrize("count, window", [(0, 3), (1, 3), (2, 3), (10, 1), (10, 3), (25, 8)])
def test_results_keep_the_order_and_the_window_bounds_the_work_ahead(count, window):
    trace = Trace(count)
    results = trace.run(window)
    taken = []
    for result in results:
        taken.append(result)
        # Items are read only as work may start on them.
        assert len(trace.read) - len(trace.finished) <= window
    assert taken == results_of(*range(count))
    assert trace.most_in_flight == min(count, window)
    assert trace.abandoned == [[]]


# What ends the work early, with a window of 3 over 8 items: the results taken before, the
# exception, and the works started but not taken (the one being taken is not among them).
EARLY_ENDS = [
    ("finish", 4, results_of(0, 1, 2, 3) + [(4, "a")], ValueError, [5, 6]),
    ("finish", 7, results_of(*range(7)) + [(7, "a")], ValueError, []),
    ("start", 5, results_of(0, 1, 2), OSError, [3, 4]),
    ("start", 0, [], OSError, []),
    # Work started but not taken is not taken once the items fail: it is abandoned.
    ("items", 5, results_of(0, 1, 2), LookupError, [3, 4]),
    ("items", 2, [], LookupError, [0, 1]),
]


@pytest.mark.parametrize("fails, at, taken, error, abandoned", EARLY_ENDS)
def test_an_error_surfaces_at_its_item_and_the_work_ahead_is_abandoned(fails, at, taken, error,
                                                                       abandoned):
    trace = Trace(8, fails=fails, at=at)
    results = trace.run(3)
    got = []
    with pytest.raises(error, match=f"^{fails}: .*{at}$"):
        for result in results:
            got.append(result)
    assert got == taken
    assert trace.abandoned == [abandoned]
    assert trace.accounted_once()


@pytest.mark.parametrize("drop", ["close", "collect"])
def test_a_consumer_that_stops_early_abandons_the_work_ahead(drop):
    trace = Trace(100)
    results = trace.run(3)
    assert [next(results) for _ in range(3)] == results_of(0) + [(1, "a")]
    if drop == "close":
        results.close()
    else:
        del results
        gc.collect()
    # Item 1 was being taken; 2 and 3 had started; nothing beyond was read.
    assert trace.abandoned == [[2, 3]]
    assert trace.read == [0, 1, 2, 3]
    assert trace.accounted_once()


def test_work_that_completes_out_of_order_is_yielded_in_order():
    """On a pool, each item of a window waits for the next to complete first: completion runs
    backwards, the results still come in order."""
    count, window = 12, 4
    completed: list[int] = []
    done = [threading.Event() for _ in range(count)]

    def work(item: int) -> int:
        later = item + 1
        if later % window and later < count:
            assert done[later].wait(10), f"{later} never completed"
        completed.append(item)
        done[item].set()
        return item

    with ThreadPoolExecutor(window) as pool:
        results = list(in_order(range(count), lambda item: pool.submit(work, item),
                                lambda future: [future.result()], window=window,
                                abandon=lambda futures: None))
    assert results == list(range(count))
    assert completed == [3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8]


def test_cancelling_the_abandoned_futures_stops_the_work_not_begun():
    """What the command line does with what it abandons: a future already running finishes,
    those queued behind it never run, and the pool shuts down without waiting for them."""
    ran: list[int] = []
    running, gate = threading.Event(), threading.Event()
    abandoned: list[Future[int]] = []

    def work(item: int) -> int:
        if item:
            running.set()
            assert gate.wait(10)
        ran.append(item)
        return item

    def cancel(futures: list[Future[int]]) -> None:
        abandoned.extend(futures)
        for future in futures:
            future.cancel()

    with ThreadPoolExecutor(1) as pool:
        results = in_order(range(100), lambda item: pool.submit(work, item),
                           lambda future: [future.result()], window=4, abandon=cancel)
        assert next(results) == 0
        assert running.wait(10)
        results.close()
        assert [future.cancelled() for future in abandoned] == [False, True, True]
        gate.set()
    assert ran == [0, 1]
