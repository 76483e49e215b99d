"""The matcher against a brute-force reading of the rule language's matching rules, on random
rules and sentences: literals, token tests, negation, the wildcard, alternatives, every kind
of repetition, context before and after, and rules of all matches."""

import random
import re
from functools import cache

import pytest

import kelvra

WORDS = ["a", "the", "an", "Ab", "AB", "ab", "go", "Go", "12", "2024", "x", "Zed", ",", ";"]


def shape(text):
    kinds = "".join("X" if c.isupper() else "x" if c.islower() else "d" if c.isdigit() else c for c in text)
    return re.sub(r"(([Xxd])\2{3})\2+", r"\1", kinds)


# Token tests: how each is written, and what it asks of a token's text.
TESTS = [
    ('"a"', lambda t: t.lower() == "a"),
    ('"Ab"', lambda t: t == "Ab"),
    ('"AB"i', lambda t: t.lower() == "ab"),
    ('[lower: { "the", "an" }]', lambda t: t.lower() in ("the", "an")),
    ("[title]", lambda t: t[0].isupper() and not any(c.isupper() for c in t[1:])),
    ("[digit, length: 4]", lambda t: t.isdigit() and len(t) == 4),
    ("[length: ..2]", lambda t: len(t) <= 2),
    ("[punct]", lambda t: t in (",", ";")),
    ("[lower]", lambda t: any(c.islower() for c in t) and not any(c.isupper() for c in t)),
    ("[upper, alpha]", lambda t: t.isalpha() and t.isupper()),
    ('[shape: "Xx"]', lambda t: shape(t) == "Xx"),
    ("_", lambda t: True),
]
REPEATS = [("", 1, 1), ("?", 0, 1), ("*", 0, None), ("+", 1, None), ("{2}", 2, 2), ("{1,3}", 1, 3),
           ("{,2}", 0, 2), ("{2,}", 2, None)]


def element(rng, depth=0, bounded=False):
    """(rule text, matcher): the matcher gives the ends reachable from a start."""
    kind = rng.random()
    if kind < 0.15 and depth < 2:
        branches = [sequence(rng, rng.randint(1, 2), depth + 1, bounded) for _ in range(rng.randint(2, 3))]
        text = "( " + " | ".join(t for t, _ in branches) + " )"

        def one(tokens, start):
            return frozenset().union(*(m(tokens, start) for _, m in branches))
    elif kind < 0.3:
        written, test = rng.choice(TESTS[:-1])
        text = "!" + written

        def one(tokens, start):
            return frozenset({start + 1}) if start < len(tokens) and not test(tokens[start]) else frozenset()
    else:
        text, test = rng.choice(TESTS)

        def one(tokens, start):
            return frozenset({start + 1}) if start < len(tokens) and test(tokens[start]) else frozenset()
    suffix, least, most = rng.choice(REPEATS[:2] + REPEATS[4:7] if bounded else REPEATS)

    def repeated(tokens, start):
        ends, reached = set(), {start}
        for count in range(1, len(tokens) + 2):
            if most is not None and count > most or not reached:
                break
            reached = set().union(*(one(tokens, at) for at in reached)) if reached else set()
            if count >= least:
                ends |= reached
        return frozenset(ends | ({start} if least == 0 else set()))
    return text + suffix, repeated


def sequence(rng, length, depth=0, bounded=False):
    parts = [element(rng, depth, bounded) for _ in range(length)]

    def match(tokens, start):
        reached = {start}
        for _, part in parts:
            reached = set().union(*(part(tokens, at) for at in reached)) if reached else set()
        return frozenset(reached)
    return " ".join(t for t, _ in parts), match


def expected_matches(tokens, pattern, before, after, all_matches):
    """Leftmost start, longest end; the next search after the match (or after its start)."""
    @cache
    def ends(start):
        return pattern(tokens, start)

    def before_holds(start):
        return before is None or any(start in before(tokens, s) for s in range(start + 1))

    def after_holds(end):
        return after is None or bool(after(tokens, end))

    found, start = [], 0
    while start < len(tokens):
        good = [e for e in ends(start) if e > start and after_holds(e)] if before_holds(start) else []
        if good:
            found.append(" ".join(tokens[start:max(good)]))
            start = start + 1 if all_matches else max(good)
        else:
            start += 1
    return found


@pytest.mark.parametrize("seed", range(10))
def test_the_matcher_agrees_with_a_brute_force_reading(seed):
    rng = random.Random(seed)
    with kelvra.load("english") as plain:
        for _ in range(150):
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12)))
            tokens = [t.text for t in plain(text)]
            written, pattern = sequence(rng, rng.randint(1, 3))
            before = sequence(rng, 1, bounded=True) if rng.random() < 0.25 else None
            after = sequence(rng, 1, bounded=True) if rng.random() < 0.25 else None
            all_matches = rng.random() < 0.25
            rule = (f"rule{' all' if all_matches else ''}: {f'< {before[0]} > ' if before else ''}"
                    f"{{ {written} }} = M{f' < {after[0]} >' if after else ''};")
            with kelvra.load("english", rules=rule) as nlp:
                got = [c.text for c in nlp(text).concepts if c.uri == "M"]
            assert got == expected_matches(tokens, pattern, before and before[1], after and after[1], all_matches), \
                f"rule: {rule}\ntokens: {tokens}"
