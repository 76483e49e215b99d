"""What reading a document's tokens costs against the analysis, on 2 KB English documents.

    python bench/bench_documents.py [--megabytes 0.5] [--rounds 5]

Each row analyses the same documents with `english` (no domain); the median of the rounds,
interleaved so that a busy machine disturbs every row alike, in processor time of this
process:
  * `process_results`: the module's analysis alone, the base of the ratios;
  * `tokens read`: `kelvra.load("english")` and every token's `text`, `pos` and `lemma`
    read, the documents made from the engine's result natively;
  * `tokens read, JSON`: the same with each document made from `results.to_json()`, as
    the package did before it read results natively.
Then `pipe` with one and two threads, every token read by the consuming thread (wall time),
and the speed-up of two threads over one. It needs two free processors: the load average
before that run is printed, and the speed-up marked when the machine was busy.
"""

import argparse
import os
import statistics
import time

import english_corpus

import _kelvra_sdk
import kelvra


def read_tokens(document: kelvra.Document) -> int:
    count = 0
    for token in document:
        count += len(token.text) + len(token.pos) + len(token.lemma)
    return count


def timed(work, clock) -> float:
    start = clock()
    work()
    return clock() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=0.5)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()

    documents = english_corpus.documents_of_about(english_corpus.paragraphs(arguments.megabytes))
    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"pipeline": "english"})
    pipeline = kelvra.load("english")
    tokens = sum(len(pipeline(document)) for document in documents)

    def from_json(text: str) -> kelvra.Document:
        results = analyzer.process_results(text, {})
        return kelvra.Document(text, results.to_json(), results)

    rows = {
        "process_results": (lambda: [analyzer.process_results(d, {}) for d in documents], time.process_time),
        "tokens read": (lambda: [read_tokens(pipeline(d)) for d in documents], time.process_time),
        "tokens read, JSON": (lambda: [read_tokens(from_json(d)) for d in documents], time.process_time),
    }
    times: dict[str, list[float]] = {name: [] for name in rows}
    for _ in range(arguments.rounds):
        for name, (work, clock) in rows.items():
            times[name].append(timed(work, clock))
    medians = {name: statistics.median(values) for name, values in times.items()}

    print(f"{len(documents)} documents of about 2 KB, {tokens:,} tokens; median of {arguments.rounds} rounds")
    print(f"{'':<20}{'documents/s':>12}{'tokens/s':>12}{'against process_results':>26}")
    base = medians["process_results"]
    for name, seconds in medians.items():
        print(f"{name:<20}{len(documents) / seconds:>12,.0f}{tokens / seconds:>12,.0f}{seconds / base:>25.2f}x")

    load = os.getloadavg()[0]
    walls = {}
    for threads in (1, 2):
        work = lambda: [read_tokens(d) for d in pipeline.pipe(documents, threads=threads)]  # noqa: E731
        walls[threads] = statistics.median(timed(work, time.perf_counter) for _ in range(arguments.rounds))
        print(f"pipe, {threads} thread{'s' if threads > 1 else ''}, tokens read: "
              f"{len(documents) / walls[threads]:,.0f} documents/s")
    busy = load > (os.cpu_count() or 1) - 2 + 0.5
    note = f" (machine busy: load average {load:.2f} before the run)" if busy else f" (load average {load:.2f})"
    print(f"pipe, 2 threads against 1: {walls[1] / walls[2]:.2f}x{note}")
    pipeline.close()


if __name__ == "__main__":
    main()
