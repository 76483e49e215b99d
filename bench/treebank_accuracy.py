"""Accuracy of kelvra's analysis against the held-out text of annotated treebanks.

The text is the held-out part of each language's treebanks (tools/training/treebanks.py
fixes the split: English is measured on its development file, the other languages on one
sentence in ten), joined into documents of about 2 KB with gold sentence spans. Gold tokens
are surface tokens: a token that stands for several syntactic words (French "du", English
"don't") is one token, carrying the part of speech and lemma of its first word.

Each document is analysed through _kelvra_sdk with its language fixed by the analyzer's
option, and compared with the gold annotation:
* tokens: precision, recall and F1 of exact spans (code points);
* sentences: F1 of exact spans, a sentence spanning from its first token's begin to its
  last token's end (on both sides, so white space between sentences does not matter);
* UPOS: over gold tokens; right when a system token has exactly the gold span and its part
  of speech maps to the gold UPOS by UPOS_OF below (the engine has a single conjunction tag,
  Conj, which counts for both CCONJ and SCONJ); a gold token without a system token of its
  span counts as wrong;
* lemma: over gold tokens, right when the system token of that span has head.lower() ==
  lemma.lower(); beside it, the accuracy of taking the word itself as its lemma;
* words/s: gold tokens per second of analysis, one thread, the best of a few runs.

Beside them, language identification on short text: the held-out documents cut into pieces
of about LID_SIZE characters after whole words (as the manual-page benchmark cuts them),
each identified through _kelvra_sdk's language identifier with all six languages allowed;
"lang50" is the share identified as the right language, "lid n" the number of pieces and
"none" of them those without an answer (mostly addresses, numbers and rules: no prose).

Run with the project's venv, from the worktree:
    .venv/bin/python bench/treebank_accuracy.py [--language french] [--misses 20]
"""

import argparse
import json
import sys
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "training"))
import treebanks  # noqa: E402
from language_identification_accuracy import chunks  # noqa: E402

# The engine's parts of speech and the UPOS tags each one stands for.
UPOS_OF = {
    "Noun": {"NOUN"}, "Prop": {"PROPN"}, "Verb": {"VERB"}, "Aux": {"AUX"}, "Adj": {"ADJ"},
    "Adv": {"ADV"}, "Det": {"DET"}, "Pron": {"PRON"}, "Prep": {"ADP"},
    "Conj": {"CCONJ", "SCONJ"}, "Num": {"NUM"}, "Part": {"PART"}, "Intj": {"INTJ"},
    "Punct": {"PUNCT"}, "Sym": {"SYM"}, "X": {"X"},
}
LANGUAGES = ("english", "german", "french", "spanish", "italian", "dutch")
RUNS = 3
LID_SIZE = 50


class Tally:
    """Counts of one language, and the misses behind them."""

    def __init__(self):
        self.gold_tokens = self.system_tokens = self.matched_tokens = 0
        self.gold_sentences = self.system_sentences = self.matched_sentences = 0
        self.upos_right = self.lemma_right = self.form_as_lemma_right = 0
        self.span_misses: Counter = Counter()
        self.upos_misses: Counter = Counter()
        self.lemma_misses: Counter = Counter()
        self.sentence_misses: Counter = Counter()

    def add(self, document: treebanks.Document, analysed: dict) -> None:
        system = [t for s in analysed["sentences"] for t in s["tokens"]]
        by_span = {(t["begin"], t["end"]): t for t in system}
        self.gold_tokens += len(document.tokens)
        self.system_tokens += len(system)
        for gold in document.tokens:
            found = by_span.get((gold.begin, gold.end))
            self.form_as_lemma_right += gold.form.lower() == gold.lemma.lower()
            if found is None:
                self.span_misses[(gold.form, self._covering(system, gold))] += 1
                continue
            self.matched_tokens += 1
            if gold.upos in UPOS_OF.get(found["pos"], ()):
                self.upos_right += 1
            else:
                self.upos_misses[(gold.form, gold.upos, found["pos"])] += 1
            if found["head"].lower() == gold.lemma.lower():
                self.lemma_right += 1
            else:
                self.lemma_misses[(gold.form, gold.lemma, found["head"])] += 1
        gold_sentences = {}  # span -> the form of its last token
        for begin, end in document.sentences:
            inside = [t for t in document.tokens if t.begin >= begin and t.end <= end]
            if inside:
                gold_sentences[(inside[0].begin, inside[-1].end)] = inside[-1].form
        system_sentences = {(s["tokens"][0]["begin"], s["tokens"][-1]["end"]): s["tokens"][-1]["literal"]
                            for s in analysed["sentences"] if s["tokens"]}
        self.gold_sentences += len(gold_sentences)
        self.system_sentences += len(system_sentences)
        self.matched_sentences += len(gold_sentences.keys() & system_sentences.keys())
        gold_ends = {end for _, end in gold_sentences}
        system_ends = {end for _, end in system_sentences}
        last_end = max(gold_ends, default=0)
        for (_, end), last in gold_sentences.items():
            if end not in system_ends and end != last_end:
                self.sentence_misses[("no end after", last)] += 1
        for (_, end), last in system_sentences.items():
            if end not in gold_ends:
                self.sentence_misses[("wrong end after", last)] += 1

    @staticmethod
    def _covering(system: list[dict], gold: treebanks.Token) -> str:
        """The system's tokens over the gold token's span, separated by a bar."""
        inside = [t["literal"] for t in system if t["begin"] < gold.end and t["end"] > gold.begin]
        return " | ".join(inside) if inside else "(none)"


