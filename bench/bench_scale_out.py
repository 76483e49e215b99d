"""Documents per second of analysis spread over worker processes: Dask on a local cluster
and a process pool, with 1 and 2 workers, against the in-process loop and
`Pipeline.pipe(threads=2)`.

The corpus is english_corpus's documents of about 2 KB (manual-page prose). Every run maps
all of them through the same pipeline and ends when the caller holds the answers, in order.
With workers, two kinds of answer:
* "documents": every `Document`, as the in-process loop gives them. A document travels
  pickled, which holds its compact binary form (`Document.to_bytes`), and the caller reads
  that into a document again;
* "concepts": each document's concepts as (uri, begin, end), taken from the document in
  the worker, which is what a job that keeps only what it needs sends back.
Before any timing the workers are started and have built their pipeline (a process pool's
initializer; Dask's `scatter(broadcast=True)`), so only the analysis and the travel are
timed. The runs are interleaved, best of several rounds in wall time, so that a busy spell
of the shared machine hits every run alike. Each run's answers are checked once against
the in-process loop's. The processor time of the caller and of the workers over the wall
time shows where the time went: 2 workers that get 2 cores come near 200%. The bytes a
document takes to travel are shown against its UTF-8 text: its pickle (the compact form)
and, for comparison, its text and JSON, the form documents travelled in before.

Run with the project's venv (Dask from requirements-dev.txt):
    .venv/bin/python bench/bench_scale_out.py [--megabytes 6] [--rounds 3]
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import pickle
import platform
import time
from collections.abc import Callable, Iterator
from concurrent.futures import ProcessPoolExecutor
from contextlib import ExitStack, contextmanager
from dataclasses import dataclass, field
from importlib.metadata import version
from typing import Any

import dask.bag
from dask.distributed import Client, LocalCluster

import english_corpus
import kelvra

PIPELINE = "english,english_entities"
BATCH = 32  # documents per task: a pool's chunk, a Dask partition
WARM_UP_DOCUMENTS = 8

Concepts = list[tuple[str, int, int]]
Answer = kelvra.Document | Concepts
Run = Callable[[list[str]], list[Answer]]

# A process pool worker's pipeline, built once by the pool's initializer.
_worker_pipeline: kelvra.Pipeline | None = None


def start_worker(pipeline: kelvra.Pipeline) -> None:
    global _worker_pipeline
    _worker_pipeline = pipeline


def analyse(text: str) -> kelvra.Document:
    assert _worker_pipeline is not None
    return _worker_pipeline(text)


def concepts_of(document: kelvra.Document) -> Concepts:
    return [(concept.uri, concept.begin, concept.end) for concept in document.concepts]


def analyse_to_concepts(text: str) -> Concepts:
    return concepts_of(analyse(text))


def warm_up(text: str) -> int:
    analyse(text)
    time.sleep(0.1)  # long enough for every worker of the pool to take one
    return os.getpid()


def analyse_partition(texts: list[str], pipeline: kelvra.Pipeline) -> list[kelvra.Document]:
    return [pipeline(text) for text in texts]


def concepts_of_partition(texts: list[str], pipeline: kelvra.Pipeline) -> list[Concepts]:
    return [concepts_of(pipeline(text)) for text in texts]


# Each context below starts workers, builds their pipelines and gives their process ids
# and a run for each kind of answer: "documents" and "concepts".
Workers = tuple[list[int], dict[str, Run]]


def cpu_seconds(pids: list[int]) -> float:
    """The processor time, user and system, that these processes have had so far."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime and stime, after the name
    return total / os.sysconf("SC_CLK_TCK")


@contextmanager
def process_pool(pipeline: kelvra.Pipeline, workers: int,
                 warm_texts: list[str]) -> Iterator[Workers]:
    with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("spawn"),
                             initializer=start_worker, initargs=(pipeline,)) as pool:
        seen: set[int] = set()
        while len(seen) < workers:
            seen.update(pool.map(warm_up, warm_texts[:1] * 2 * workers))
        yield sorted(seen), {
            "documents": lambda texts: list(pool.map(analyse, texts, chunksize=BATCH)),
            "concepts": lambda texts: list(pool.map(analyse_to_concepts, texts, chunksize=BATCH))}


@contextmanager
def dask_cluster(pipeline: kelvra.Pipeline, workers: int,
                 warm_texts: list[str]) -> Iterator[Workers]:
    with (LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                       dashboard_address="127.0.0.1:0") as cluster,
          Client(cluster, set_as_default=False) as client):
        client.wait_for_workers(workers)
        on_each_worker = client.scatter(pipeline, broadcast=True)

        def mapped(partition: Callable[[list[str], kelvra.Pipeline], list[Any]], batch: int = BATCH) -> Run:
            def run(texts: list[str]) -> list[Answer]:
                bag = dask.bag.from_sequence(texts, partition_size=batch)
                answers: list[Answer] = client.compute(bag.map_partitions(partition, on_each_worker)).result()
                return answers
            return run

        mapped(analyse_partition, batch=1)(warm_texts)  # a task for each worker
        pids = sorted(client.run(os.getpid).values())
        yield pids, {"documents": mapped(analyse_partition), "concepts": mapped(concepts_of_partition)}


