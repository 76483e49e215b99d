"""What the `kelvra` package costs over the module underneath, on 2 KB English documents.

    python bench/bench_package.py [--megabytes 1]

Each row analyses the same documents with `english` (no domain) and is timed in processor
time of this process, best of three passes, interleaved so that a busy machine disturbs
every row alike:
  * `process_results`: the module's analysis alone;
  * `+ to_json`: and the result's JSON text;
  * `Pipeline`: a `Document` per text, which takes the JSON;
  * `+ objects read`: and its sentences, tokens and concepts read (with orjson);
  * `pipe, N threads`: the same through `Pipeline.pipe`, objects read by the consuming
    thread (wall time: threads share the processors; the engine's part runs without the
    GIL, reading JSON and building objects holds it).
"""

import argparse
import os
import time

import english_corpus

import _kelvra_sdk
import kelvra


def best_of(passes: int, work, clock=time.process_time) -> float:
    best = float("inf")
    for _ in range(passes):
        start = clock()
        work()
        best = min(best, clock() - start)
    return best


def read(document: kelvra.Document) -> int:
    return len(document.sentences) + len(document.concepts)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=1.0)
    parser.add_argument("--passes", type=int, default=3)
    arguments = parser.parse_args()

    documents = english_corpus.documents_of_about(english_corpus.paragraphs(arguments.megabytes))
    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"pipeline": "english"})
    pipeline = kelvra.load("english")
    tokens = sum(len(pipeline(document)) for document in documents)

    rows = {
        "process_results": (lambda: [analyzer.process_results(d, {}) for d in documents], time.process_time),
        "+ to_json": (lambda: [analyzer.process_results(d, {}).to_json() for d in documents], time.process_time),
        "Pipeline": (lambda: [pipeline(d) for d in documents], time.process_time),
        "+ objects read": (lambda: [read(pipeline(d)) for d in documents], time.process_time),
        "pipe, 1 thread": (lambda: [read(d) for d in pipeline.pipe(documents, threads=1)], time.perf_counter),
        "pipe, 2 threads": (lambda: [read(d) for d in pipeline.pipe(documents, threads=2)], time.perf_counter),
    }
    bests = {name: float("inf") for name in rows}
    for _ in range(arguments.passes):
        for name, (work, clock) in rows.items():
            bests[name] = min(bests[name], best_of(1, work, clock))

    print(f"{len(documents)} documents of about 2 KB, {tokens:,} tokens; {os.cpu_count()} processors, "
          f"load average {os.getloadavg()[0]:.2f}")
    print(f"{'':<18}{'documents/s':>12}{'tokens/s':>12}{'against process_results':>26}")
    base = bests["process_results"]
    for name, seconds in bests.items():
        print(f"{name:<18}{len(documents) / seconds:>12,.0f}{tokens / seconds:>12,.0f}{seconds / base:>25.2f}x")
    pipeline.close()


if __name__ == "__main__":
    main()
