"""Filters reduce results to chosen concepts; language identifiers name the language of a
text, whole or by section."""

import json
import pickle

import pytest

import _kelvra_sdk as K

TEXT = "Alice met Bob in Paris."


@pytest.fixture(scope="module")
def people_and_places(tmp_path_factory):
    folder = tmp_path_factory.mktemp("domains")
    (folder / "people.rules").write_text("lexicon: { Alice, Bob } = Person;\n"
                                         "lexicon: { Paris } = City;\n")
    K.compile_domain("", {"source": str(folder / "people.rules"),
                          "output": str(folder / "people.kdom")})
    return folder


@pytest.fixture
def analysed(people_and_places):
    engine = K.engine({"domain_path": str(people_and_places)})
    results = K.analyzer(engine, {"language": "english"}).process_results(TEXT, {})
    return K.domain(engine, "people", {}).process(results)


def uris(results):
    return [c["uri"] for s in json.loads(results.to_json())["sentences"] for c in s["concepts"]]


@pytest.mark.parametrize("argument", [
    {"Person", "Animal"}, frozenset({"Animal", "Person"}), {"Person": 1, "Animal": 2}.keys(),
    "Animal,Person",
])
def test_sets_and_texts_give_the_same_filter(argument):
    made = K.filter(argument)
    assert made.info() == made.__getstate__() == "Animal,Person"


@pytest.mark.parametrize("argument", [["Person", "Animal"], None, 5])
def test_other_arguments_are_refused(argument):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        K.filter(argument)


def test_a_filter_keeps_its_concepts_and_the_tokens(analysed):
    tokens_before = json.loads(analysed.to_json())["sentences"][0]["tokens"]
    filtered = K.filter({"City"}).process(analysed)
    assert filtered is not analysed and filtered.to_json() == analysed.to_json()
    assert uris(analysed) == ["City"]
    assert json.loads(analysed.to_json())["sentences"][0]["tokens"] == tokens_before
    K.filter(set()).process(analysed)
    assert uris(analysed) == []


def test_filters_pickle_as_their_text(analysed):
    restored = pickle.loads(pickle.dumps(K.filter({"Person", "City"})))
    assert restored.info() == "City,Person"
    restored.process(analysed)
    assert uris(analysed) == ["Person", "Person", "City"]


def test_a_large_filter_set():
    names = {f"concept/{i}" for i in range(100_000)}
    assert len(K.filter(names).info().split(",")) == 100_000


@pytest.mark.parametrize("language, text", [
    ("english", "The quick brown fox jumps over the lazy dog near the river bank."),
    ("german", "Der schnelle braune Fuchs springt über den faulen Hund am Flussufer."),
    ("french", "Le renard brun rapide saute par-dessus le chien paresseux près de la rivière."),
    ("spanish", "El rápido zorro marrón salta sobre el perro perezoso cerca del río."),
])
def test_language_identification(language, text):
    assert K.lid(K.engine({}), {}).language_identification(text) == language


def test_sections_are_paragraphs_with_character_offsets():
    english = "This paragraph is written in English and talks about the weather today."
    german = "Dieser Absatz ist auf Deutsch geschrieben und spricht über das Wetter heute."
    text = f"{english}\n\n{german}"
    sections = json.loads(K.lid(K.engine({}), {}).language_identification_section(text))
    assert [s["language"] for s in sections] == ["english", "german"]
    assert text[sections[1]["begin"]:sections[1]["end"]] == german, "offsets count characters"


def test_at_most_100_bytes_of_a_language_name(engine_control):
    identifier = K.lid(K.engine({}), {})
    engine_control.reply_next("dax_api_language_identification", b"x" * 150, size=150)
    assert identifier.language_identification("text") == "x" * 100


class MyLid(K.lid):
    pass


def test_lid_pickles_its_options_also_for_a_python_subclass(new_handles):
    engine = K.engine({"language": "german"})
    made = MyLid(engine, {"mode": "fast"})
    assert made.__getstate__() == {"mode": "fast"}
    assert pickle.loads(pickle.dumps(made)).__getstate__() == {"mode": "fast"}
    # The subclass holds the engine it was built with, not a new one.
    del engine
    assert sorted(new_handles().values()) == ["engine", "language identifier"]
