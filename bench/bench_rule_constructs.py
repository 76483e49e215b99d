"""Matching cost per token of each rule construct, as sentences and rule sets grow.

For each construct, rules of that kind only are matched over manual-page words cut into
sentences of 100, 1,000 and 10,000 tokens (100 rules), and with 10, 100 and 1,000 rules
(sentences of 1,000 tokens). Every text holds the same number of tokens. The first ten rules
name common words of the text, the others words it lacks, one each, so the matches stay
the same as the rules grow and the figures show what the rules that cannot match there
cost: a flat row means a cost per token that depends neither on the sentence's length nor
on the size of the rule set.

Timed is `domain.process(result)` alone, over results analysed beforehand, in processor
time, best of the rounds; figures are nanoseconds per token. A construct is marked "NOT
flat" when a row's largest figure is more than FLAT times its smallest; what such a row
means is printed under the table.

Run: .venv/bin/python bench/bench_rule_constructs.py [--tokens 50000] [--rounds 3]
"""

import argparse
import re
import tempfile
from collections import Counter
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import english_corpus
from rule_domains import concepts_and_tokens, engine_and_analyzer, load_domain, matching_seconds

SENTENCE_TOKENS = [100, 1_000, 10_000]
RULE_COUNTS = [10, 100, 1_000]
FIXED_RULES = 100
FIXED_SENTENCE = 1_000
FLAT = 2.0
ACTIVE_RULES = 10
SHAPES = ["xxxx", "Xxxxx", "xx", "xxx", "Xxx", "dd"]
FLAGS = ["alpha", "title", "digit", "like_number", "upper", "punct"]
WORD = re.compile(r"[A-Za-z]+|\d+|,")


@dataclass(frozen=True)
class Construct:
    name: str
    rules: Callable[[int, list[str]], str]   # the rule text of N rules, given the common words
    note: str = ""                             # why its cost may grow, when it does


def word_pair(i: int, common: list[str]) -> tuple[str, str]:
    """Two words for rule i: common words of the text for the first ten rules, and words
    it lacks (letters only, as "zqbc" for 12) for the others."""
    if i < ACTIVE_RULES:
        return common[i], common[(i * 7 + 3) % ACTIVE_RULES]
    letters = "".join(chr(ord("a") + int(digit)) for digit in str(i))
    return f"zq{letters}", f"zv{letters}"


def each(make: Callable[[int, str, str], str]) -> Callable[[int, list[str]], str]:
    """N rules from `make(i, w, v)`, with w and v the words of rule i."""
    def rules(count: int, common: list[str]) -> str:
        return "".join(make(i, *word_pair(i, common)) + "\n" for i in range(count))
    return rules


def with_places(count: int, common: list[str]) -> str:
    """A lexicon per rule giving its word an attribute, and a rule on that concept's attribute."""
    lines = []
    for i in range(count):
        word, _ = word_pair(i, common)
        lines.append(f'lexicon: {{ "{word}" }} = Place{i}(country: "{"CH" if i % 2 else "DE"}");')
        lines.append(f'rule: {{ Place{i}(!country: {{ "FR", "IT" }}) [alpha] }} = R{i};')
    return "\n".join(lines) + "\n"


CONSTRUCTS = [
    Construct("token test: lemma", each(lambda i, w, v: f'rule: {{ [lemma: "{w}"] [alpha] }} = R{i};')),
    Construct("token test: shape, first", each(
        lambda i, w, v: f'rule: {{ [shape: "{SHAPES[i % len(SHAPES)]}"] [lower: "{w}"] }} = R{i};'),
        "every rule sharing a token's shape is tried at it: the work grows with the rules that may start there"),
    Construct("token test: shape, after a literal", each(
        lambda i, w, v: f'rule: {{ "{w}" [shape: "{SHAPES[i % len(SHAPES)]}"] }} = R{i};')),
    Construct("token test: flag, first", each(
        lambda i, w, v: f'rule: {{ [{FLAGS[i % len(FLAGS)]}] [lower: "{w}"] }} = R{i};'),
        "every rule sharing a token's flag is tried at it: the work grows with the rules that may start there"),
    Construct("token test: flags, after a literal", each(lambda i, w, v: f'rule: {{ "{w}" [!punct, alpha] }} = R{i};')),
    Construct("token test: length, first", each(
        lambda i, w, v: f'rule: {{ [length: {2 + i % 12}] [lower: "{w}"] }} = R{i};'),
        "every rule of a token's length is tried at it: the work grows with the rules that may start there"),
    Construct("token test: length, after a literal", each(lambda i, w, v: f'rule: {{ "{w}" [length: 2..6] }} = R{i};')),
    Construct("token test: set", each(lambda i, w, v: f'rule: {{ [lower: {{ "{w}", "{v}" }}] [alpha] }} = R{i};')),
    Construct("negation, after a literal", each(lambda i, w, v: f'rule: {{ "{w}" !"{v}" ![punct] }} = R{i};')),
    Construct("negation, first", each(lambda i, w, v: f'rule: {{ !"{w}" [lower: "{v}"] }} = R{i};'),
              "a rule starting with a negation is tried at every token: the work grows with such rules"),
    Construct("wildcard, inside", each(lambda i, w, v: f'rule: {{ "{w}" _ _? [lower: "{v}"] }} = R{i};')),
    Construct("wildcard, first", each(lambda i, w, v: f'rule: {{ _ [lower: "{w}"] }} = R{i};'),
              "a rule starting with the wildcard is tried at every token: the work grows with such rules"),
    Construct("bounded repetition {n,m}", each(lambda i, w, v: f'rule: {{ "{w}" [alpha]{{2,4}} [!punct]{{,2}} }} = R{i};')),
    Construct("any-case literal", each(lambda i, w, v: f'rule: {{ "{w.capitalize()}"i [alpha] }} = R{i};')),
    Construct("context before and after", each(
        lambda i, w, v: f'rule: < [alpha] > {{ "{w}" }} = R{i} < [!punct]{{1,2}} >;')),
    Construct("concept attribute condition", with_places),
    Construct("all matches, bounded", each(lambda i, w, v: f'rule all: {{ "{w}" [alpha]{{1,3}} }} = R{i};')),
    Construct("leftmost longest, unbounded", each(lambda i, w, v: f'rule: {{ "{w}" _* "{v}" }} = R{i};'),
              "a rule's search for its longest match runs from its first start to the sentence's end, so "
              "the share of the text it steps over grows with the sentence's length, up to all of it: "
              "one step per token and rule at most"),
    Construct("all matches, unbounded", each(lambda i, w, v: f'rule all: {{ "{w}" _* "{v}" }} = R{i};'),
              "every start's longest match runs to the sentence's end: the work per token grows with the "
              "sentence's length (starts x tokens after them)"),
]


