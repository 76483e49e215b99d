"""Words per second of kelvra's analysis, and its share of raw ICU word segmentation.

The corpus is English prose from the manual pages (english_corpus.py), cut into documents
of about 2 KB on paragraph boundaries, and the same text as one large document. Measured
in one run, interleaved, best of several rounds:
* kelvra's `process_results` (sentences, tokens, a stem, a part of speech and a lemma per
  token) over the 2 KB documents, over the large document, and over the 2 KB documents
  shared by 2 threads (it releases the GIL);
* spaCy's blank English tokenizer (tokens only), for scale;
* the limit: raw ICU word and sentence boundaries over the same documents, nothing else
  (the C++ program icu_baseline, which gets the documents in a file), on one thread and
  shared by 2 threads: the control of what 2 threads can gain on this machine.
Words are counted the same way for all: the whitespace-separated words of the corpus.

Single-threaded runs are compared in processor time of the measuring thread, which what
else the machine runs takes little from. The threads are compared in wall time, which is
what they save, on free cores: each round waits (up to a minute) until the rest of the
machine leaves both cores idle, and only rounds in which the threads never waited for a
core count. Should no round be free, the figure is processor time per thread instead (the
single thread's time against the slower of the two), which says what free cores would
give, and the output says so. Each round starts two new threads: the first round's start
with no word forms described, later ones with the stores the threads before them left, as
the single thread works with its own. Each aim is printed with its figure, and "short of
the aim" where it is.

Run with the project's venv (spaCy from requirements-bench.txt):
    .venv/bin/python bench/bench_analysis.py BUILD/bench [--megabytes 4] [--rounds 5]
"""

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import english_corpus

SHARE_AIM_DOCUMENTS = 0.25  # of raw ICU word segmentation, 2 KB documents
SHARE_AIM_ONE_DOCUMENT = 0.35
THREADS_AIM = 1.85  # 2 threads against one, the same documents
FREE_CORE_WAIT = 60.0  # seconds a round waits for idle cores at most



@dataclass
class Best:
    """The fastest pass seen, in processor time of the measuring thread and in wall time."""
    cpu: float = float("inf")
    wall: float = float("inf")

    def keep(self, cpu: float, wall: float) -> None:
        self.cpu = min(self.cpu, cpu)
        self.wall = min(self.wall, wall)


def timed(best: Best, work, cpu_clock=time.thread_time) -> None:
    cpu, wall = cpu_clock(), time.perf_counter()
    work()
    best.keep(cpu_clock() - cpu, time.perf_counter() - wall)


def core_time() -> tuple[int, int]:
    """This thread's nanoseconds on a core and waiting for one, or zeros where the kernel
    does not say."""
    try:
        with open("/proc/thread-self/schedstat") as schedstat:
            on_core, waiting, _ = map(int, schedstat.read().split())
            return on_core, waiting
    except (OSError, ValueError):
        return 0, 0


def others_on_cores(seconds: float = 0.3) -> float:
    """How many cores' worth of processor time the rest of the machine took over `seconds`
    (this process sleeps meanwhile), from /proc/stat; 0 where the kernel does not say."""
    def ticks() -> tuple[int, int]:
        with open("/proc/stat") as stat:
            fields = [int(field) for field in stat.readline().split()[1:9]]
        return sum(fields) - fields[3] - fields[4], sum(fields)  # busy (not idle nor iowait), all

    try:
        busy, total = ticks()
        time.sleep(seconds)
        busy_after, total_after = ticks()
    except (OSError, ValueError):
        return 0.0
    return (busy_after - busy) / max(total_after - total, 1) * (os.cpu_count() or 1)


def wait_for_free_cores(timeout: float = FREE_CORE_WAIT) -> float:
    """Waits until the rest of the machine takes less than a tenth of a core; returns what it
    took at the last look (more than 0.1 when the wait timed out)."""
    deadline = time.monotonic() + timeout
    taken = others_on_cores()
    while taken >= 0.1 and time.monotonic() < deadline:
        taken = others_on_cores()
    return taken


@dataclass
class ThreadTime:
    """Where the threads' wall time went, summed over the threads, and the larger of the two
    threads' processor times."""
    wall: float = 0.0
    on_core: float = 0.0
    waiting_for_core: float = 0.0
    slower_cpu: float = 0.0
    pair_wall: float = float("inf")  # start of the first to end of the last

    def add(self, wall: float, on_core_ns: int, waiting_ns: int, cpu: float) -> None:
        self.wall += wall
        self.on_core += on_core_ns / 1e9
        self.waiting_for_core += waiting_ns / 1e9
        self.slower_cpu = max(self.slower_cpu, cpu)

    def on_free_cores(self) -> bool:
        """Neither thread waited for a core for more than 2% of its time."""
        return self.on_core > 0 and self.waiting_for_core <= 0.02 * self.wall


