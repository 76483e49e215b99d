"""Matching alone: a kelvra domain against spaCy's Matcher and PhraseMatcher, on the same text.

The corpus is the manual-page prose of the analysis benchmarks (english_corpus.py) in
documents of about 2 KB. Both sides get one gazetteer and one set of token patterns,
generated from a single description (`Element`) and written out in each one's form, at two
sizes: 1,000 entries and 50 rules, and 10,000 entries and 500 rules.

* kelvra: the entries as lexicons (written in lower case, so they match any case), the
  patterns as rules; timed is `domain.process(result)` over results analysed beforehand
  (a fresh set for each pass, since a domain changes them in place), not the analysis.
* spaCy: the entries in a PhraseMatcher on LOWER, the patterns in a Matcher, each with
  greedy="LONGEST" (kelvra's leftmost-longest matches that do not overlap within a rule);
  timed is `matcher(doc)` and `phrase_matcher(doc)` over docs that `spacy.blank("en")`
  made beforehand. A blank pipeline has its tokenizer only, so the patterns test what the
  tokenizer gives: ORTH, LOWER, SHAPE, LENGTH, the IS_ and LIKE_ flags, IN sets and the
  operators ! ? * + {n,m}.

The rules use token tests of shapes, flags, lengths and sets, negation, the wildcard,
bounded repetition and literals in any case. Both sides are timed in processor time,
interleaved, best of the rounds. The match counts are a check that the patterns mean the
same; they differ somewhat, since the tokenizers differ and kelvra matches sentence by
sentence while a blank spaCy document has no sentences.

Run: .venv/bin/python bench/bench_matchers.py [--megabytes 4] [--rounds 3]
"""

import argparse
import random
import re
import tempfile
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

import english_corpus
from rule_domains import concepts_and_tokens, engine_and_analyzer, load_domain, matching_seconds, processor_seconds

AIM = 5.0
SIZES = [(1_000, 50), (10_000, 500)]
ENTRIES_PER_LEXICON = 500
SPACY_FLAGS = {"digit": "IS_DIGIT", "alpha": "IS_ALPHA", "punct": "IS_PUNCT", "title": "IS_TITLE",
               "upper": "IS_UPPER", "like_number": "LIKE_NUM",
               "like_email": "LIKE_EMAIL", "like_url": "LIKE_URL"}
SHAPES = ["Xxxxx", "xxxx", "Xxx", "XXXX", "dd", "d.d", "xx"]
Repeat = str | tuple[int | None, int | None] | None
# The kinds of rule (token_patterns) in turn: three of the first kind, two of most, one of
# like_url and like_email; the last two of the twenty start with a negation and the wildcard.
KIND_ORDER = [0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10]
KIND_NAMES = ['"Word"i [!punct]{1,3} [title]', '[lower: {...}] [alpha, length: 2..6]{2} !"the"i',
              '[shape: "..."] [lower: {...}]', '[like_number] [lower: {...}]', '[text: "Word"] _ [lower: "w"]',
              '[length: n..n+8] [lower: {...}] [punct]?', '[upper, length: 2..5] "Word"i{1,2} [alpha]',
              '[like_url] or [like_email]', '[digit] [lower: {...}]+', '![lower: {...}] "Word"i [title]',
              '_ "Word"i [title]']


@dataclass(frozen=True)
class Element:
    """One token of a pattern. `literal`: that word in any case; otherwise the conditions
    in order, (field, value) with field text, lower (a tuple of words), shape, length (least,
    most) or a flag with True or False; neither: any token. `negated`: a token that does
    not match; `repeat`: ?, *, + or (least, most), None for an open end."""
    literal: str | None = None
    conditions: tuple[tuple[str, object], ...] = ()
    negated: bool = False
    repeat: Repeat = None


def quoted(word: str) -> str:
    return f'"{word}"'


