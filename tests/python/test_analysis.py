"""Analysing real text with `analyzer` and reading it through `results`."""

import json
import pickle

import pytest

from _kelvra_sdk import analyzer, engine, results

TEXT = "Zoë met the naïve café owner in Zürich. They talked for hours about the weather!"


@pytest.fixture
def english():
    return analyzer(engine({}), {"language": "english"})


def tokens_of(result):
    return [t for s in json.loads(result.to_json())["sentences"] for t in s["tokens"]]


def test_sentences_and_tokens_with_code_point_offsets(english):
    result = english.process_results(TEXT, {})
    doc = json.loads(result.to_json())
    assert [(s["begin"], s["end"]) for s in doc["sentences"]] == [(0, 39), (40, len(TEXT))]
    tokens = tokens_of(result)
    assert [t["literal"] for t in tokens[:9]] == [
        "Zoë", "met", "the", "naïve", "café", "owner", "in", "Zürich", "."]
    for token in tokens:
        assert TEXT[token["begin"]:token["end"]] == token["literal"]
        assert result.get_byte_offset(token["begin"]) == len(TEXT[:token["begin"]].encode())
    assert result.get_byte_offset(len(TEXT)) == len(TEXT.encode())
    assert doc["length"] == len(TEXT)


def test_stems_lemmas_and_parts_of_speech(english):
    by_literal = {t["literal"]: t for t in tokens_of(english.process_results(TEXT, {}))}
    assert by_literal["talked"]["stem"] == "talk"
    assert by_literal["hours"]["stem"] == "hour"
    assert by_literal["met"]["head"] == "meet"
    assert by_literal["Zürich"]["pos"] == "Prop"
    assert by_literal["the"]["pos"] == "Det"
    assert by_literal["!"]["pos"] == "Punct"


def test_german_nouns_keep_their_capital():
    german = analyzer(engine({}), {"language": "german"})
    by_literal = {t["literal"]: t for t in tokens_of(german.process_results(
        "Die Kinder spielten im Garten.", {}))}
    assert [by_literal[w]["head"] for w in ("Die", "Kinder", "Garten", "im")] == [
        "der", "Kind", "Garten", "in"]
    assert by_literal["spielten"]["pos"] == "Verb"
    assert by_literal["Garten"]["pos"] == "Noun"


@pytest.mark.parametrize("language, text", [
    ("english", "The children were playing in the garden while their parents talked."),
    ("german", "Die Kinder spielten im Garten, während ihre Eltern sich unterhielten."),
    ("french", "Les enfants jouaient dans le jardin pendant que leurs parents parlaient."),
    ("dutch", "De kinderen speelden in de tuin terwijl hun ouders met elkaar praatten."),
    ("spanish", "Los niños jugaban en el jardín mientras sus padres hablaban entre ellos."),
    ("italian", "I bambini giocavano in giardino mentre i loro genitori parlavano tra loro."),
])
def test_auto_identifies_the_language(language, text):
    result = analyzer(engine({}), {}).process_results(text, {})
    assert result.language() == language
    meta = json.loads(result.metadata())
    assert meta["language_source"] == "identified"
    assert meta["lexicon"].endswith(f"lexicons/{language}.tsv")


def test_the_call_options_choose_the_language_and_name_the_result(english):
    assert english.process_results(TEXT, {"language": "german"}).language() == "german"
    assert english.process_results(TEXT, {"id": "doc-7"}).id() == "doc-7"
    with pytest.raises(RuntimeError, match='unknown language "klingon"'):
        english.process_results(TEXT, {"language": "klingon"})


def test_the_same_analysis_gives_the_same_json(english):
    first = english.process_results(TEXT, {})
    assert english.process(TEXT, {}) == first.to_json()
    assert english.process(doc=TEXT, options={}) == first.to_json()
    assert analyzer(engine({}), {"language": "english"}).process_results(TEXT, {}).id() == first.id()
    assert english.process_results(TEXT, {"source": "mail"}).id() != first.id()