def in_two_threads(documents: list[str], analyse) -> ThreadTime:
    spent = ThreadTime()
    lock = threading.Lock()

    def work(half: list[str]) -> None:
        start, cpu, (on_core, waiting) = time.perf_counter(), time.thread_time(), core_time()
        for document in half:
            analyse(document)
        wall, cpu = time.perf_counter() - start, time.thread_time() - cpu
        on_core_end, waiting_end = core_time()
        with lock:
            spent.add(wall, on_core_end - on_core, waiting_end - waiting, cpu)

    threads = [threading.Thread(target=work, args=(half,)) for half in (documents[0::2], documents[1::2])]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    spent.pair_wall = time.perf_counter() - start
    return spent


def write_documents(path: Path, documents: list[str]) -> None:
    """icu_baseline's input: each document's byte length on a line, its bytes, a newline."""
    with path.open("wb") as out:
        for document in documents:
            data = document.encode()
            out.write(b"%d\n" % len(data) + data + b"\n")


def icu_pass(binary: Path, files: list[Path], bests: list[dict[str, Best]]) -> list[dict]:
    """One pass of icu_baseline over each file; keeps each kind's best in `bests`."""
    ran = subprocess.run([str(binary), "--passes", "1", *map(str, files)],
                         capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"{binary} failed ({ran.returncode}): {ran.stderr.strip()}")
    figures = [json.loads(line) for line in ran.stdout.splitlines()]
    for best, figure in zip(bests, figures):
        for kind in ("words", "sentences", "both"):
            best[kind].keep(figure[kind], figure[f"{kind}_wall"])
        best["two_threads"].keep(figure["both_two_threads_cpu"], figure["both_two_threads_wall"])
    return figures


