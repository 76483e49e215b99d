"""Cost of one Python rule action against a raw C-API call of the same function.

A trivial Python target (`hit`, returning True) is put on a lexicon of common English words,
and 2 KB documents of manual-page prose are analysed with it and with the same lexicon giving
a plain concept. The difference, divided by the number of matches, is the cost of one action:
engine -> plug-in -> Python -> result -> free_result. Next to it, measured in this same process,
the raw call: native code on a thread without the GIL takes it with PyGILState_Ensure, calls
`hit(dict)`, and lets it go. Then the same in a native host (bench_python_actions_native),
where the plug-in starts the interpreter itself. Every figure is processor time of the
thread that does the work. The three are measured document by document, one right after the
other (the raw call as many times as the document has actions), and each document counts
with its best pass: the speed of this shared machine changes by up to 2x from one second to
the next, and a figure taken a moment apart from the others would carry that change.

Run: .venv/bin/python bench/bench_python_actions.py build/local/bench [--documents 400]
"""

import argparse
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

from man_pages import english_prose

SEED = 7
AIM = 1.8
WORDS = "the, a, an, of, to, and, or, is, in, for, with, by, on, as, be, it, that, this, are"
MODULE = "def hit(user_data):\n    return True\n"


def documents(count: int, size: int = 2048) -> list[str]:
    """`count` pieces of about `size` bytes of prose, cut at spaces."""
    pieces, current = [], []
    length = 0
    for prose in english_prose(SEED):
        for word in " ".join(prose).replace("\f", " ").split():
            current.append(word)
            length += len(word.encode()) + 1
            if length >= size:
                pieces.append(" ".join(current))
                current, length = [], 0
                if len(pieces) == count:
                    return pieces
    return pieces


def best_per_document(runs: int, analyzers: list, docs: list[tuple[str, int]],
                      raw_call: Callable[[int], float]) -> list[float]:
    """For each analyzer, the sum over the documents of each document's least processor time
    (this thread's) in `runs` passes, and last the same for `raw_call(n)`, which gives the
    seconds of n raw calls, made right after each document with n its number of actions. The
    analyzers take turns document by document, so that a slower spell of the machine hits
    them alike; a spell costs the few documents it hits, not the whole pass. `runs` is even, so
    that each order comes as often."""
    best = [[float("inf")] * len(docs) for _ in range(len(analyzers) + 1)]
    for run in range(runs):
        # The first analysis of a text pays some 25 us more than the next (its UTF-8 copy
        # made, its memory cold): the order changes every pass, so each analyzer has its
        # best pass among those in which it came later.
        turns = list(zip(best, analyzers))
        if run % 2:
            turns.reverse()
        for n, (doc, actions) in enumerate(docs):
            for times, analyzer in turns:
                start = time.thread_time()
                analyzer.process_results(doc, {})
                times[n] = min(times[n], time.thread_time() - start)
            best[-1][n] = min(best[-1][n], raw_call(actions))
    return [sum(times) for times in best]


def verdict(ratio: float) -> str:
    if ratio <= 0:  # the analyses without actions took longer: the machine was too busy
        return "disturbed: run it again"
    return f"{'meets the aim' if ratio <= AIM else 'short of the aim'} of at most {AIM}x"


def prepare(folder: Path) -> None:
    import _kelvra_sdk as K
    (folder / "bench_actions.py").write_text(MODULE)
    for name, target in [("python_actions", "::python::bench_actions::hit"), ("plain_concepts", "Hit")]:
        (folder / f"{name}.rules").write_text(f"lexicon: {{ {WORDS} }} = {target};\n")
        K.compile_domain("", {"source": str(folder / f"{name}.rules"), "output": str(folder / f"{name}.kdom")})


def python_host(folder: Path, docs: list[str], raw_library: Path, runs: int) -> None:
    import _kelvra_sdk as K
    sys.path.insert(0, str(folder))
    import bench_actions

    engine = K.engine({"domain_path": str(folder), "language": "english"})
    python = K.analyzer(engine, {"pipeline": "english,python_actions"})
    plain = K.analyzer(engine, {"pipeline": "english,plain_concepts"})
    counted = [(d, sum(len(s["concepts"]) for s in json.loads(plain.process_results(d, {}).to_json())["sentences"]))
               for d in docs]
    actions = sum(count for _, count in counted)
    for d in docs:  # warm: the module imported, the analyzers' caches filled
        python.process_results(d, {})

    raw = ctypes.PyDLL(str(raw_library))
    raw.raw_call_seconds.restype = ctypes.c_double
    raw.raw_call_seconds.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_long]
    user_data = {"language": "english", "document_id": "x"}

    def raw_calls(count: int) -> float:
        return raw.raw_call_seconds(bench_actions.hit, user_data, count) * count if count else 0.0

    with_python, without, raw_total = best_per_document(runs, [python, plain], counted, raw_calls)
    per_action = (with_python - without) / actions
    raw_call = raw_total / actions

    print(f"Python host: {len(docs)} documents of ~2 KB, {actions} actions "
          f"({actions / len(docs):.0f} per document)")
    print(f"  analysis with the Python target  {with_python / len(docs) * 1e6:9.1f} us per document")
    print(f"  analysis with a plain concept    {without / len(docs) * 1e6:9.1f} us per document")
    print(f"  one Python rule action           {per_action * 1e9:9.0f} ns")
    print(f"  raw C-API call of the function   {raw_call * 1e9:9.0f} ns")
    ratio = per_action / raw_call
    print(f"  ratio                            {ratio:9.2f}x  ({verdict(ratio)})")


def native_host(folder: Path, docs: list[str], binary: Path, runs: int) -> None:
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_")}
    env["PYTHONPATH"] = str(folder)
    print()
    ran = subprocess.run([str(binary), str(folder), str(runs), str(AIM)], input="\f".join(docs).encode(), env=env)
    if ran.returncode != 0:
        sys.exit(ran.returncode)
    print("  (a thread without a Python thread state pays for one at every raw call; the plug-in\n"
          "   keeps one per engine thread, so its actions cost the same on every thread)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_folder", type=Path, help="the build tree's bench folder")
    parser.add_argument("--documents", type=int, default=400)
    parser.add_argument("--runs", type=int, default=8)
    args = parser.parse_args()
    docs = documents(args.documents)
    with tempfile.TemporaryDirectory() as folder:
        prepare(Path(folder))
        python_host(Path(folder), docs, args.bench_folder / "raw_python_call.so", args.runs)
        native_host(Path(folder), docs, args.bench_folder / "bench_python_actions_native", args.runs)


if __name__ == "__main__":
    main()
