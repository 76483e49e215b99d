"""What reading a document's tokens costs against the analysis, on 2 KB English documents.

    python bench/bench_documents.py [--megabytes 0.5] [--rounds 5]

Each row analyses the same documents with `english` (no domain); the median of the rounds,
interleaved so that a busy machine disturbs every row alike, in processor time of this
process:
  * `process_results`: the module's analysis alone, the base of the ratios;
  * `tokens read`: `kelvra.load("english")` and every token's `text`, `pos` and `lemma`
    read (aim: at most 2x `process_results`);
  * `tokens read, JSON`: the same with each document made from `results.to_json()`
    (`Document.from_json`), the way that reads the engine's JSON.
Then the compact form of the documents (`to_bytes`, as pickles and files hold them): its
size against the UTF-8 text and the JSON's (aim: at most 3x), and how fast documents are
written to it and read back. Last `pipe` with one and two threads in alternating rounds,
every token read by the consuming thread (wall time), and the median of the rounds'
speed-ups of two threads over one (aim: at least 1.8x). It needs two free processors, which a
virtual machine's load average cannot tell: each round also times the module's analysis alone
in one worker process and in two at once, and the median of those speed-ups is printed as the
most two processors gave in that run; below 1.9x the speed-up is marked as measured on busy
processors.
"""

import argparse
import multiprocessing
import multiprocessing.pool
import pickle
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
        return kelvra.Document.from_json(text, results.to_json())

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

    compact_form(pipeline, documents, arguments.rounds)

    # Rounds of one and two threads alternate, and the speed-up is the median of each
    # round's: a machine whose speed drifts between rounds disturbs both alike.
    walls: dict[int, list[float]] = {1: [], 2: []}
    ceilings = []
    with multiprocessing.get_context("spawn").Pool(2, _worker_start, (documents,)) as workers:
        for _ in range(arguments.rounds):
            for threads in (1, 2):
                work = lambda: [read_tokens(d) for d in pipeline.pipe(documents, threads=threads)]  # noqa: E731
                walls[threads].append(timed(work, time.perf_counter))
            ceilings.append(_two_processes_against_one(workers))
    for threads in (1, 2):
        print(f"pipe, {threads} thread{'s' if threads > 1 else ''}, tokens read: "
              f"{len(documents) / statistics.median(walls[threads]):,.0f} documents/s")
    speedup = statistics.median(one / two for one, two in zip(walls[1], walls[2]))
    ceiling = statistics.median(ceilings)
    print(f"two processes against one, process_results alone: {ceiling:.2f}x (what two processors gave)")
    note = " (processors busy: the two processes fell short of 1.9x)" if ceiling < 1.9 else ""
    print(f"pipe, 2 threads against 1, tokens read: {speedup:.2f}x{note}")
    pipeline.close()


_worker_documents: list[str] = []
_worker_analyzer = None


def _worker_start(documents: list[str]) -> None:
    global _worker_analyzer
    _worker_documents[:] = documents
    _worker_analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"pipeline": "english"})
    _worker_pass(0.0)  # fills the engine's caches


def _worker_pass(start_at: float) -> float:
    """One analysis of every document, begun at `start_at` on the clock of time.time()."""
    time.sleep(max(0.0, start_at - time.time()))
    return timed(lambda: [_worker_analyzer.process_results(d, {}) for d in _worker_documents], time.perf_counter)


def _two_processes_against_one(workers: multiprocessing.pool.Pool) -> float:
    alone = workers.apply(_worker_pass, (0.0,))
    start_at = time.time() + 0.05  # both begin together, whenever the second received its task
    together = workers.map(_worker_pass, [start_at, start_at], chunksize=1)
    return 2 * alone / max(together)


def compact_form(pipeline: kelvra.Pipeline, texts: list[str], rounds: int) -> None:
    documents = [pipeline(text) for text in texts]
    text_bytes = sum(len(d.text.encode()) for d in documents)
    blocks = [d.to_bytes() for d in documents]
    compact = sum(len(b) for b in blocks)
    json_size = sum(len(d.to_json().encode()) for d in documents)
    pickled = sum(len(pickle.dumps(d)) for d in documents)
    print(f"compact form: {compact / text_bytes:.2f}x the UTF-8 text (pickled {pickled / text_bytes:.2f}x, "
          f"JSON {json_size / text_bytes:.2f}x)")
    write = statistics.median(timed(lambda: [d.to_bytes() for d in documents], time.process_time)
                              for _ in range(rounds))
    read = statistics.median(timed(lambda: [kelvra.Document.from_bytes(b) for b in blocks], time.process_time)
                             for _ in range(rounds))
    print(f"compact form, written: {len(documents) / write:,.0f} documents/s ({text_bytes / write / 1e6:,.0f} MB of "
          f"text/s); read back: {len(documents) / read:,.0f} documents/s ({text_bytes / read / 1e6:,.0f} MB/s)")


if __name__ == "__main__":
    main()
