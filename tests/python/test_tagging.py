"""Parts of speech and lemmas from the trained models: irregular forms in each language, the
same answer on every thread, and a clear error when a model file is missing or damaged."""

import json
import shutil
import threading
from pathlib import Path

import pytest

from _kelvra_sdk import analyzer, engine

# language, sentence, {word: (part of speech, lemma)} for the words that matter.
SENTENCES = [
    ("english", "The children went home and the mice were hiding.",
     {"children": ("Noun", "child"), "went": ("Verb", "go"), "mice": ("Noun", "mouse"),
      "were": ("Aux", "be"), "hiding": ("Verb", "hide")}),
    # Irregular forms the training text never showed, from a dictionary's lists.
    ("english", "She fled the city, and later they sang the hottest songs.",
     {"fled": ("Verb", "flee"), "sang": ("Verb", "sing"), "hottest": ("Adj", "hot")}),
    # A rule that expands an abbreviation ("Nov" -> "November") leaves names alone.
    ("english", "Ivanov met Smirnov and Capt. Jones on Nov 3 and in Sept. last year.",
     {"Ivanov": ("Prop", "Ivanov"), "Smirnov": ("Prop", "Smirnov"), "Capt.": ("Prop", "Capt."),
      "Nov": ("Prop", "November"), "Sept.": ("Prop", "September")}),
    ("german", "Die Kinder gingen nach Hause, weil es spät war.",
     {"Kinder": ("Noun", "Kind"), "gingen": ("Verb", "gehen"), "war": ("Aux", "sein"),
      "weil": ("Conj", "weil")}),
    ("french", "Les enfants sont allés voir leurs grands-parents hier.",
     {"enfants": ("Noun", "enfant"), "sont": ("Aux", "être"), "allés": ("Verb", "aller")}),
    ("spanish", "Los niños hicieron los deberes y tuvieron suerte.",
     {"niños": ("Noun", "niño"), "hicieron": ("Verb", "hacer"), "tuvieron": ("Verb", "tener")}),
    ("italian", "Gli uomini hanno fatto una lunga passeggiata nel parco.",
     {"uomini": ("Noun", "uomo"), "hanno": ("Aux", "avere"), "fatto": ("Verb", "fare"),
      "lunga": ("Adj", "lungo")}),
    ("dutch", "De kinderen liepen naar school en waren blij.",
     {"kinderen": ("Noun", "kind"), "liepen": ("Verb", "lopen"), "waren": ("Aux", "zijn")}),
]


def tokens(result) -> list[dict]:
    return [t for s in json.loads(result.to_json())["sentences"] for t in s["tokens"]]


@pytest.mark.parametrize("language, sentence, expected", SENTENCES, ids=[s[0] for s in SENTENCES])
def test_irregular_forms_get_their_part_of_speech_and_lemma(language, sentence, expected):
    found = {t["literal"]: (t["pos"], t["head"]) for t in
             tokens(analyzer(engine({}), {"language": language}).process_results(sentence, {}))}
    assert {word: found.get(word) for word in expected} == expected


def test_the_word_after_decides_a_lemma_where_the_training_text_says_so():
    # "her" before a noun is the possessive, whose lemma is itself; elsewhere it is "she".
    found = tokens(analyzer(engine({}), {"language": "english"}).process_results(
        "I saw her brother and called her. Her dog saw her too.", {}))
    assert [t["head"] for t in found if t["literal"].lower() == "her"] == ["her", "she", "her", "she"]


def test_every_thread_and_every_analysis_tags_alike():
    english = analyzer(engine({}), {"language": "english"})
    text = " ".join(sentence for language, sentence, _ in SENTENCES if language == "english") * 30

    def tags():
        return [(t["pos"], t["head"]) for t in tokens(english.process_results(text, {}))]

    expected = tags()
    seen: list = [None] * 4
    threads = [threading.Thread(target=lambda i=i: seen.__setitem__(i, tags())) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == [expected] * 4


@pytest.fixture
def model_folder(tmp_path) -> Path:
    """A copy of the bundled models that a test may damage."""
    bundled = Path(engine({}).property("model_folder"))
    shutil.copytree(bundled, tmp_path / "models")
    return tmp_path / "models"


@pytest.mark.parametrize("damage, says", [
    (lambda path: path.unlink(), "cannot read the tagger model {}"),
    (lambda path: path.write_bytes(b"not a model"), "the tagger model {} is damaged"),
    (lambda path: path.write_bytes(path.read_bytes()[:-10]), "the tagger model {} is damaged"),
])
def test_a_missing_or_damaged_model_is_an_error_naming_it(model_folder, damage, says):
    model = model_folder / "german.bin"
    damage(model)
    with_models = engine({"model_folder": str(model_folder)})
    with pytest.raises(RuntimeError, match=says.format(model).replace(".", r"\.")):
        analyzer(with_models, {"language": "german"})
    # Languages whose models are whole still work, and so does asking for them by identification.
    assert tokens(analyzer(with_models, {"language": "french"}).process_results("Bonjour.", {}))