def f1(precision: float, recall: float) -> float:
    return 2 * precision * recall / (precision + recall) if precision + recall else 0.0


def ratio(part: int, whole: int) -> float:
    return part / whole if whole else 0.0


def measure(language: str) -> tuple[str, Tally]:
    """The table row of a language, and its tally."""
    import _kelvra_sdk

    _, held_out = treebanks.split(language)
    documents = treebanks.documents(held_out)
    engine = _kelvra_sdk.engine({})
    analyzer = _kelvra_sdk.analyzer(engine, {"language": language})
    tally = Tally()
    for document in documents:
        tally.add(document, json.loads(analyzer.process_results(document.text, {}).to_json()))

    seconds = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for document in documents:
            analyzer.process_results(document.text, {})
        seconds.append(time.perf_counter() - start)

    identifier = _kelvra_sdk.lid(engine, {})
    pieces = [piece for document in documents for piece in chunks(document.text, LID_SIZE)]
    answers = Counter(identifier.language_identification(piece) for piece in pieces)

    token_p = ratio(tally.matched_tokens, tally.system_tokens)
    token_r = ratio(tally.matched_tokens, tally.gold_tokens)
    sentence_p = ratio(tally.matched_sentences, tally.system_sentences)
    sentence_r = ratio(tally.matched_sentences, tally.gold_sentences)
    row = (f"{language:<8} {len(documents):5} {tally.gold_tokens:7} "
           f"{100 * token_p:6.1f} {100 * token_r:6.1f} {100 * f1(token_p, token_r):6.1f} "
           f"{tally.gold_sentences:6} {100 * f1(sentence_p, sentence_r):6.1f} "
           f"{100 * ratio(tally.upos_right, tally.gold_tokens):6.1f} "
           f"{100 * ratio(tally.lemma_right, tally.gold_tokens):6.1f} "
           f"{100 * ratio(tally.form_as_lemma_right, tally.gold_tokens):6.1f} "
           f"{tally.gold_tokens / min(seconds):11,.0f} "
           f"{100 * ratio(answers[language], len(pieces)):6.1f} {len(pieces):6} {answers['']:5}")
    return row, tally


def report(language: str, tally: Tally, count: int) -> None:
    """The most frequent misses."""
    out = sys.stdout
    print(f"\n== {language}: token spans missed (gold token -> system tokens over its span)", file=out)
    for (form, system), n in tally.span_misses.most_common(count):
        print(f"  {n:5}  {form!r:<24} -> {system}", file=out)
    print(f"== {language}: parts of speech (gold form, gold UPOS -> system pos)", file=out)
    for (form, upos, pos), n in tally.upos_misses.most_common(count):
        print(f"  {n:5}  {form!r:<24} {upos:<6} -> {pos}", file=out)
    print(f"== {language}: lemmas (gold form, gold lemma -> system head)", file=out)
    for (form, lemma, head), n in tally.lemma_misses.most_common(count):
        print(f"  {n:5}  {form!r:<24} {lemma!r:<20} -> {head!r}", file=out)
    print(f"== {language}: sentences (gold end the system missed; "
          "system end not in the gold; by the last token)", file=out)
    for (kind, text), n in tally.sentence_misses.most_common(count):
        print(f"  {n:5}  {kind:<15} {text!r}", file=out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--language", choices=LANGUAGES, help="measure this language only")
    parser.add_argument("--misses", type=int, default=0, metavar="N",
                        help="print the N most frequent span, UPOS and lemma misses per language")
    args = parser.parse_args()

    print("Held-out treebank text (tools/training/treebanks.py), ~2 KB documents, language fixed.")
    print("Spans exact, in code points. UPOS: the engine's one conjunction tag Conj counts for")
    print("both CCONJ and SCONJ. Lemma: case-insensitive; 'form' = the word taken as its own lemma.")
    print(f"words/s: gold tokens per second of analysis, one thread, best of {RUNS} runs.")
    print(f"lang{LID_SIZE}: language identified right on the documents cut into pieces of about "
          f"{LID_SIZE} characters;")
    print("lid n: the number of pieces; none: pieces without an answer (no prose to tell by).\n")
    print(f"{'language':<8} {'docs':>5} {'tokens':>7} {'tok P':>6} {'tok R':>6} {'tok F1':>6} "
          f"{'sents':>6} {'sen F1':>6} {'UPOS':>6} {'lemma':>6} {'form':>6} {'words/s':>11} "
          f"{f'lang{LID_SIZE}':>6} {'lid n':>6} {'none':>5}")
    tallies = []
    for language in [args.language] if args.language else LANGUAGES:
        row, tally = measure(language)
        print(row, flush=True)
        tallies.append((language, tally))
    if args.misses:
        for language, tally in tallies:
            report(language, tally, args.misses)


if __name__ == "__main__":
    main()
