"""Irregular English word forms and their lemmas, from WordNet's exception lists.

Debian's wordnet-base installs them (/usr/share/wordnet/{noun,verb,adj,adv}.exc: a form, then
its lemmas). The lemmatizer learns suffix rules from the training text, and those get
irregular forms the text never showed wrong ("fled" -> "fl", "hottest" -> "hotte"); these
lists give such a form its lemma. WordNet 3.0 Copyright 2006 by Princeton University; its
licence travels with the models (engine/data/models/WORDNET-LICENSE).
"""

import os
from pathlib import Path

WORDNET = Path(os.environ.get("KELVRA_WORDNET", "/usr/share/wordnet"))
LISTS = {"noun": "NOUN", "verb": "VERB", "adj": "ADJ", "adv": "ADV"}  # file -> Universal tag
LANGUAGES = {"english"}


def irregular_forms(language: str) -> dict[tuple[str, str], str]:
    """(form, Universal tag) -> lemma; the first lemma where a form has several ("axes": "ax").
    Empty for a language WordNet does not cover. Forms of several words are left out."""
    if language not in LANGUAGES:
        return {}
    forms: dict[tuple[str, str], str] = {}
    for name, tag in LISTS.items():
        path = WORDNET / f"{name}.exc"
        if not path.is_file():
            raise SystemExit(f"{path} is missing: install Debian's wordnet-base "
                             "(tools/install-system-packages.sh --models)")
        for line in path.read_text(encoding="utf-8").splitlines():
            form, *lemmas = line.split()
            if lemmas and "_" not in form and "_" not in lemmas[0] and lemmas[0] != form:
                forms.setdefault((form, tag), lemmas[0])
    return forms