def test_process_document_reanalyses_the_same_engine_result(english):
    result = english.process_results(TEXT, {})
    german = analyzer(engine({}), {"language": "german"})
    again = german.process_document(result, {})
    assert again is not result
    assert again.to_json() == result.to_json()
    assert json.loads(result.to_json())["language"] == "german"
    # A change through one owner is seen through the other.
    first_pos = tokens_of(again)[0]["pos"]
    again.remove_pos(0, 3, first_pos, True)
    assert tokens_of(result)[0]["pos"] == tokens_of(again)[0]["pos"] == "X"
    with pytest.raises(TypeError):
        german.process_document(results=result, options={})


def test_text_and_bytes_are_taken_as_utf8(english):
    assert english.process(TEXT.encode(), {}) == english.process(TEXT, {})
    assert english.process(bytearray(TEXT.encode()), {}) == english.process(TEXT, {})
    with pytest.raises(TypeError):  # a lone surrogate cannot be encoded as UTF-8
        english.process("bad \ud800 text", {})
    with pytest.raises(TypeError):
        english.process(42, {})
    with pytest.raises(TypeError):
        english.process(TEXT, [("language", "english")])


def test_bad_documents(english):
    with pytest.raises(RuntimeError, match="not valid UTF-8: invalid byte at offset 3"):
        english.process_results(b"abc\xff", {})
    with_nul = english.process_results("one\0two three", {})
    assert [t["literal"] for t in tokens_of(with_nul)] == ["one", "two", "three"]
    empty = english.process_results("", {})
    assert json.loads(empty.to_json())["sentences"] == []
    assert json.loads(empty.metadata())["tokens"] == 0


