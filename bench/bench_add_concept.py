"""Cost of what rule actions and targets add, as the document or the target grows.

1. A Python action that adds a concept over its capture (`add_concept`), one per sentence,
   for texts of more and more sentences, next to the same action adding an attribute
   instead: both should cost the same per sentence whatever the length of the text.
2. A lexicon target with more and more attributes, each match giving them all to its
   concept: the cost of a match should grow with the number of attributes, no faster.

Figures are the best of a few runs of wall time, in this process.

Run: .venv/bin/python bench/bench_add_concept.py [--sentences 5000,10000,20000]
     [--attributes 1000,2000,4000,8000]
"""

import argparse
import sys
import tempfile
import time
from pathlib import Path

import _kelvra_sdk as K

MODULE = "kelvra_bench_adder"
ACTIONS = """\
from kelvra.package.lib.kelvra_plugin import match_info


def add_concept(user_data):
    match_info().capture().add_concept("Added")
    return True


def add_attribute(user_data):
    match_info().capture().add_attribute("added", "yes")
    return True
"""
RUNS = 3
MATCHES = 20


def best_time(work, runs: int = RUNS) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def compile_domain(folder: Path, name: str, rules: str) -> None:
    (folder / f"{name}.rules").write_text(rules)
    K.compile_domain("", {"source": str(folder / f"{name}.rules"), "output": str(folder / f"{name}.kdom")})


def analyzer(folder: Path, domain: str):
    engine = K.engine({"domain_path": str(folder)})
    return K.analyzer(engine, {"pipeline": f"english,{domain}"})


def concepts_per_sentence(folder: Path, sizes: list[int]) -> None:
    for action in ("add_concept", "add_attribute"):
        compile_domain(folder, action, f"lexicon: {{ tick }} = ::python::{MODULE}::{action};\n")
    print("1. an action per sentence; seconds for the text, microseconds per sentence")
    print(f"{'sentences':>10} {'add_concept':>12} {'per sentence':>13} {'add_attribute':>14} {'per sentence':>13}")
    for size in sizes:
        text = "A tick. " * size
        row = [f"{size:>10}"]
        for action in ("add_concept", "add_attribute"):
            run = analyzer(folder, action)
            seconds = best_time(lambda: run.process_results(text, {}))
            row.append(f"{seconds:>12.3f} {seconds / size * 1e6:>13.1f}")
        print(" ".join(row), flush=True)


def attributes_per_match(folder: Path, counts: list[int]) -> None:
    text = " ".join(["tick"] * MATCHES) + "."
    compile_domain(folder, "none", "lexicon: { tick } = Wide;\n")
    baseline = best_time(lambda: analyzer(folder, "none").process_results(text, {}))
    print(f"\n2. a target with N attributes; milliseconds per match ({MATCHES} matches a text, "
          "less the text without attributes)")
    print(f"{'attributes':>10} {'per match':>10} {'per attribute (us)':>19}")
    for count in counts:
        attributes = ", ".join(f'a{i}: "{i}"' for i in range(count))
        compile_domain(folder, f"wide{count}", f"lexicon: {{ tick }} = Wide({attributes});\n")
        run = analyzer(folder, f"wide{count}")
        seconds = best_time(lambda: run.process_results(text, {})) - baseline
        print(f"{count:>10} {seconds / MATCHES * 1e3:>10.3f} {seconds / MATCHES / count * 1e6:>19.3f}", flush=True)


def numbers(text: str) -> list[int]:
    return [int(n) for n in text.split(",") if n]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sentences", type=numbers, default=[5000, 10000, 20000])
    parser.add_argument("--attributes", type=numbers, default=[1000, 2000, 4000, 8000])
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / f"{MODULE}.py").write_text(ACTIONS)
        sys.path.insert(0, folder)
        concepts_per_sentence(Path(folder), options.sentences)
        attributes_per_match(Path(folder), options.attributes)


if __name__ == "__main__":
    main()
