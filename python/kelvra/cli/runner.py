"""Running a job over sources: on threads of this process (one unless asked for more, but
never the main thread, which Ctrl-C must reach) or in worker processes.

Whichever way, the output keeps the order of the sources, a source that fails is named
on standard error and the others go on, and a progress bar may show on standard error.
A file of documents analysed before is read here, in this process, and each of its
documents is printed as the job prints a document (see `ShowsDocuments`).
"""

from __future__ import annotations

import argparse
import multiprocessing
import pickle
import signal
import sys
import threading
from collections.abc import Callable, Generator, Iterator, Sequence
from concurrent.futures import Future, ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from contextlib import closing, contextmanager, nullcontext
from dataclasses import dataclass
from functools import partial
from queue import SimpleQueue
from typing import NoReturn, Protocol, TextIO, runtime_checkable

from tqdm import tqdm

from .errors import CommandError
from ..document import Document
from ..errors import DocumentFileError
from ..ordered_window import in_order
from ..pipeline import Pipeline
from .options import load_pipeline, log_level, show_engine_log
from .sources import InputError, Source, gather_sources

__all__ = ["Job", "Outcome", "Output", "ShowsDocuments", "process", "run", "run_on_inputs"]

# What a job prints: text, or bytes for a binary format.
Output = str | bytes


class Job(Protocol):
    """What a command does with one text: the output it prints for it. A job goes to
    worker processes by pickle, so its pipeline travels as its recipe."""

    def __call__(self, text: str, source: str) -> Output: ...


@runtime_checkable
class ShowsDocuments(Job, Protocol):
    """A job that also prints documents analysed before: those of files of documents,
    which are then read as such instead of as texts."""

    def show(self, document: Document, source: str) -> Output: ...


@dataclass(frozen=True, slots=True)
class Outcome:
    """The output for one source, or why there is none. A file of documents gives one
    outcome for each document and a `last` one (empty, or its error) after them."""

    output: Output = ""
    error: str | None = None
    last: bool = True


def process(job: Job, source: Source) -> Outcome:
    try:
        return Outcome(job(source.read(), source.name))
    except InputError as error:
        return Outcome(error=str(error))
    except RuntimeError as error:
        # The engine refused the text or failed on it.
        return Outcome(error=f"{source.name}: {error}")


def saved_outcomes(job: ShowsDocuments, source: Source) -> Iterator[Outcome]:
    """The job's output for each document of a file of documents, named by the file and
    its number from 1 (`corpus.kvd#3`); then its damage, if any, as the error."""
    try:
        for number, document in enumerate(source.documents(), 1):
            yield Outcome(job.show(document, f"{source.name}#{number}"), last=False)
    except (InputError, DocumentFileError) as error:
        yield Outcome(error=str(error))
    else:
        yield Outcome()


def run_on_inputs(args: argparse.Namespace, job_of: Callable[[Pipeline], Job], *,
                  header: Output = "", footer: Output = "") -> int:
    """Runs a command's job, made with the pipeline its options ask for, over the inputs
    they name (see `options`)."""
    with load_pipeline(args) as pipeline:
        job = job_of(pipeline)
        sources = gather_sources(args.text, args.paths, args.include,
                                 saved=isinstance(job, ShowsDocuments))
        return run(job, sources, workers=args.workers, threads=args.threads,
                   progress=args.progress, log_level=log_level(args.verbose),
                   header=header, footer=footer)


def run(job: Job, sources: Sequence[Source], *, workers: int = 1, threads: int = 1,
        progress: bool | None = None, log_level: int | None = None,
        header: Output = "", footer: Output = "") -> int:
    """Prints the job's output for each source in order, between `header` and `footer`
    (the footer once all ran, whether some failed or not); 1 when a source failed, else 0."""
    if progress is None:
        progress = len(sources) > 1 and _is_terminal(sys.stderr) and not _is_terminal(sys.stdout)
    # No bar object unless it shows: even a disabled one starts a monitor thread.
    bar = (tqdm(total=len(sources), unit="text", file=sys.stderr, dynamic_ncols=True)
           if progress else None)
    failed = 0
    outcomes = _outcomes(job, sources, workers, threads, log_level)
    try:
        _write(header, sys.stdout, bar)
        with closing(outcomes):
            for outcome in outcomes:
                if outcome.error is not None:
                    failed += 1
                    _write(f"kelvra: {outcome.error}\n", sys.stderr, bar)
                else:
                    _write(outcome.output, sys.stdout, bar)
                    # Each text's output whole as soon as it is there, for a reader downstream.
                    sys.stdout.flush()
                if bar is not None and outcome.last:
                    bar.update()
        _write(footer, sys.stdout, bar)
    finally:
        if bar is not None:
            bar.close()
    if failed and len(sources) > 1:
        print(f"kelvra: {failed} of {len(sources)} inputs failed", file=sys.stderr)
    return 1 if failed else 0