@dataclass
class Measured:
    label: str
    kind: str  # of answer: "documents" or "concepts"
    run: Run
    worker_pids: list[int] = field(default_factory=list)
    wall: float = float("inf")
    # Processor time in the best round: the calling process's, and the workers' together.
    caller_cpu: float = 0.0
    workers_cpu: float = 0.0
    checked: bool = False


@dataclass
class TravelSizes:
    """Bytes over all the documents: their UTF-8 texts, their pickles, their texts and JSON."""

    text: int
    pickled: int
    text_and_json: int


def travel_sizes(documents: list[kelvra.Document]) -> TravelSizes:
    texts = sum(len(document.text.encode()) for document in documents)
    return TravelSizes(texts, sum(len(pickle.dumps(document)) for document in documents),
                       texts + sum(len(document.to_json().encode()) for document in documents))


def comparable(answers: list[Answer]) -> list[str | Concepts]:
    return [answer.to_json() if isinstance(answer, kelvra.Document) else answer for answer in answers]


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=6.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")

    texts = english_corpus.documents_of_about(english_corpus.paragraphs(args.megabytes))
    size = sum(len(text.encode()) for text in texts)
    warm_texts = texts[:WARM_UP_DOCUMENTS]
    load_before = os.getloadavg()

    with ExitStack() as stack:
        nlp = stack.enter_context(kelvra.load(PIPELINE))
        for text in warm_texts:
            nlp(text)
        reference = list(map(nlp, texts))
        expected = {"documents": [document.to_json() for document in reference],
                    "concepts": [concepts_of(document) for document in reference]}
        travel = travel_sizes(reference)
        del reference
        runs = [
            Measured("in-process loop", "documents", lambda texts: [nlp(text) for text in texts]),
            Measured("Pipeline.pipe(threads=2)", "documents", lambda texts: list(nlp.pipe(texts, threads=2))),
        ]
        for name, start in [("process pool", process_pool), ("Dask LocalCluster", dask_cluster)]:
            for workers in (1, 2):
                pids, kinds = stack.enter_context(start(nlp, workers, warm_texts))
                for kind, run in kinds.items():
                    runs.append(Measured(f"{name}, {workers} worker{'s' * (workers > 1)}", kind, run, pids))

        for _ in range(args.rounds):
            for measured in runs:
                workers_cpu = cpu_seconds(measured.worker_pids)
                cpu, wall = time.process_time(), time.perf_counter()
                answers = measured.run(texts)
                wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
                workers_cpu = cpu_seconds(measured.worker_pids) - workers_cpu
                if wall < measured.wall:
                    measured.wall, measured.caller_cpu, measured.workers_cpu = wall, cpu, workers_cpu
                if not measured.checked:
                    if comparable(answers) != expected[measured.kind]:
                        raise SystemExit(f"{measured.label}, {measured.kind}: answers differ from the "
                                         "in-process loop's")
                    measured.checked = True
                del answers
    load_after = os.getloadavg()

    print(f"corpus: {len(texts):,} documents of about {english_corpus.DOCUMENT_BYTES} bytes "
          f"(manual-page prose cut on paragraphs), {size / 1e6:.1f} MB; pipeline {PIPELINE!r}")
    print(f"machine: {os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, "
          f"Dask {version('dask')}; load average {load_before[0]:.2f} (1 min), {load_before[1]:.2f} "
          f"(5 min) before, {load_after[0]:.2f} after")
    print(f"best of {args.rounds} interleaved rounds in wall time; workers started and pipelines built "
          f"before timing; {BATCH} documents per task; every answer checked against the loop's")
    count = len(texts)
    print(f"a document sent back, on average: its UTF-8 text {travel.text / count:,.0f} bytes; pickled "
          f"(compact form) {travel.pickled / count:,.0f} bytes, {travel.pickled / travel.text:.2f}x the "
          f"text; as text and JSON {travel.text_and_json / count:,.0f} bytes, "
          f"{travel.text_and_json / travel.text:.2f}x the text\n")
    print(f"{'run':<32} {'answers':<10} {'documents/s':>12} {'MB/s':>7} {'cpu/wall: caller':>17} "
          f"{'workers':>8}")
    for measured in runs:
        in_workers = f"{measured.workers_cpu / measured.wall:.0%}" if measured.worker_pids else "-"
        print(f"{measured.label:<32} {measured.kind:<10} {len(texts) / measured.wall:>12,.0f} "
              f"{size / 1e6 / measured.wall:>7.2f} {measured.caller_cpu / measured.wall:>17.0%} {in_workers:>8}")
    best = {(measured.label, measured.kind): measured.wall for measured in runs}
    print()
    print(f"speedup, 2 threads against the in-process loop: "
          f"{best['in-process loop', 'documents'] / best['Pipeline.pipe(threads=2)', 'documents']:.2f}x")
    for name in ("process pool", "Dask LocalCluster"):
        for kind in ("documents", "concepts"):
            print(f"speedup, {name}, {kind}, 2 workers against 1: "
                  f"{best[f'{name}, 1 worker', kind] / best[f'{name}, 2 workers', kind]:.2f}x")
    print("(cpu/wall: processor time over the run's wall time, of the calling process, which with "
          "workers reads their answers on the same cores, and of the workers together; on 2 free "
          "cores, 2 busy workers come near 200%)")

if __name__ == "__main__":
    main()
