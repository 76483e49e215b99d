"""Documents read natively from the engine's result (kelvra._documents): the same document as
the engine's JSON gives, a snapshot of the result, and no crash whatever Python hands in."""

import pickle
import subprocess
import sys
import textwrap

import pytest

import _kelvra_sdk
import kelvra
from kelvra import _documents

# Texts whose JSON needs escapes, whose characters take one to four UTF-8 bytes (offsets
# count characters), and whose concepts carry attributes.
TEXTS = [
    "Dr. Jane Smith flew from Paris to New York. Zoë paid $1,250.00 on 12 March 2024.",
    'He said "stop\\now"\tand left.\nShe wrote:\r\n\x01odd\x1f control characters.',
    "Crème brûlée in Zürich 😀 costs 12 €. 漢字 too. Then 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 ends it.",
    "",
    "   ",
    "One.",
]


@pytest.fixture(scope="module")
def entities():
    with kelvra.load("english,english_entities") as pipeline:
        yield pipeline


@pytest.fixture(scope="module")
def analyzer():
    return _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"pipeline": "english,english_entities"})


@pytest.mark.parametrize("text", TEXTS)
def test_native_document_is_the_json_document(analyzer, text):
    """Read natively, a result gives the same objects as its JSON, and writes that JSON again
    byte for byte."""
    results = analyzer.process_results(text, {})
    engine_json = results.to_json()
    native = kelvra.Document.from_results(text, results)
    from_json = kelvra.Document.from_json(text, engine_json)
    assert native.to_json() == engine_json
    assert (native.id, native.language) == (from_json.id, from_json.language)
    assert native.tokens == from_json.tokens
    assert native.sentences == from_json.sentences
    assert native.concepts == from_json.concepts
    assert [c.attributes for c in native.concepts] == [c.attributes for c in from_json.concepts]
    assert all(text[t.begin:t.end] == t.text for t in native)
    assert native == from_json and hash(native) == hash(from_json)


def test_concepts_a_filter_took_out_are_left_out(analyzer):
    """Taken-out concepts stay in the engine's stream marked deleted; the records skip them."""
    results = analyzer.process_results(TEXTS[0], {})
    _kelvra_sdk.filter({"City"}).process(results)
    document = kelvra.Document.from_results(TEXTS[0], results)
    assert {c.uri for c in document.concepts} == {"City"}
    assert document.to_json() == results.to_json()


def test_the_entities_text_has_what_the_comparison_relies_on(analyzer):
    """The first text must bring concepts with attributes and multi-byte offsets, or the
    comparison above proves less than it says."""
    document = kelvra.Document.from_results(TEXTS[0], analyzer.process_results(TEXTS[0], {}))
    assert any(c.attributes for c in document.concepts)
    zoe = next(t for t in document if t.text == "Zoë")
    assert TEXTS[0].index("Zoë") == zoe.begin and zoe.end - zoe.begin == 3


def test_a_document_stays_a_snapshot_of_its_result(entities):
    """A domain that processes `document.results` later changes the result, not the document."""
    plain = kelvra.load("english")
    document = plain(TEXTS[0])
    before = (document.tokens, document.concepts)
    domain = _kelvra_sdk.domain(_kelvra_sdk.engine({}), "english_entities", {})
    domain.process(document.results)
    assert (document.tokens, document.concepts) == before == (document.tokens, ())
    assert document.to_json() != document.results.to_json()
    assert kelvra.Document.from_results(TEXTS[0], document.results).concepts == entities(TEXTS[0]).concepts
    plain.close()


def test_pickling_and_threads_keep_native_documents_whole(entities):
    documents = list(entities.pipe(TEXTS * 4, threads=2))
    assert [d.tokens for d in documents] == [entities(t).tokens for t in TEXTS * 4]
    back = pickle.loads(pickle.dumps(documents[0]))
    assert back == documents[0] and back.concepts == documents[0].concepts


@pytest.mark.parametrize("text", [
    TEXTS[0][:-1],                   # a prefix
    TEXTS[0] + " more",              # longer
    TEXTS[0].replace("Zoë", "Zoe"),  # as many characters, fewer bytes
    "",
], ids=["prefix", "longer", "fewer bytes", "empty"])
def test_a_result_of_another_text_is_refused(analyzer, text):
    results = analyzer.process_results(TEXTS[0], {})
    with pytest.raises(ValueError, match="not of this text"):
        kelvra.Document.from_results(text, results)


def run_python(script: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=120)


