"""Words per second of analysis: kelvra's process_results against spaCy's tokenizer.

The corpus is English prose from the manual pages under /usr/share/man (see man_pages.py),
one document per page, several MB in all. kelvra splits sentences and tokens, stems and
tags every token; spaCy's blank English pipeline only tokenizes. Words are counted the
same way for both: the whitespace-separated words of the corpus.

Run with the project's venv (spaCy from requirements-bench.txt):
    .venv/bin/python bench/bench_analysis.py [--megabytes 8]
"""

import argparse
import json
import os
import platform
import threading
import time
from pathlib import Path

from man_pages import english_prose

SEED = 7


def corpus(megabytes: float) -> list[str]:
    """Documents (one per page) until the corpus holds `megabytes` of UTF-8."""
    wanted = int(megabytes * 1024 * 1024)
    documents, size = [], 0
    for prose in english_prose(SEED):
        document = "\n\n".join(prose)
        documents.append(document)
        size += len(document.encode())
        if size >= wanted:
            break
    return documents


def best_of(runs: int, work) -> float:
    """The fastest of several runs, in seconds: the least disturbed by the rest of the machine."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=8.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    import _kelvra_sdk
    import spacy

    documents = corpus(args.megabytes)
    words = sum(len(d.split()) for d in documents)
    size = sum(len(d.encode()) for d in documents)
    print(f"corpus: {len(documents)} manual pages, {size / 1e6:.1f} MB, {words:,} words")
    print(f"machine: {os.cpu_count()} cores, {platform.processor() or platform.machine()}, "
          f"Python {platform.python_version()}, spaCy {spacy.__version__}\n")

    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": "english"})
    tokenizer = spacy.blank("en").tokenizer
    one_document = "\n\n".join(documents)

    def kelvra_all():
        for document in documents:
            analyzer.process_results(document, {})

    def kelvra_two_threads():
        halves = [documents[0::2], documents[1::2]]
        threads = [threading.Thread(target=lambda h=h: [analyzer.process_results(d, {}) for d in h])
                   for h in halves]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def spacy_all():
        for document in documents:
            tokenizer(document)

    kelvra_all()  # loads lexicons and boundary rules once, as any long-running program would
    results = [
        ("kelvra process_results, one page per document", best_of(args.runs, kelvra_all)),
        ("kelvra process_results, the corpus as one document",
         best_of(args.runs, lambda: analyzer.process_results(one_document, {}))),
        ("kelvra process_results, 2 threads", best_of(args.runs, kelvra_two_threads)),
        ("spaCy blank('en') tokenizer, one page per document", best_of(args.runs, spacy_all)),
        ("spaCy blank('en') tokenizer, the corpus as one document",
         best_of(args.runs, lambda: tokenizer(one_document))),
    ]
    for label, seconds in results:
        print(f"{label:<58} {words / seconds:>12,.0f} words/s  ({seconds:.2f} s)")

    sample = analyzer.process_results(documents[0], {})
    meta = json.loads(sample.metadata())
    print(f"\nkelvra does per document: sentences ({meta['sentences']} in the first page), tokens, "
          "a stem, a lemma and a part of speech per token.")


if __name__ == "__main__":
    main()
