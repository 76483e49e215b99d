"""Trains the engine's part-of-speech tagger and lemmatizer for one or all languages.

    python tools/training/train_tagger.py [--language english] [--iterations 12]

Reads the training part of the treebanks (treebanks.py fixes the split), trains an averaged
perceptron over the features of tagger_features.py and the lemma rules of lemma_rules.py,
writes engine/data/models/<language>.bin (model_file.py says how), and prints the accuracy
of the written model on the held-out part with the treebank's own tokens. The same data
gives the same bytes.
"""

import argparse
import random
import sys
from collections import Counter, defaultdict
from pathlib import Path

import irregular_forms
import lemma_rules
import model_file
import tagger_features as tf
import treebanks

PROJECT = Path(__file__).resolve().parents[2]
LEXICONS = PROJECT / "engine" / "data" / "lexicons"
MODELS = PROJECT / "engine" / "data" / "models"
SEED = 20261215
CLASSES = len(tf.UPOS)
TAG = {name: index for index, name in enumerate(tf.UPOS)}
# The engine's part of speech of each Universal one.
ENGINE_POS = {"ADJ": "Adj", "ADP": "Prep", "ADV": "Adv", "AUX": "Aux", "CCONJ": "Conj",
              "DET": "Det", "INTJ": "Intj", "NOUN": "Noun", "NUM": "Num", "PART": "Part",
              "PRON": "Pron", "PROPN": "Prop", "PUNCT": "Punct", "SCONJ": "Conj", "SYM": "Sym",
              "VERB": "Verb", "X": "X"}
READINGS = 3  # the engine keeps at most three readings of a form
SENTENCE_END = CLASSES  # the class "after" the last token of a sentence
CONTEXT_MIN = 3  # a lemma by the class after must be seen this often, and more than the usual one


def tag_of(token) -> int:
    """The model's class of a gold token; a tag the model lacks counts as X."""
    return TAG.get(token.upos, TAG["X"])


def read_lexicon(language: str) -> dict[str, list[tuple[str, str]]]:
    """Form -> its (part of speech, lemma) readings in the engine's lexicon, in order."""
    found: dict[str, list[tuple[str, str]]] = defaultdict(list)
    for line in (LEXICONS / f"{language}.tsv").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#") or line.startswith("-"):
            continue
        fields = line.split("\t")
        found[fields[0]].append((fields[1], fields[2] if len(fields) > 2 else ""))
    return found


def lexicon_tags(lexicon, lower: str) -> list[str]:
    tags: list[str] = []
    for pos, _ in lexicon.get(lower, []):
        if pos not in tags and len(tags) < READINGS:
            tags.append(pos)
    return tags


class Perceptron:
    """Averaged perceptron: weights per feature and class, averaged over all updates."""

    def __init__(self) -> None:
        self.weights: dict[str, dict[int, float]] = {}
        self.totals: dict[tuple[str, int], float] = defaultdict(float)
        self.stamps: dict[tuple[str, int], int] = defaultdict(int)
        self.instances = 0

    def scores(self, features: list[str]) -> list[float]:
        scores = [0.0] * CLASSES
        for feature in features:
            weights = self.weights.get(feature)
            if weights:
                for tag, weight in weights.items():
                    scores[tag] += weight
        return scores

    def update_sequence(self, gold: list[int], guess: list[int], local: list[list[str]],
                        shapes: list[int]) -> None:
        """Rewards the gold classes' features and penalises the guess's, over the tokens
        both cover; what they share cancels."""
        self.instances += 1
        changes: Counter = Counter()
        for path, sign in ((gold, 1), (guess, -1)):
            tag1 = tag2 = tf.START
            for i, tag in enumerate(path):
                for feature in local[i] + tf.history_features(shapes, i, tag1, tag2):
                    changes[(feature, tag)] += sign
                tag2, tag1 = tag1, tag
        for (feature, tag), change in changes.items():
            if change:
                weights = self.weights.setdefault(feature, {})
                key = (feature, tag)
                weight = weights.get(tag, 0.0)
                self.totals[key] += (self.instances - self.stamps[key]) * weight
                self.stamps[key] = self.instances
                weights[tag] = weight + change

    def averaged(self) -> dict[str, list[float]]:
        result = {}
        for feature, weights in self.weights.items():
            row = [0.0] * CLASSES
            for tag, weight in weights.items():
                key = (feature, tag)
                total = self.totals[key] + (self.instances - self.stamps[key]) * weight
                row[tag] = total / self.instances
            if any(row):
                result[feature] = row
        return result