def repeat_text(repeat: Repeat) -> str:
    if repeat is None or isinstance(repeat, str):
        return repeat or ""
    least, most = repeat
    if least == most:
        return f"{{{least}}}"
    return f"{{{'' if least is None else least},{'' if most is None else most}}}"


# --- the description in kelvra's rule language ------------------------------------------

def kelvra_condition(field: str, value: object) -> str:
    if isinstance(value, bool):
        return field if value else f"!{field}"
    if field == "lower" and len(value) > 1:
        return f"lower: {{ {', '.join(map(quoted, value))} }}"
    if field == "lower":
        return f"lower: {quoted(value[0])}"
    if field == "length":
        least, most = value
        return f"length: {least}" if least == most else f"length: {least}..{'' if most is None else most}"
    return f"{field}: {quoted(value)}"


def kelvra_element(element: Element) -> str:
    if element.literal is not None:
        text = f"{quoted(element.literal)}i"
    elif element.conditions:
        text = f"[{', '.join(kelvra_condition(f, v) for f, v in element.conditions)}]"
    else:
        text = "_"
    return ("!" if element.negated else "") + text + repeat_text(element.repeat)


def kelvra_rules(entries: list[list[str]], patterns: list[list[Element]]) -> str:
    lines = [f"lexicon: {{ {', '.join(map(quoted, group))} }} = Lex{number};"
             for number, group in enumerate(entries)]
    lines += [f"rule: {{ {' '.join(map(kelvra_element, pattern))} }} = Rule{number};"
              for number, pattern in enumerate(patterns)]
    return "\n".join(lines) + "\n"


# --- the same for spaCy ------------------------------------------------------------------

def spacy_token(element: Element) -> dict:
    token: dict = {}
    if element.literal is not None:
        token["LOWER"] = element.literal.lower()
    for field, value in element.conditions:
        if isinstance(value, bool):
            token[SPACY_FLAGS[field]] = value
        elif field == "lower":
            token["LOWER"] = value[0] if len(value) == 1 else {"IN": list(value)}
        elif field == "length":
            least, most = value
            token["LENGTH"] = least if least == most else {
                key: bound for key, bound in ((">=", least), ("<=", most)) if bound is not None}
        else:
            token[{"text": "ORTH", "shape": "SHAPE"}[field]] = value
    if element.negated:
        token["OP"] = "!"
    elif element.repeat is not None:
        token["OP"] = repeat_text(element.repeat)
    return token


def spacy_matchers(nlp, entries: list[list[str]], patterns: list[list[Element]]):
    from spacy.matcher import Matcher, PhraseMatcher

    phrases = PhraseMatcher(nlp.vocab, attr="LOWER")
    for number, group in enumerate(entries):
        phrases.add(f"Lex{number}", [nlp.make_doc(entry) for entry in group])
    matcher = Matcher(nlp.vocab)
    for number, pattern in enumerate(patterns):
        matcher.add(f"Rule{number}", [[spacy_token(e) for e in pattern]], greedy="LONGEST")
    return phrases, matcher


# --- generation from the corpus's own words ----------------------------------------------

@dataclass
class Vocabulary:
    lower: list[str]     # words in lower case, most common first
    titled: list[str]    # words written with a capital first
    pairs: list[str]     # two lower-case words in a row


def vocabulary(documents: list[str]) -> Vocabulary:
    plain = re.compile(r"[a-z]+|[A-Z][a-z]+")
    lower, titled, pairs = Counter(), Counter(), Counter()
    for document in documents:
        words = document.split()
        for word, after in zip(words, words[1:] + [""]):
            if not plain.fullmatch(word):
                continue
            (lower if word.islower() else titled)[word] += 1
            if word.islower() and after.islower() and plain.fullmatch(after):
                pairs[f"{word} {after}"] += 1
    return Vocabulary(*([w for w, _ in counts.most_common()] for counts in (lower, titled, pairs)))


