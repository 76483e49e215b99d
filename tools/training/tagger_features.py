"""What the part-of-speech tagger looks at, in the terms the engine computes at run time.

Every feature belongs to one role. The engine folds the weights of a word form's features
into one vector per role (the word itself, the word before, two before, after, two after),
so that tagging a token adds a handful of vectors: whatever changes here must change in
engine/analysis/tagger_model.cpp in the same way.
"""

import unicodedata
from collections.abc import Mapping
from types import MappingProxyType

# The Universal parts of speech that the model predicts, in the order of its classes.
UPOS = ("ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON",
        "PROPN", "PUNCT", "SCONJ", "SYM", "VERB", "X")
START = len(UPOS)  # the "tag" before the first token of a sentence
SUFFIXES = 4  # word-role suffixes of 1..4 code points, prefixes of 1..3
PREFIXES = 3
CONTEXT_SUFFIX = 3  # code points of the suffix of a context word

# Roles of a word form: the token itself, the token before, two before, after, two after.
ROLES = ("cur", "prev", "prev2", "next", "next2")


def shape(raw: str) -> int:
    """A small number that says how a token is written: case, digits, signs, length."""
    categories = [unicodedata.category(c) for c in raw]
    letters = sum(c[0] == "L" for c in categories)
    upper = sum(c == "Lu" for c in categories)
    if letters == 0:
        case = 0
    elif upper == 0:
        case = 1
    elif upper == letters and letters > 1:
        case = 3
    elif categories[0] == "Lu" and upper == 1:
        case = 2
    else:
        case = 4
    digits = sum(c == "Nd" for c in categories)
    digit = 0 if digits == 0 else 2 if digits == len(raw) else 1
    flags = ("-" in raw, "." in raw, "'" in raw or "\u2019" in raw,
             all(c[0] == "P" for c in categories), all(c[0] == "S" for c in categories))
    value = min(len(raw), 4) - 1
    for flag in reversed(flags):
        value = value * 2 + flag
    return case + 5 * (digit + 3 * value)


# The feature of the classes a form was seen with in training ("aNOUN|VERB"). Only forms of
# the training text have one, and the model folds it into their rows: the engine never
# computes it.
CLASSES = "a"


def word_features(lower: str, classes: str | None = None) -> list[str]:
    """The features of the token's own (lower-case) form, identity first; `classes`: the
    form's classes in the training text, where it has some."""
    found = ["w" + lower]
    found += [f"s{k}" + lower[-k:] for k in range(1, SUFFIXES + 1) if len(lower) > k]
    found += [f"p{k}" + lower[:k] for k in range(1, PREFIXES + 1) if len(lower) > k]
    if classes is not None:
        found.append(CLASSES + classes)
    return found


def context_features(role: str, lower: str) -> list[str]:
    """The features of a context word in one role, identity first."""
    if role in ("prev2", "next2"):
        return [role + "w" + lower]
    return [role + "w" + lower, role + "s" + lower[-CONTEXT_SUFFIX:]]


def role_features(role: str, lower: str, classes: str | None = None) -> list[str]:
    return word_features(lower, classes) if role == "cur" else context_features(role, lower)


def shape_feature(role: str, value: int) -> str:
    return f"{role}h{value}"


# shape % CASES: no letters, lower, Title, UPPER, mixed. How a token is written counts with
# the tag before it and with how the token before is written: a capital means something else
# after "Mr" than after a full stop.
CASES = 5


BOUNDARY = "\x00"  # the lower-case "form" of the places before and after a sentence


def history_features(shapes: list[int], i: int, tag1: int, tag2: int) -> list[str]:
    """The features of token i that depend on the tags chosen before it."""
    return [f"t{tag1}", f"T{tag2}_{tag1}", f"c{tag1}_{shapes[i] % CASES}"]


PIVOTS = 300  # the most frequent forms of the training text, which are seen with neighbours
PAIR = "\x01"  # joins the two forms of a pair feature


def pair_features(lowers: list[str], i: int) -> list[str]:
    """Token i with the word after it and with the word before it: "to" before a verb, "in"
    after "log". Only the pivot forms have them; the engine looks them up for those alone."""
    after = lowers[i + 1] if i + 1 < len(lowers) else BOUNDARY
    before = lowers[i - 1] if i > 0 else BOUNDARY
    return ["P" + lowers[i] + PAIR + after, "Q" + before + PAIR + lowers[i]]


def local_features(lowers: list[str], shapes: list[int], readings: list[list[str]], i: int,
                   pivots: frozenset[str], classes: Mapping[str, str] = MappingProxyType({})) -> list[str]:
    """The features of token i that the tags before it do not change. `classes`: form ->
    its classes in the training text (folded into the model's forms, so decoding a written
    model leaves it out)."""
    before = shapes[i - 1] % CASES if i > 0 else CASES
    found = ["bias", f"d{before}_{shapes[i] % CASES}"]
    if lowers[i] in pivots:
        found += pair_features(lowers, i)
    found += word_features(lowers[i], classes.get(lowers[i]))
    found.append(shape_feature("cur", shapes[i]))
    found += ["x" + pos for pos in readings[i]]
    if i == 0:
        found.append(f"i{shapes[i]}")
    for role, j in (("prev", i - 1), ("prev2", i - 2), ("next", i + 1), ("next2", i + 2)):
        if 0 <= j < len(lowers):
            found += context_features(role, lowers[j])
            if role in ("prev", "next"):
                found.append(shape_feature(role, shapes[j]))
        else:
            found.append(role + "w" + BOUNDARY)
    return found


BEAM = 4  # hypotheses the tagger keeps while it reads a sentence


def beam_search(count: int, local_scores, history_scores, width: int = BEAM, gold=None, margin=None):
    """The best classes of a sentence of `count` tokens.

    local_scores(i) gives token i's scores that do not depend on the tags before it;
    history_scores(i, tag1, tag2) those that do. Candidates rank by their total, then by
    the rank of the hypothesis they extend, then by class, so that equal totals decide the
    same way everywhere. With `margin` (decoding as the engine does), a candidate that ends
    in the same two classes as a better one is dropped, as the scores ahead depend on those
    two alone and it can never overtake, and so is one further than `margin` behind the
    best; training keeps them, which measured better. With `gold`, stops as soon as the gold classes fall out of the beam (for
    training): returns the best classes so far and how many tokens they cover.
    """
    beam = [(0, (), START, START)]  # total, classes, tag before, two before
    for i in range(count):
        local = local_scores(i)
        candidates = []
        for rank, (total, _, tag1, tag2) in enumerate(beam):
            history = history_scores(i, tag1, tag2)
            candidates += [(-(total + local[c] + history[c]), rank, c) for c in range(len(UPOS))]
        candidates.sort()
        if margin is not None:
            states = set()
            distinct = []
            for item in candidates:
                state = (item[2], beam[item[1]][2])
                if state not in states and len(distinct) < width:
                    states.add(state)
                    distinct.append(item)
            candidates = [item for item in distinct if -item[0] >= -distinct[0][0] - margin]
        beam = [(-negative, beam[rank][1] + (c,), c, beam[rank][2])
                for negative, rank, c in candidates[:width]]
        if gold is not None and all(tags != tuple(gold[:i + 1]) for _, tags, _, _ in beam):
            return beam[0][1], i + 1
    return beam[0][1], count
