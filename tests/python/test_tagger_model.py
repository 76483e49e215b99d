"""The engine tags and lemmatises as the training tool decodes the model it wrote: the same
beam over the same scores, the same lemma rules. A difference means one side changed alone."""

import json
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

import _kelvra_sdk

PROJECT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(PROJECT / "tools" / "training"))
import model_file  # noqa: E402
import tagger_features as tf  # noqa: E402
import train_tagger  # noqa: E402

# Text with ambiguous words, words the training text never showed, separable verbs and
# participles: where the beam and the lemma scripts decide.
TEXTS = {
    "english": "Log in to see what that means to you. The quirkiest blorfs were zibbling about "
               "the station, but the trains had already left. I'd like to know more about it. "
               "Ivanov met Capt. Smirnov on Nov 3. I saw her car and called her. Its a pity.",
    "german": "Die Kinder sind gestern nach Hause gegangen. Er hat die Tür aufgemacht und ist "
              "hinausgelaufen, weil die Blumpfen zwitschernd umherflatterten.",
    "french": "Les enfants sont allés à l'école du village. Elle a mangé les pommes que "
              "nous avions cueillies, puis elle est repartie vers les flumbardes.",
    "spanish": "Los niños han ido a la escuela del pueblo. Ella se comió las manzanas que "
               "habíamos recogido y luego volvió a las florbandas.",
    "italian": "I bambini sono andati alla scuola del paese. Lei ha mangiato le mele che "
               "avevamo raccolto, poi è tornata dalle flumbarde.",
    "dutch": "Hij is gisteren uitgegaan en heeft de deur omgekeerd. De ziekenhuizen waren vol, "
             "maar de blorfen zwibbelden vrolijk verder.",
}


@pytest.mark.parametrize("language", sorted(TEXTS))
def test_the_engine_decodes_as_the_training_tool(language):
    tables, rules, exceptions, contexts = model_file.read(PROJECT / "engine" / "data" / "models" / f"{language}.bin")
    lexicon = train_tagger.read_lexicon(language)
    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": language})
    analysed = json.loads(analyzer.process_results(TEXTS[language], {}).to_json())
    assert len(analysed["sentences"]) >= 2
    for sentence in analysed["sentences"]:
        forms = [token["literal"] for token in sentence["tokens"]]
        lowers = [form.lower() for form in forms]
        tags = tables.decode(lowers, [tf.shape(form) for form in forms],
                             [train_tagger.lexicon_tags(lexicon, lower) for lower in lowers])
        afters = tags[1:] + [train_tagger.SENTENCE_END]
        expected = [(form, train_tagger.ENGINE_POS[tf.UPOS[tag]],
                     train_tagger.lemma_in_context(lower, tag, after, rules, lexicon, exceptions, contexts).lower())
                    for form, lower, tag, after in zip(forms, lowers, tags, afters)]
        found = [(token["literal"], token["pos"], token["head"].lower()) for token in sentence["tokens"]]
        assert found == expected


def test_a_forms_training_classes_count_from_a_twentieth_and_live_only_in_its_rows():
    def sentence(*tagged):
        return SimpleNamespace(tokens=[SimpleNamespace(form=form, upos=upos) for form, upos in tagged])

    text = [sentence(("Run", "VERB"))] * 19 + [sentence(("run", "NOUN"), ("in", "ADP"))]
    assert train_tagger.form_classes(text) == {"run": "NOUN|VERB", "in": "ADP"}
    assert train_tagger.form_classes(text * 2 + [sentence(("run", "VERB"))])["run"] == "VERB"

    # The engine never computes the feature: a form's classes are folded into its rows, and
    # a form whose identity has no weight still gets rows for them.
    weights = {"wrun": [1.0] * len(tf.UPOS), tf.CLASSES + "NOUN|VERB": [2.0] * len(tf.UPOS),
               "s1n": [4.0] * len(tf.UPOS)}
    tables = model_file.TaggerTables.fold(weights, {"run": "NOUN|VERB", "gum": "NOUN|VERB", "hum": "ADJ"})
    assert set(tables.features) == {"s1n"}
    assert set(tables.vocabulary) == {"run", "gum"}
    run, gum = tables.vocabulary["run"][0], tables.vocabulary["gum"][0]
    assert all(0 < g < r for g, r in zip(gum, run))