def test_hostile_calls_raise_instead_of_crashing():
    """Each call runs in a child interpreter, so that a crash fails the test instead of pytest."""
    run = run_python("""
        import gc, struct
        import _kelvra_sdk as K
        import kelvra
        from kelvra import _documents, Document
        analyzer = K.analyzer(K.engine({}), {"pipeline": "english"})
        results = analyzer.process_results("A text.", {})
        bare = Document.__new__(Document)
        good = Document.from_results("A text.", results)
        packed = kelvra.document._packed_of_json("A text.", good.to_json())
        def token(index, field, value):
            # The packed records of "A text." with one field of one token changed.
            at = 7 * 4 + 6 * 4 + index * 20 + field * 4
            return packed[:at] + struct.pack("i", value) + packed[at + 4:]
        def given(records):
            document = Document.__new__(Document)
            document._set_packed("A text.", records)
            return document.tokens[0].text
        threads = _documents.AnalysisThreads(analyzer, 2)
        closed = _documents.AnalysisThreads(analyzer, 1)
        closed.close()
        calls = {
            "uninitialised results": lambda: Document.from_results("A text.", K.results.__new__(K.results)),
            "not a results": lambda: Document.from_results("A text.", object()),
            "no arguments": lambda: _documents.from_results(),
            "text not a str": lambda: Document.from_results(b"A text.", results),
            "lone surrogate": lambda: Document.from_results("A text\\ud800", results),
            "class not a document": lambda: _documents.from_results(dict, "A text.", results),
            "uninitialised analyzer": lambda: _documents.analyse(Document, K.analyzer.__new__(K.analyzer), "a", {}),
            "uninitialised threads": lambda: _documents.AnalysisThreads.__new__(_documents.AnalysisThreads).submit([], {}),
            "batch of a non-str": lambda: threads.submit(["a", 3], {}),
            "batch never given": lambda: threads.take(Document, 99, []),
            "batch taken twice": lambda: [threads.take(Document, n, ["a"]) for n in [threads.submit(["a"], {})] * 2],
            "closed threads": lambda: closed.submit(["a"], {}),
            "no threads": lambda: _documents.AnalysisThreads(analyzer, 0),
            "language source not a str": lambda: good._to_block(3),
            "block of every other byte": lambda: _documents.from_block(Document, memoryview(good.to_bytes())[::2]),
            "block in a bytearray": lambda: print(Document.from_bytes(bytearray(good.to_bytes())).text, end=" "),
            "block of no class": lambda: _documents.from_block(int, good.to_bytes()),
            "bare len": lambda: len(bare),
            "bare iter": lambda: iter(bare),
            "bare index": lambda: bare[0],
            "bare text": lambda: bare.text,
            "bare equality": lambda: bare == good,
            "bare hash": lambda: hash(bare),
            "bare sentences": lambda: bare.sentences,
            "bare json": lambda: bare.to_json(),
            "records twice": lambda: good._set_packed("A text.", packed),
            "cut records": lambda: given(packed[:-1]),
            "garbage records": lambda: given(b"\\xff" * 64),
            "offset beyond the text": lambda: given(token(2, 1, 99)),
            "negative offset": lambda: given(token(0, 0, -1)),
            "begin after end": lambda: given(token(1, 0, 7)),
            "text number beyond": lambda: given(token(1, 3, 1000)),
            "range beyond": lambda: good._tokens_between(0, 99),
            "token made directly": lambda: kelvra.Token(),
            "tokens made directly": lambda: kelvra.Tokens(),
        }
        for name, call in calls.items():
            try:
                call()
                print(name, "returned")
            except Exception as error:
                print(name, type(error).__name__)
        # A cycle through a document's sentences, collected while a token view outlives it.
        document = Document.from_results("A text.", results)
        kept = document.sentences[0].tokens[1]
        del document
        gc.collect()
        print("outlived", kept.text)
    """)
    assert run.returncode == 0, run.stderr
    outcomes = dict(line.rsplit(" ", 1) for line in run.stdout.splitlines())
    assert outcomes == {
        "uninitialised results": "TypeError", "not a results": "TypeError", "no arguments": "TypeError",
        "text not a str": "TypeError", "lone surrogate": "UnicodeEncodeError", "class not a document": "TypeError",
        "uninitialised analyzer": "TypeError", "uninitialised threads": "TypeError", "batch of a non-str": "TypeError",
        "batch never given": "ValueError", "batch taken twice": "ValueError", "closed threads": "ValueError",
        "no threads": "ValueError", "language source not a str": "TypeError",
        "block of every other byte": "BufferError", "A text. block in a bytearray": "returned",
        "block of no class": "TypeError",
        **{f"bare {what}": "TypeError" for what in ["len", "iter", "index", "text", "equality", "hash",
                                                    "sentences", "json"]},
        "records twice": "TypeError",
        **{name: "ValueError" for name in ["cut records", "garbage records", "offset beyond the text",
                                           "negative offset", "begin after end", "text number beyond"]},
        "range beyond": "IndexError", "token made directly": "TypeError", "tokens made directly": "TypeError",
        "outlived": "text",
    }


@pytest.mark.parametrize("function", ["dax_api_get_result_tables"])
def test_an_engine_failure_while_reading_raises(analyzer, engine_control, function):
    results = analyzer.process_results(TEXTS[0], {})
    engine_control.fail_next(function, 1, "refused on purpose")
    with pytest.raises(RuntimeError, match="refused on purpose"):
        kelvra.Document.from_results(TEXTS[0], results)
    assert kelvra.Document.from_results(TEXTS[0], results).tokens


def test_a_result_analysed_again_reads_as_its_new_analysis(analyzer):
    results = analyzer.process_results(TEXTS[0], {})
    first = kelvra.Document.from_results(TEXTS[0], results)
    again = analyzer.process_document(results, {})
    assert kelvra.Document.from_results(TEXTS[0], again).tokens == first.tokens
    assert kelvra.Document.from_results(TEXTS[0], results).tokens == first.tokens


def test_closing_a_pipeline_while_its_pipe_runs_raises_instead_of_crashing():
    """The engine's threads of `pipe` stop under a call that waits for them, on another thread."""
    run = run_python("""
        import threading
        import kelvra
        pipeline = kelvra.load("english")
        documents = pipeline.pipe(["A text about nothing much."] * 20_000, threads=2)
        next(documents)
        closer = threading.Thread(target=pipeline.close)
        closer.start()
        try:
            for _ in documents:
                pass
            print("finished")
        except (RuntimeError, ValueError) as error:
            print(type(error).__name__)
        closer.join()
    """)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() in ("RuntimeError", "ValueError", "finished")