def verdict(meets: bool) -> str:
    return "meets the aim" if meets else "short of the aim"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_folder", type=Path, help="the build tree's bench folder (has icu_baseline)")
    parser.add_argument("--megabytes", type=float, default=4.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    baseline = args.bench_folder / "icu_baseline"
    if not os.access(baseline, os.X_OK):
        sys.exit(f"{baseline} is missing: build the bench folder first")

    import _kelvra_sdk
    import spacy

    paragraphs = english_corpus.paragraphs(args.megabytes)
    documents = english_corpus.documents_of_about(paragraphs)
    one_document = english_corpus.one_document(paragraphs)
    words = english_corpus.word_count(documents)
    size = len(one_document.encode())
    load_before = os.getloadavg()[0]

    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": "english"})
    tokenizer = spacy.blank("en").tokenizer

    def analyse(document: str) -> None:
        analyzer.process_results(document, {})

    def analyse_documents() -> None:
        for document in documents:
            analyse(document)

    def tokenize_documents() -> None:
        for document in documents:
            tokenizer(document)

    runs = {name: Best() for name in ("documents", "one_document", "two_threads",
                                      "spacy_documents", "spacy_one_document")}
    thread_times: list[ThreadTime] = []
    icu = [{kind: Best() for kind in ("words", "sentences", "both", "two_threads")} for _ in range(2)]
    others_taken: list[float] = []
    analyse_documents()  # loads the model and boundary rules, as any long-running program would
    with tempfile.TemporaryDirectory() as folder:
        files = [Path(folder) / "documents.txt", Path(folder) / "one_document.txt"]
        write_documents(files[0], documents)
        write_documents(files[1], [one_document])
        # Interleaved, so that a slower spell of the machine hits every run alike.
        for _ in range(args.rounds):
            timed(runs["documents"], analyse_documents)
            timed(runs["one_document"], lambda: analyse(one_document))
            timed(runs["spacy_documents"], tokenize_documents)
            timed(runs["spacy_one_document"], lambda: tokenizer(one_document))
            # The threads, kelvra's and the control, right after the rest of the machine
            # left both cores idle.
            others_taken.append(wait_for_free_cores())
            # Processor time of the whole process here: both threads' work.
            timed(runs["two_threads"], lambda: thread_times.append(in_two_threads(documents, analyse)),
                  time.process_time)
            icu_counts = icu_pass(baseline, files, icu)
    load_after = os.getloadavg()[0]

    print(f"corpus: {len(documents):,} documents of about {english_corpus.DOCUMENT_BYTES} bytes "
          f"(manual-page prose cut on paragraphs), {size / 1e6:.1f} MB, {words:,} words; "
          f"the same text as one document")
    print(f"machine: {os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, "
          f"spaCy {spacy.__version__}; load average {load_before:.1f} before, {load_after:.1f} after")
    print(f"best of {args.rounds} interleaved rounds; 'cpu': per second of the measuring thread's "
          f"processor time (2 threads: both threads'), 'wall': per second of wall time\n")

    rows = [
        ("raw ICU word boundaries, 2 KB documents", icu[0]["words"]),
        ("raw ICU sentence boundaries, 2 KB documents", icu[0]["sentences"]),
        ("raw ICU words and sentences, 2 KB documents", icu[0]["both"]),
        ("raw ICU word boundaries, one document", icu[1]["words"]),
        ("raw ICU words and sentences, one document", icu[1]["both"]),
        ("kelvra process_results, 2 KB documents", runs["documents"]),
        ("kelvra process_results, one document", runs["one_document"]),
        ("kelvra process_results, 2 KB documents, 2 threads", runs["two_threads"]),
        ("spaCy blank('en') tokenizer, 2 KB documents", runs["spacy_documents"]),
        ("spaCy blank('en') tokenizer, one document", runs["spacy_one_document"]),
    ]
    print(f"{'run':<52} {'words/s cpu':>13} {'words/s wall':>13}")
    for label, best in rows:
        print(f"{label:<52} {words / best.cpu:>13,.0f} {words / best.wall:>13,.0f}")
    print(f"(ICU found {icu_counts[0]['word_boundaries']:,} word and {icu_counts[0]['sentence_boundaries']:,} "
          f"sentence boundaries in the 2 KB documents)\n")

    share_documents = icu[0]["words"].cpu / runs["documents"].cpu
    share_one = icu[1]["words"].cpu / runs["one_document"].cpu
    free_rounds = [t for t in thread_times if t.on_free_cores()]
    cpu_per_word_two_threads = runs["two_threads"].cpu / runs["documents"].cpu
    print("kelvra's speed as a share of raw ICU word segmentation (full analysis, tagger and lemmas "
          "included):")
    print(f"  2 KB documents    {share_documents:6.1%}  (aim: at least {SHARE_AIM_DOCUMENTS:.0%}: "
          f"{verdict(share_documents >= SHARE_AIM_DOCUMENTS)})")
    print(f"  one document      {share_one:6.1%}  (aim: at least {SHARE_AIM_ONE_DOCUMENT:.0%}: "
          f"{verdict(share_one >= SHARE_AIM_ONE_DOCUMENT)})")
    print(f"  of ICU words and sentences: {icu[0]['both'].cpu / runs['documents'].cpu:.1%} (2 KB documents), "
          f"{icu[1]['both'].cpu / runs['one_document'].cpu:.1%} (one document); no aim")
    icu_wall = icu[0]["both"].wall / icu[0]["two_threads"].wall
    icu_cpu = icu[0]["both"].cpu / icu[0]["two_threads"].cpu
    by_cpu = runs["documents"].cpu / min(t.slower_cpu for t in thread_times)
    if free_rounds:
        threads = runs["documents"].wall / min(t.pair_wall for t in free_rounds)
        how = f"wall time on free cores ({len(free_rounds)} of {args.rounds} rounds)"
        control = icu_wall
    else:
        threads = by_cpu
        how = ("processor time per thread: no round had free cores (the rest of the machine took "
               f"{min(others_taken):.1f} cores at best)")
        control = icu_cpu
    print(f"2 threads against 1 thread, 2 KB documents, {how}: {threads:.2f}x  "
          f"(aim: at least {THREADS_AIM}x: {verdict(threads >= THREADS_AIM)})")
    print(f"  control, raw ICU words and sentences on 2 threads, the same measure: {control:.2f}x")
    print(f"  by processor time per thread (the single thread's against the slower of the two): "
          f"kelvra {by_cpu:.2f}x, raw ICU {icu_cpu:.2f}x")
    print(f"  processor time per word with 2 threads: {cpu_per_word_two_threads:.2f}x one thread's "
          f"(above 1: the threads make each other's work dearer)")
    cause = ("the cores slowing each other, as they slow ICU's, not the engine's locks or shared lines"
             if by_cpu >= 0.9 * icu_cpu else
             "more than the cores slow ICU's: the engine's larger memory traffic (its tables are far "
             "larger than ICU's) on caches the cores share, or state the threads share")
    print(f"  kelvra's threads gain {(by_cpu - 1) / max(icu_cpu - 1, 1e-9):.0%} of what raw ICU's gain, which "
          f"share no data: each half of the work takes {2 / icu_cpu:.2f}x the processor time it takes alone in ICU's "
          f"threads and {2 / by_cpu:.2f}x in kelvra's; what 2 threads fall short of 2x is {cause}")
    spent = min(free_rounds or thread_times, key=lambda t: t.pair_wall)
    if spent.on_core > 0:
        blocked = spent.wall - spent.on_core - spent.waiting_for_core
        print(f"  the threads' time in their fastest round: {spent.on_core / spent.wall:.0%} on a core, "
              f"{spent.waiting_for_core / spent.wall:.0%} waiting for a core (the machine's other work), "
              f"{blocked / spent.wall:.0%} blocked (the GIL, locks)")
    print(f"kelvra against spaCy's tokenizer: {runs['spacy_documents'].cpu / runs['documents'].cpu:.2f}x "
          f"(2 KB documents), {runs['spacy_one_document'].cpu / runs['one_document'].cpu:.2f}x (one document)")


if __name__ == "__main__":
    main()