def test_a_50_mb_document(english):
    sentence = "The committee approved the budget for the new library on Tuesday. "
    doc = sentence * (50 * 1024 * 1024 // len(sentence))
    result = english.process_results(doc, {})
    meta = json.loads(result.metadata())
    assert meta["sentences"] == doc.count(".")
    assert meta["tokens"] == 12 * doc.count(".")
    assert result.get_byte_offset(len(doc)) == len(doc)


def test_a_long_text_is_analysed_as_its_parts_would_be(english):
    # Long texts are segmented in pieces that end at line breaks: every copy of a block must
    # come out as the block alone, offsets shifted, wherever the pieces happen to end.
    block = ("Café owners met Dr. Smith at 8:00 on Main St.\nThe U.S. team won, e.g. twice!\n"
             "« Très bien », dit-il. Ça va?\r\nNo full stop here\n\n")
    copies = 700_000 // len(block.encode()) + 1  # several pieces of 256 KB
    alone = json.loads(english.process_results(block, {}).to_json())["sentences"]
    whole = json.loads(english.process_results(block * copies, {}).to_json())["sentences"]
    assert len(whole) == copies * len(alone)
    width = len(block)
    for copy in (0, 1, copies // 3, copies // 2, copies - 1) + tuple(range(copies // 2 - 40, copies // 2 + 40)):
        for mine, single in zip(whole[copy * len(alone):(copy + 1) * len(alone)], alone):
            assert [(t["literal"], t["begin"] - copy * width, t["end"] - copy * width, t["pos"], t["head"])
                    for t in mine["tokens"]] == \
                   [(t["literal"], t["begin"], t["end"], t["pos"], t["head"]) for t in single["tokens"]]


@pytest.mark.parametrize("call", [
    lambda r: r.get_concept(-1, 2, "", False),
    lambda r: r.add_concept(0, 2 ** 32, "X", False),
    lambda r: r.remove_pos(0, 1.5, "Noun", False),
    lambda r: r.get_byte_offset(-3),
    lambda r: r.get_byte_offset(2.0),
])
def test_positions_are_unsigned_32_bit_integers(english, call):
    with pytest.raises(TypeError):
        call(english.process_results(TEXT, {}))


def test_engine_errors_in_results(english):
    result = english.process_results(TEXT, {})
    with pytest.raises(RuntimeError, match="beyond the document's 80 characters"):
        result.get_byte_offset(81)
    with pytest.raises(RuntimeError, match='unknown part of speech "Thing"'):
        result.remove_pos(0, 3, "Thing", False)
    with pytest.raises(RuntimeError, match="crosses a sentence boundary"):
        result.add_concept(30, 45, "Span", False)


def test_results_cannot_be_built_or_pickled(english):
    with pytest.raises(TypeError, match=r": No constructor defined!$"):
        results()
    with pytest.raises(TypeError):
        pickle.dumps(english.process_results(TEXT, {}))


def test_results_outlive_their_analyzer_and_engine():
    result = analyzer(engine({}), {"language": "english"}).process_results(TEXT, {})
    assert tokens_of(result)[0]["literal"] == "Zoë"


def test_docstrings():
    expected = ("Process a given input and return a JSON string.\n\nEXAMPLE\n\twith kelvra() as mc:\n"
                "\t\toptions['language']='english'\n\t\tresult_data = mc.{}( input_text , options )")
    signature = "{}(self: _kelvra_sdk.analyzer, doc: str, options: dict) -> {}"
    assert analyzer.process.__doc__ == (
        signature.format("process", "str") + "\n\n" + expected.format("process") + "\n")
    assert analyzer.process_results.__doc__ == (
        signature.format("process_results", "_kelvra_sdk.results") + "\n\n"
        + expected.format("process_results") + "\n")
    assert analyzer.process_document.__doc__ == (
        "process_document(self: _kelvra_sdk.analyzer, arg0: _kelvra_sdk.results, arg1: dict)"
        " -> _kelvra_sdk.results\n")


def test_filename_is_the_lexicon_of_the_language(english):
    assert english.filename().endswith("/lexicons/english.tsv")
    assert analyzer(engine({}), {}).filename().endswith("/lexicons")


def test_a_lexicon_that_is_not_utf8_is_refused_with_its_file_and_line(tmp_path):
    (tmp_path / "english.tsv").write_bytes(b"# forms\nthe\tDet\ncaf\xe9\tNoun\n")
    with pytest.raises(RuntimeError, match=r"english\.tsv, line 3: not valid UTF-8 \(byte 4 "):
        analyzer(engine({"lexicon_folder": str(tmp_path)}), {"language": "english"})


def test_pickled_analyzers_are_rebuilt_over_one_default_engine(new_handles):
    original = analyzer(engine({"language": "german"}), {"language": "french"})
    first = pickle.loads(pickle.dumps(original))
    second = pickle.loads(pickle.dumps(original))
    assert first.__getstate__() == second.__getstate__() == {"language": "french"}
    assert first.process_results("Bonjour à tous.", {}).language() == "french"
    del original
    assert sorted(new_handles().values()) == ["analyzer", "analyzer"], \
        "both share the default engine, which existed before"


def test_a_python_subclass_of_analyzer_can_be_built():
    class Mine(analyzer):
        def shout(self, text):
            return self.process(text.upper(), {})

    assert json.loads(Mine(engine({}), {"language": "english"}).shout("hi."))["language"] == "english"


def test_engine_failures_in_analysis(english, engine_control):
    engine_control.fail_next("dax_api_analyze_document", 2, "analysis failed")
    with pytest.raises(RuntimeError, match="^analysis failed$"):
        english.process_results(TEXT, {})
    engine_control.fail_next("dax_api_analyze_document", 3, "failed after the work", after=True)
    with pytest.raises(RuntimeError, match="^failed after the work$"):
        english.process(TEXT, {})
    engine_control.reply_next("dax_api_analyze_filename", b"", size=900, boolean=0)
    with pytest.raises(RuntimeError, match=r"^analyzer filename to big\.$"):
        english.filename()
    engine_control.fail_next("dax_api_get_analyzer", 5, '{"error": "no analyzer"}')
    with pytest.raises(RuntimeError, match='^{"error": "no analyzer"}$'):
        analyzer(engine({}), {})


def test_analyses_on_several_threads_match_one_at_a_time():
    from concurrent.futures import ThreadPoolExecutor

    shared = analyzer(engine({}), {})
    texts = [TEXT, "Die Kinder spielen im Garten.", "Les enfants jouent au jardin.",
             "Los niños juegan en el jardín."] * 8
    alone = [shared.process(text, {}) for text in texts]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda text: shared.process_results(text, {}).to_json(), texts))
    assert together == alone