CLASS_SHARE = 0.05  # a class counts among a form's classes from this share of its tokens on
CLASS_FOLDS = 10  # training reads a sentence with the classes of the other nine tenths


def form_classes(sentences) -> dict[str, str]:
    """Each form of the sentences -> the classes it was seen with, as "NOUN|VERB"."""
    seen: dict[str, Counter] = defaultdict(Counter)
    for sentence in sentences:
        for token in sentence.tokens:
            seen[token.form.lower()][token.upos] += 1
    return {form: "|".join(sorted(tag for tag, n in tags.items() if n >= CLASS_SHARE * tags.total()))
            for form, tags in seen.items()}


def sentence_inputs(sentence, lexicon):
    lowers = [token.form.lower() for token in sentence.tokens]
    shapes = [tf.shape(token.form) for token in sentence.tokens]
    readings = [lexicon_tags(lexicon, lower) for lower in lowers]
    return lowers, shapes, readings


def train_tagger(sentences, lexicon, iterations: int) -> dict[str, list[float]]:
    """A structured perceptron: each sentence is decoded with the beam the engine uses, and
    the weights move as soon as the gold classes fall out of the beam (early update)."""
    counts = Counter(token.form.lower() for sentence in sentences for token in sentence.tokens)
    pivots = frozenset(form for form, _ in counts.most_common(tf.PIVOTS))
    model = Perceptron()
    # A sentence's own tags must not tell its forms' classes, or training would learn to
    # trust them more than unseen text allows.
    fold_of = {id(sentence): n % CLASS_FOLDS for n, sentence in enumerate(sentences)}
    fold_classes = [form_classes(s for n, s in enumerate(sentences) if n % CLASS_FOLDS != k)
                    for k in range(CLASS_FOLDS)]
    order = list(sentences)
    shuffle = random.Random(SEED)
    for iteration in range(iterations):
        shuffle.shuffle(order)
        right = total = 0
        for sentence in order:
            lowers, shapes, readings = sentence_inputs(sentence, lexicon)
            gold = [tag_of(token) for token in sentence.tokens]
            classes = fold_classes[fold_of[id(sentence)]]
            local = [tf.local_features(lowers, shapes, readings, i, pivots, classes) for i in range(len(gold))]
            local_scores = [model.scores(features) for features in local]

            def history(i, tag1, tag2):
                return model.scores(tf.history_features(shapes, i, tag1, tag2))

            guess, covered = tf.beam_search(len(gold), local_scores.__getitem__, history, gold=gold)
            right += sum(g == t for g, t in zip(guess, gold))
            total += covered
            model.update_sequence(gold[:covered], list(guess), local, shapes)
        print(f"  iteration {iteration + 1}: {right / total:.2%} on the training text", file=sys.stderr)
    return model.averaged()


def train_lemmatizer(sentences, lexicon, language: str):
    """The suffix rules, and the (form, tag) -> lemma exceptions they and the lexicon miss."""
    rules = lemma_rules.SuffixRules()
    seen: dict[tuple[str, int], Counter] = defaultdict(Counter)
    for sentence in sentences:
        for token in sentence.tokens:
            lower, tag = token.form.lower(), tag_of(token)
            seen[(lower, tag)][token.lemma] += 1
            script = lemma_rules.script_for(lower, token.lemma.lower())
            if script is not None:
                rules.add(tag, lower, script, token.lemma.lower())
    rules.finish()
    exceptions = {}
    for (lower, tag), lemmas in sorted(seen.items()):
        lemma = max(sorted(lemmas), key=lambda text: lemmas[text])
        if predict_lemma(lower, tag, rules, lexicon, {}).lower() != lemma.lower():
            exceptions[(lower, tag)] = lemma
    # Irregular forms the training text never showed with that part of speech, where the
    # rules would miss them ("fled" -> "flee").
    for (lower, upos), lemma in irregular_forms.irregular_forms(language).items():
        tag = TAG[upos]
        if (lower, tag) not in seen and predict_lemma(lower, tag, rules, lexicon, {}).lower() != lemma:
            exceptions[(lower, tag)] = lemma
    return rules, exceptions