def corpus_tokens(count: int) -> list[str]:
    """Words, numbers and commas of the manual-page prose: no token that ends a sentence."""
    tokens: list[str] = []
    for paragraph in english_corpus.paragraphs(2.0):
        tokens += WORD.findall(paragraph)
        if len(tokens) >= count:
            return tokens[:count]
    raise SystemExit("not enough manual-page prose")


def common_words(tokens: list[str]) -> list[str]:
    """Ten common lower-case words of the text, less the fifty most common."""
    counts = Counter(t for t in tokens if t.isalpha() and t.islower())
    return [w for w, _ in counts.most_common(50 + ACTIVE_RULES)][50:]


def sentences_of(tokens: list[str], length: int) -> str:
    """The tokens as sentences of `length` tokens, each ending in a full stop."""
    step = length - 1
    return " ".join(" ".join(tokens[at:at + step]) + " ." for at in range(0, len(tokens), step))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tokens", type=int, default=50_000, help="tokens of each text")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="", help="constructs whose name holds this text")
    args = parser.parse_args()

    tokens = corpus_tokens(args.tokens)
    words = common_words(tokens)
    texts = {length: sentences_of(tokens, length) for length in SENTENCE_TOKENS}
    notes = []
    with tempfile.TemporaryDirectory() as folder:
        engine, analyzer = engine_and_analyzer(Path(folder))
        # The texts as the analyzer cuts them: one sentence per full stop.
        counted = {}
        for length, text in texts.items():
            _, counted[length], sentences = concepts_and_tokens(None, analyzer, [text])
            print(f"sentences of {length:,} tokens: {sentences:,} sentences, {counted[length]:,} tokens")
        print(f"\nnanoseconds per token, processor time of domain.process alone, best of {args.rounds}; "
              f"flat: the largest at most {FLAT:.0f}x the smallest")
        print(f"{'':<36} {'sentences of N tokens, 100 rules':^38} {'N rules, sentences of 1,000':^38}")
        print(f"{'construct':<36} " + "".join(f"{n:>9,}" for n in SENTENCE_TOKENS) + f"{'':>11}"
              + "".join(f"{n:>9,}" for n in RULE_COUNTS) + f"{'':>11}  matches of 10/100/1,000 rules")
        for number, construct in enumerate(CONSTRUCTS):
            if args.only not in construct.name:
                continue
            domains = {count: load_domain(engine, Path(folder), f"c{number}_{count}", construct.rules(count, words))
                       for count in RULE_COUNTS}

            def per_token(domain, length: int) -> float:
                best = min(matching_seconds(domain, analyzer, [texts[length]]) for _ in range(args.rounds))
                return best / counted[length] * 1e9

            by_length = [per_token(domains[FIXED_RULES], length) for length in SENTENCE_TOKENS]
            by_rules = [per_token(domains[count], FIXED_SENTENCE) for count in RULE_COUNTS]
            matches = [sum(concepts_and_tokens(domains[count], analyzer, [texts[FIXED_SENTENCE]])[0].values())
                       for count in RULE_COUNTS]
            row = f"{construct.name:<36} "
            for figures, grows_with in ((by_length, "sentence length"), (by_rules, "rules")):
                flat = max(figures) <= FLAT * max(min(figures), 1.0)
                row += "".join(f"{f:>9.1f}" for f in figures) + f"{'flat' if flat else 'NOT flat':>11}"
                if not flat:
                    notes.append(f"{construct.name}, with {grows_with}: {construct.note or 'see its row'}")
            print(row + "  " + "/".join(f"{m:,}" for m in matches), flush=True)
    if notes:
        print("\nnot flat:")
        for note in notes:
            print(f"  {note}")

if __name__ == "__main__":
    main()
