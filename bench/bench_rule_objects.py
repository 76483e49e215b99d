"""Cost of the getters of rule objects against a minimal pybind11 getter returning a short str.

Real ranges over an analysed 50-token sentence of manual-page prose: `annotation_range.text`
of a one-token concept, `python_token.literal`, and, for scale, `text` of the whole sentence
and `find()` over it, among five concepts. Measured twice: inside a rule action (the capture
of a rule on one word, while the engine runs the action) and from `results.get_concept`
after the analysis. Next to them, in the same process and interleaved with them, the
property `minimal_getter.holder().text_property`: both getters are properties, so that is
the reference; the same as a method is shown for scale. Each figure is the best of the
passes, in processor time of this thread, less the cost of the timing loop itself.

Run: .venv/bin/python bench/bench_rule_objects.py build/local/bench [--runs 9]
"""

import argparse
import json
import sys
import tempfile
import time
import timeit
from pathlib import Path

from man_pages import MAN, page_paragraphs, pick_pages

AIM = 1.3
SENTENCE_AIM = 2.0  # a sentence's text: one engine call, however many tokens
SEED = 11
SENTENCE_TOKENS = 50
CALLS = 200_000
MODULE = """\
measure = None      # set by the benchmark: measure(match_info) -> figures
figures = []


def action(user_data):
    from kelvra.package.lib import kelvra_plugin
    if not figures:
        figures.append(measure(kelvra_plugin.match_info()))
    return True
"""

STATEMENTS = {
    "minimal": "holder.text()",
    "minimal_property": "holder.text_property",
    "range_text": "word.text",
    "token_literal": "token.literal",
    "sentence_text": "sentence.text",
    "find": "sentence.find('Person')",
}


def sentence_words() -> list[str]:
    """49 distinct-enough words of prose; with a full stop, one sentence of 50 tokens."""
    words = []
    for page in pick_pages([MAN / "man1"], SEED, max_per_family=5):
        for paragraph in page_paragraphs(page):
            words += [w for w in paragraph.split() if w.isalpha() and w.islower()]
            if len(words) >= SENTENCE_TOKENS - 1:
                return words[:SENTENCE_TOKENS - 1]
    raise SystemExit("not enough prose under /usr/share/man")


def best(namespace: dict, runs: int) -> dict[str, float]:
    """Seconds per call of each statement: best of `runs` interleaved passes, less the loop."""
    timers = {name: timeit.Timer(code, timer=time.thread_time, globals=namespace)
              for name, code in STATEMENTS.items()}
    loop = timeit.Timer("pass", timer=time.thread_time)
    times = {name: float("inf") for name in STATEMENTS}
    empty = float("inf")
    for _ in range(runs):
        empty = min(empty, loop.timeit(CALLS) / CALLS)
        for name, timer in timers.items():
            times[name] = min(times[name], timer.timeit(CALLS) / CALLS)
    return {name: max(t - empty, 0.0) for name, t in times.items()}


def report(title: str, figures: dict[str, float]) -> None:
    base = figures["minimal_property"]
    print(title)
    print(f"  minimal pybind11 getter, short str     {base * 1e9:7.1f} ns  (the reference)")
    print(f"  the same as a method                   {figures['minimal'] * 1e9:7.1f} ns")
    for name, label, aim in [("range_text", "annotation_range.text, one token", AIM),
                             ("token_literal", "python_token.literal", AIM),
                             ("sentence_text", f"annotation_range.text, {SENTENCE_TOKENS} tokens", SENTENCE_AIM)]:
        ratio = figures[name] / base
        verdict = "meets the aim" if ratio <= aim else "short of the aim"
        print(f"  {label:38} {figures[name] * 1e9:7.1f} ns  {ratio:5.2f}x  ({verdict} of at most {aim}x)")
    label = f"find() over {SENTENCE_TOKENS} tokens, 5 concepts"
    print(f"  {label:38} {figures['find'] * 1e9:7.1f} ns  {figures['find'] / base:5.2f}x  (a walk: no aim)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_folder", type=Path, help="the build tree's bench folder")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    sys.path.insert(0, str(args.bench_folder))
    import minimal_getter
    import _kelvra_sdk as K

    words = sentence_words()
    text = " ".join(words) + "."
    # The measured word and the concepts for find() to pass over: words that occur once.
    once = [n for n, w in enumerate(words) if words.count(w) == 1]
    target = once[len(once) // 2]
    pool = [n for n in once if n != target]
    others = pool[::max(len(pool) // 4, 1)][:4]
    person = others.pop(2)
    rules = (f"lexicon: {{ {', '.join(words[n] for n in others)} }} = Other;\n"
             f"lexicon: {{ {words[person]} }} = Person;\n"
             f"rule: {{ \"{words[target]}\" }} = ::python::bench_objects::action;\n")

    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / "bench_objects.py").write_text(MODULE)
        (Path(folder) / "bench.rules").write_text(rules)
        K.compile_domain("", {"source": f"{folder}/bench.rules", "output": f"{folder}/bench.kdom"})
        sys.path.insert(0, folder)
        import bench_objects

        holder = minimal_getter.holder()

        def measure(match) -> dict[str, float]:
            word, sentence = match.capture(), match.sentence()
            assert len(sentence.tokens) == SENTENCE_TOKENS and len(sentence.find("Person")) == 1
            return best({"holder": holder, "word": word, "token": word.tokens[0], "sentence": sentence},
                        args.runs)

        bench_objects.measure = measure
        engine = K.engine({"domain_path": folder, "language": "english"})
        results = K.analyzer(engine, {"pipeline": "english,bench"}).process_results(text, {})
        [in_action] = bench_objects.figures

    [only] = json.loads(results.to_json())["sentences"]
    spans = [(t["begin"], t["end"]) for t in only["tokens"]]
    results.add_concept(0, len(text), "Sentence", False)
    sentence = results.get_concept(0, len(text), "Sentence", False)
    word = results.get_concept(*spans[target], "action", False)
    after = best({"holder": holder, "word": word, "token": word.tokens[0], "sentence": sentence}, args.runs)

    print(f"Rule-object getters: {CALLS:,} calls per pass, best of {args.runs} interleaved passes, "
          f"timing loop subtracted\n")
    report("Inside a rule action (the engine runs the action; capture() and sentence()):", in_action)
    print()
    report("After the analysis (ranges from results.get_concept):", after)


if __name__ == "__main__":
    main()