def gazetteer(words: Vocabulary, count: int, rng: random.Random) -> list[list[str]]:
    """Entries in lower case, as a gazetteer holds them: words of the corpus that are not
    among its thousand most common, pairs of words seen together, and names it lacks; in
    lexicons of ENTRIES_PER_LEXICON."""
    entries = []
    for number in range(count):
        if number % 3 == 0:
            entries.append(rng.choice(words.lower[1000:]))
        elif number % 3 == 1:
            entries.append(rng.choice(words.pairs[100:]))
        else:
            entries.append(f"nowhere{number}")
    return [entries[at:at + ENTRIES_PER_LEXICON] for at in range(0, count, ENTRIES_PER_LEXICON)]


def token_patterns(words: Vocabulary, count: int, rng: random.Random) -> list[list[Element]]:
    """Rules of twenty kinds in turn; one in twenty starts with a negation and one with
    the wildcard, which are tried at every token."""
    def common(n: int) -> tuple[str, ...]:
        return tuple(rng.sample(words.lower[:300], n))

    def middling(n: int) -> tuple[str, ...]:
        return tuple(rng.sample(words.lower[300:5000], n))

    def capital() -> str:
        return rng.choice(words.lower[300:5000]).capitalize()

    def test(*conditions: tuple[str, object], repeat: Repeat = None) -> Element:
        return Element(conditions=conditions, repeat=repeat)

    def of_kind(kind: int) -> list[Element]:
        if kind == 0:   # "Word"i [!punct]{1,3} [title]
            return [Element(literal=capital()), test(("punct", False), repeat=(1, 3)), test(("title", True))]
        if kind == 1:   # [lower: {...}] [alpha, length: 2..6]{2} !"the"i
            return [test(("lower", middling(3))), test(("alpha", True), ("length", (2, 6)), repeat=(2, 2)),
                    Element(literal="the", negated=True)]
        if kind == 2:   # [shape: "Xxxxx"] [lower: {...}]
            return [test(("shape", rng.choice(SHAPES))), test(("lower", middling(2)))]
        if kind == 3:   # [like_number] [lower: {...}]
            return [test(("like_number", True)), test(("lower", common(3)))]
        if kind == 4:   # [text: "Word"] _ [lower: "w"]
            return [test(("text", rng.choice(words.titled[:2000]))), Element(), test(("lower", common(1)))]
        if kind == 5:   # [length: n..n+8] [lower: {...}] [punct]?
            least = rng.randint(10, 16)
            return [test(("length", (least, least + 8))), test(("lower", common(4))), test(("punct", True), repeat="?")]
        if kind == 6:   # [upper, length: 2..5] "Word"i{1,2} [alpha]
            return [test(("upper", True), ("length", (2, 5))), Element(literal=capital(), repeat=(1, 2)),
                    test(("alpha", True))]
        if kind == 7:   # [like_url] or [like_email]
            return [test((rng.choice(["like_url", "like_email"]), True))]
        if kind == 8:   # [digit] [lower: {...}]+
            return [test(("digit", True)), test(("lower", middling(5)), repeat="+")]
        if kind == 9:   # ![lower: {...}] "Word"i [title]
            return [Element(conditions=(("lower", common(3)),), negated=True), Element(literal=capital()),
                    test(("title", True))]
        return [Element(), Element(literal=capital()), test(("title", True))]  # _ "Word"i [title]

    return [of_kind(kind_of(number)) for number in range(count)]


def kind_of(rule: int) -> int:
    return KIND_ORDER[rule % len(KIND_ORDER)]


# --- the run -----------------------------------------------------------------------------

def per_second(amount: float, seconds: float) -> str:
    return f"{amount / seconds:>14,.0f}"