def _write(output: Output, stream: TextIO, bar: tqdm[NoReturn] | None) -> None:
    # With a bar: clear it, write, and draw it again.
    with bar.external_write_mode(file=stream) if bar is not None else nullcontext():
        if isinstance(output, str):
            stream.write(output)
        else:
            stream.flush()  # what text went before, first
            stream.buffer.write(output)


def _outcomes(job: Job, sources: Sequence[Source], workers: int, threads: int,
              log_level: int | None) -> Generator[Outcome]:
    if workers > 1:
        yield from _in_worker_processes(job, sources, workers, log_level)
        return
    # One thread too is not this one: Ctrl-C raises KeyboardInterrupt here, which ends the run,
    # never inside a rule function that the engine runs, which only fails the text in hand.
    pool = _Threads(threads, partial(process, job))
    try:
        yield from _in_order(job, pool.submit, sources, 4 * threads)
    finally:
        pool.shutdown()


def _in_worker_processes(job: Job, sources: Sequence[Source], workers: int,
                         log_level: int | None) -> Iterator[Outcome]:
    # Spawned, not forked: a worker starts clean instead of with a copy of this process's
    # engine and its locks.
    pool = ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("spawn"),
                               initializer=_start_worker, initargs=(pickle.dumps(job), log_level))

    def submit(source: Source) -> Future[Outcome]:
        # A worker started now inherits an ignored Ctrl-C: Ctrl-C stops this process
        # alone, which then ends the workers.
        with _interrupt_ignored():
            return pool.submit(_work, source)

    try:
        yield from _in_order(job, submit, sources, 4 * workers)
    except BaseException:
        # Interrupted, the output closed, or a worker lost: end the workers at once. Then
        # wait for the pool's manager thread, which soon sees them gone: exiting while it
        # closes its wake-up pipe can print a traceback at exit.
        processes = list(pool._processes.values()) if pool._processes else []
        for worker in processes:
            worker.terminate()
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    pool.shutdown()


def _in_order(job: Job, submit: Callable[[Source], Future[Outcome]], sources: Sequence[Source],
              window: int) -> Iterator[Outcome]:
    """The outcomes in the order of the sources, with at most `window` of them in flight.
    A file of documents is read here when its turn comes (no engine work, and streamed
    rather than sent back whole from a worker)."""

    def start(source: Source) -> tuple[Source, Future[Outcome] | None]:
        return source, None if source.saved else submit(source)

    def outcomes(started: tuple[Source, Future[Outcome] | None]) -> Iterator[Outcome]:
        source, future = started
        if future is None:
            assert isinstance(job, ShowsDocuments)
            yield from saved_outcomes(job, source)
            return
        try:
            yield future.result()
        except BrokenProcessPool:
            raise CommandError(f"a worker process ended unexpectedly; stopped at "
                               f"{source.name}") from None

    def abandon(started: list[tuple[Source, Future[Outcome] | None]]) -> None:
        # Stopped early: what has not started never will.
        for _, future in started:
            if future is not None:
                future.cancel()

    return in_order(sources, start, outcomes, window=window, abandon=abandon)


class _Threads:
    """Daemon threads that run `work` on the sources submitted. Daemons, so that Ctrl-C
    ends the command without waiting for the texts in hand to be analysed (the engine
    keeps a daemon thread that is still inside it safely waiting until the process ends)."""

    def __init__(self, count: int, work: Callable[[Source], Outcome]) -> None:
        self._work = work
        self._count = count
        self._tasks: SimpleQueue[tuple[Source, Future[Outcome]] | None] = SimpleQueue()
        for number in range(count):
            threading.Thread(target=self._serve, name=f"kelvra-cli-{number}", daemon=True).start()

    def submit(self, source: Source) -> Future[Outcome]:
        future: Future[Outcome] = Future()
        self._tasks.put((source, future))
        return future

    def shutdown(self) -> None:
        """Each thread ends after the work it has."""
        for _ in range(self._count):
            self._tasks.put(None)

    def _serve(self) -> None:
        while (task := self._tasks.get()) is not None:
            source, future = task
            if future.set_running_or_notify_cancel():
                try:
                    future.set_result(self._work(source))
                except BaseException as error:
                    future.set_exception(error)


@contextmanager
def _interrupt_ignored() -> Iterator[None]:
    """Ctrl-C ignored for a moment (one pressed then is lost), where Python handles it."""
    previous = signal.getsignal(signal.SIGINT)
    if previous is None or threading.current_thread() is not threading.main_thread():
        yield
        return
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


# A worker process's job, set once by `_start_worker`.
_worker_job: Job | None = None


def _start_worker(job: bytes, log_level: int | None) -> None:
    global _worker_job
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The log first: the worker's engine is built as the job is unpickled.
    show_engine_log(log_level)
    _worker_job = pickle.loads(job)


def _work(source: Source) -> Outcome:
    assert _worker_job is not None, "the worker was not started"
    return process(_worker_job, source)


def _is_terminal(stream: TextIO | None) -> bool:
    try:
        return stream is not None and stream.isatty()
    except ValueError:  # closed
        return False