def context_lemmas(sentences, rules, lexicon, exceptions) -> dict[tuple[str, int, int], str]:
    """(form, tag, tag after) -> lemma, where the word after decides a form's lemma against
    its usual one (English "her" before a noun is "her", elsewhere "she")."""
    seen: dict[tuple[str, int, int], Counter] = defaultdict(Counter)
    for sentence in sentences:
        tags = [tag_of(token) for token in sentence.tokens] + [SENTENCE_END]
        for token, tag, after in zip(sentence.tokens, tags, tags[1:]):
            seen[(token.form.lower(), tag, after)][token.lemma] += 1
    contexts = {}
    for (lower, tag, after), lemmas in sorted(seen.items()):
        lemma = max(sorted(lemmas), key=lambda text: lemmas[text])
        usual = predict_lemma(lower, tag, rules, lexicon, exceptions).lower()
        usual_count = sum(n for text, n in lemmas.items() if text.lower() == usual)
        if (lemma.isalpha() and lemma.lower() != usual and lemmas[lemma] >= CONTEXT_MIN
                and lemmas[lemma] > usual_count):
            contexts[(lower, tag, after)] = lemma
    return contexts


def lemma_in_context(lower: str, tag: int, after: int, rules, lexicon, exceptions, contexts) -> str:
    """A token's lemma, as the engine gives it: `after` is the class of the token after it."""
    return contexts.get((lower, tag, after)) or predict_lemma(lower, tag, rules, lexicon, exceptions)


def predict_lemma(lower: str, tag: int, rules, lexicon, exceptions) -> str:
    if (lower, tag) in exceptions:
        return exceptions[(lower, tag)]
    for pos, lemma in lexicon.get(lower, []):
        if pos == ENGINE_POS[tf.UPOS[tag]] and lemma:
            return lemma
    return rules.predict(tag, lower).apply(lower)


def evaluate(model: model_file.TaggerTables, rules, exceptions, contexts, lexicon, sentences) -> str:
    """Accuracy of the written model on gold tokens, decoded as the engine decodes."""
    right = lemmas = total = 0
    for sentence in sentences:
        lowers, shapes, readings = sentence_inputs(sentence, lexicon)
        tags = model.decode(lowers, shapes, readings)
        for token, lower, tag, after in zip(sentence.tokens, lowers, tags, tags[1:] + [SENTENCE_END]):
            gold = token.upos if token.upos not in ("CCONJ", "SCONJ") else "CONJ"
            guess = tf.UPOS[tag] if tf.UPOS[tag] not in ("CCONJ", "SCONJ") else "CONJ"
            right += gold == guess
            lemma = lemma_in_context(lower, tag, after, rules, lexicon, exceptions, contexts)
            lemmas += lemma.lower() == token.lemma.lower()
            total += 1
    return f"UPOS {right / total:.2%}, lemmas {lemmas / total:.2%} of {total} held-out tokens"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--language", choices=sorted(treebanks.FILES), action="append")
    parser.add_argument("--iterations", type=int, default=12)
    parser.add_argument("--output", type=Path, default=MODELS)
    args = parser.parse_args()
    for language in args.language or sorted(treebanks.FILES):
        training, held_out = treebanks.split(language)
        lexicon = read_lexicon(language)
        print(f"{language}: {sum(len(s.tokens) for s in training)} training tokens", file=sys.stderr)
        weights = train_tagger(training, lexicon, args.iterations)
        rules, exceptions = train_lemmatizer(training, lexicon, language)
        contexts = context_lemmas(training, rules, lexicon, exceptions)
        tables = model_file.TaggerTables.fold(weights, form_classes(training))
        path = args.output / f"{language}.bin"
        size = model_file.write(path, tables, rules, exceptions, contexts)
        written = model_file.TaggerTables.read(path)
        print(f"{language}: {path.name} {size / 1e6:.2f} MB, {len(rules.rules)} lemma rules, "
              f"{len(exceptions)} exceptions, {len(contexts)} lemmas by the word after; "
              f"{evaluate(written, rules, exceptions, contexts, lexicon, held_out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