def print_by_kind(rules_count: int, ours: Counter[str], theirs: Counter[str]) -> None:
    """Rule matches by kind of rule, kelvra's next to spaCy's."""
    by_kind = [[0, 0] for _ in KIND_NAMES]
    for rule in range(rules_count):
        by_kind[kind_of(rule)][0] += ours[f"Rule{rule}"]
        by_kind[kind_of(rule)][1] += theirs[f"Rule{rule}"]
    print(f"  {'rule matches by kind':<50} {'kelvra':>8} {'spaCy':>8}")
    for name, (mine, other) in zip(KIND_NAMES, by_kind):
        print(f"    {name:<48} {mine:>8,} {other:>8,}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=4.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    import spacy

    documents = english_corpus.documents_of_about(english_corpus.paragraphs(args.megabytes))
    megabytes = sum(len(d.encode()) for d in documents) / 1e6
    words = vocabulary(documents)
    nlp = spacy.blank("en")
    docs = [nlp.make_doc(document) for document in documents]
    spacy_tokens = sum(len(doc) for doc in docs)

    print(f"corpus: {len(documents):,} documents of about {english_corpus.DOCUMENT_BYTES} bytes, "
          f"{megabytes:.1f} MB of manual-page prose; spaCy {spacy.__version__}")
    print(f"matching alone, processor time, best of {args.rounds} interleaved rounds; "
          "tokens as each side's tokenizer counts them\n")
    met = True
    with tempfile.TemporaryDirectory() as folder:
        engine, analyzer = engine_and_analyzer(Path(folder))
        for entries_count, rules_count in SIZES:
            rng = random.Random(20240601 + rules_count)
            entries = gazetteer(words, entries_count, rng)
            patterns = token_patterns(words, rules_count, rng)
            name = f"matchers_{entries_count}_{rules_count}"
            domain = load_domain(engine, Path(folder), name, kelvra_rules(entries, patterns))
            phrases, matcher = spacy_matchers(nlp, entries, patterns)

            spacy_found: list[list] = []  # the matches of the last pass, entries' and rules'

            def spacy_pass() -> None:
                spacy_found.clear()
                for doc in docs:
                    spacy_found.append(matcher(doc))
                    spacy_found.append(phrases(doc))

            ours = theirs = float("inf")
            for _ in range(args.rounds):
                ours = min(ours, matching_seconds(domain, analyzer, documents))
                theirs = min(theirs, processor_seconds(spacy_pass))

            found, our_tokens, _ = concepts_and_tokens(domain, analyzer, documents)
            our_lexicon = sum(n for uri, n in found.items() if uri.startswith("Lex"))
            our_rules = sum(n for uri, n in found.items() if uri.startswith("Rule"))
            theirs_found = Counter(nlp.vocab.strings[key] for matches in spacy_found for key, _, _ in matches)
            their_lexicon = sum(n for key, n in theirs_found.items() if key.startswith("Lex"))
            their_rules = sum(n for key, n in theirs_found.items() if key.startswith("Rule"))

            label = f"{entries_count:,} entries, {rules_count} rules"
            print(f"{label}:")
            print(f"  {'':<34} {'seconds':>8} {'MB/s':>8} {'tokens/s':>14} {'entry matches':>14} {'rule matches':>13}")
            print(f"  {'kelvra domain.process':<34} {ours:>8.3f} {megabytes / ours:>8.1f} "
                  f"{per_second(our_tokens, ours)} {our_lexicon:>14,} {our_rules:>13,}")
            print(f"  {'spaCy matcher + phrase_matcher':<34} {theirs:>8.3f} {megabytes / theirs:>8.1f} "
                  f"{per_second(spacy_tokens, theirs)} {their_lexicon:>14,} {their_rules:>13,}")
            ratio = theirs / ours
            line = f"  kelvra against spaCy, {label}: {ratio:.2f}x faster"
            if rules_count == SIZES[-1][1]:
                met = ratio >= AIM
                line += f" (aim: at least {AIM:.0f}x: {'met' if met else 'short of the aim'})"
            print(line)
            print_by_kind(rules_count, found, theirs_found)
            print(flush=True)
    print("match counts differ somewhat: the tokenizers differ, and kelvra matches within sentences")
    if not met:
        print("short of the aim")


if __name__ == "__main__":
    main()
