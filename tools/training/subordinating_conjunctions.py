"""Writes, per language, the word forms that the treebanks tag SCONJ more often than CCONJ.

    python tools/training/subordinating_conjunctions.py

The engine has one conjunction tag (`Conj`) for the Universal Dependencies' two;
`kelvra.universal_tags` resolves it with the list this writes to
python/kelvra/data/subordinating_conjunctions.json. The forms come from the training part
of the treebanks (treebanks.py fixes the split); the script then prints, per language, how
often the resolution agrees with the held-out part's own CCONJ and SCONJ, beside always
answering CCONJ. The same data gives the same bytes.
"""

import json
from collections import Counter
from pathlib import Path

import treebanks

OUTPUT = Path(__file__).resolve().parents[2] / "python" / "kelvra" / "data" / "subordinating_conjunctions.json"
CONJUNCTIONS = ("CCONJ", "SCONJ")


def conjunction_counts(sentences: list[treebanks.Sentence]) -> dict[str, Counter[str]]:
    """Lower-cased form -> how often it is tagged CCONJ and SCONJ."""
    counts: dict[str, Counter[str]] = {}
    for sentence in sentences:
        for token in sentence.tokens:
            if token.upos in CONJUNCTIONS:
                counts.setdefault(token.form.lower(), Counter())[token.upos] += 1
    return counts


def subordinating(counts: dict[str, Counter[str]]) -> list[str]:
    return sorted(form for form, tags in counts.items() if tags["SCONJ"] > tags["CCONJ"])


def agreement(sentences: list[treebanks.Sentence], forms: set[str]) -> tuple[int, int, int]:
    """Of the held-out conjunctions: how many there are, how many the list resolves as the
    treebank does, and how many always answering CCONJ gets right."""
    total = agreed = coordinating = 0
    for sentence in sentences:
        for token in sentence.tokens:
            if token.upos in CONJUNCTIONS:
                total += 1
                agreed += ("SCONJ" if token.form.lower() in forms else "CCONJ") == token.upos
                coordinating += token.upos == "CCONJ"
    return total, agreed, coordinating


def main() -> None:
    found: dict[str, list[str]] = {}
    print(f"{'language':<10} {'forms':>5} {'held-out conjunctions':>22} {'agreement':>9} {'always CCONJ':>12}")
    all_total = all_agreed = all_coordinating = 0
    for language in treebanks.FILES:
        training, held_out = treebanks.split(language)
        found[language] = subordinating(conjunction_counts(training))
        total, agreed, coordinating = agreement(held_out, set(found[language]))
        all_total, all_agreed, all_coordinating = (all_total + total, all_agreed + agreed,
                                                   all_coordinating + coordinating)
        print(f"{language:<10} {len(found[language]):>5} {total:>22} {agreed / total:>9.1%} "
              f"{coordinating / total:>12.1%}")
    print(f"{'all':<10} {'':>5} {all_total:>22} {all_agreed / all_total:>9.1%} "
          f"{all_coordinating / all_total:>12.1%}")
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    document = {"attribution": ATTRIBUTION, "languages": found}
    OUTPUT.write_text(json.dumps(document, ensure_ascii=False, indent=1, sort_keys=True) + "\n",
                      encoding="utf-8")
    print(f"wrote {OUTPUT.relative_to(OUTPUT.parents[3])}")


# The treebanks the forms come from carry their licences into the list made of them.
ATTRIBUTION = ("Word forms that Universal Dependencies treebanks tag SCONJ more often than "
               "CCONJ, from UD English-EWT, German-GSD, French-GSD, French-Sequoia, Spanish-GSD, "
               "Italian-PUD, Dutch-Alpino and Dutch-LassySmall (CC BY-SA 4.0, CC BY-SA 3.0, "
               "LGPL-LR; see docs/engine.md)")


if __name__ == "__main__":
    main()
