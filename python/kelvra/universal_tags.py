"""The Universal Dependencies tag (UPOS) of a token, from the engine's part of speech.

The engine has one conjunction tag for the Universal two; a conjunction is SCONJ when the
treebanks of its language tag that word form SCONJ more often than CCONJ
(data/subordinating_conjunctions.json, written by
tools/training/subordinating_conjunctions.py), else CCONJ.
"""

from __future__ import annotations

import json
from functools import cache
from importlib import resources

__all__ = ["UNIVERSAL_TAGS", "universal_tag"]

#: The Universal tag of each of the engine's parts of speech but `Conj`.
UNIVERSAL_TAGS = {
    "Noun": "NOUN", "Prop": "PROPN", "Verb": "VERB", "Aux": "AUX", "Adj": "ADJ", "Adv": "ADV",
    "Det": "DET", "Pron": "PRON", "Prep": "ADP", "Num": "NUM", "Part": "PART", "Intj": "INTJ",
    "Punct": "PUNCT", "Sym": "SYM", "X": "X",
}


def universal_tag(pos: str, word: str, language: str) -> str:
    """The Universal tag of a token with the engine's part of speech `pos`, its text or
    lemma `word`, in `language` (a document's `language`, e.g. "english").

    `Conj` is SCONJ or CCONJ by the word (CCONJ in a language without treebank data); a
    part of speech the engine does not have is a `ValueError`.
    """
    if pos == "Conj":
        return "SCONJ" if word.lower() in _subordinating_forms().get(language, ()) else "CCONJ"
    try:
        return UNIVERSAL_TAGS[pos]
    except KeyError:
        raise ValueError(f"{pos!r} is not a part of speech of the engine; expected one of "
                         f"{', '.join([*UNIVERSAL_TAGS, 'Conj'])}") from None


@cache
def _subordinating_forms() -> dict[str, frozenset[str]]:
    data = resources.files("kelvra").joinpath("data", "subordinating_conjunctions.json")
    forms: dict[str, list[str]] = json.loads(data.read_text(encoding="utf-8"))["languages"]
    return {language: frozenset(words) for language, words in forms.items()}
