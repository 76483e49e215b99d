"""The Pythonic layer of the `kelvra` package: pipelines, documents, rule compiling, logging."""

import ast
import importlib
import json
import logging
import os
import pickle
import threading
from pathlib import Path

import pytest

import _kelvra_sdk
import kelvra
from kelvra.pipeline import _PIPE_AHEAD, _PIPE_BATCH

ENTITIES = "Dr. Jane Smith flew from Paris to New York. Zoë paid $1,250.00 on 12 March 2024."
TEXTS = [
    "The children went to the museum.",
    "Die Kinder gingen gestern mit ihren Eltern ins Museum der Stadt.",
    "Les enfants sont allés au musée.",
    "Dr. Watson arrived in London on Tuesday.",
] * 3


@pytest.fixture
def entities():
    with kelvra.load("english,english_entities") as pipeline:
        yield pipeline


def test_a_document_is_the_engine_result_as_objects(entities):
    """Every offset slices the text, concepts cover their tokens, and nothing of the JSON is lost."""
    document = entities(ENTITIES)
    raw = json.loads(_kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"pipeline": "english,english_entities"})
                     .process_results(ENTITIES, {}).to_json())
    assert json.loads(document.to_json()) == raw
    assert (document.id, document.language) == (raw["id"], "english")
    assert [s.text for s in document.sentences] == [
        "Dr. Jane Smith flew from Paris to New York.", "Zoë paid $1,250.00 on 12 March 2024."]

    flat = [t for s in raw["sentences"] for t in s["tokens"]]
    assert [(t.text, t.begin, t.end, t.pos, t.lemma, t.stem) for t in document] == [
        (t["literal"], t["begin"], t["end"], t["pos"], t["head"], t["stem"]) for t in flat]
    assert all(ENTITIES[t.begin:t.end] == t.text for t in document.tokens)
    assert [t.position for t in document.tokens] == list(range(len(document)))
    assert {t.sentence_index for t in document.sentences[1]} == {1}

    found = {(c.uri, c.text): c for c in document.concepts}
    assert found[("City", "New York")].attributes == {"country": "United States"}
    assert [t.text for t in found[("Person", "Dr. Jane Smith")].tokens] == ["Dr.", "Jane", "Smith"]
    assert [t.text for t in found[("Money", "$1,250.00")].tokens] == ["$", "1,250.00"]
    for concept in document.concepts:
        assert concept.tokens[0].begin == concept.begin and concept.tokens[-1].end == concept.end
        assert concept in document.sentences[concept.sentence_index].concepts
    assert document.metadata()["concepts"] == len(document.concepts)


def test_options_of_one_call(entities):
    document = entities("Der Hund schläft.", language="german", id="doc-7")
    assert (document.language, document.id) == ("german", "doc-7")
    assert document.tokens[1].lemma == "Hund"


def test_pipe_gives_the_documents_of_single_calls_in_order():
    with kelvra.load() as pipeline:
        alone = [pipeline(text) for text in TEXTS]
        assert list(pipeline.pipe(TEXTS, threads=3)) == alone
        assert list(pipeline.pipe(iter(TEXTS), threads=1)) == alone
        assert [d.language for d in alone[:3]] == ["english", "german", "french"]


def test_pipe_reads_texts_only_as_needed_and_stops_cleanly():
    """A long iterable is never read whole, and a caller that stops early stops the work."""
    read = []

    def texts():
        for number in range(10_000):
            read.append(number)
            yield f"Sentence number {number}."

    with kelvra.load("english") as pipeline:
        documents = pipeline.pipe(texts(), threads=2)
        first = [next(documents) for _ in range(3)]
        assert [d.tokens[2].text for d in first] == ["0", "1", "2"]
        # Texts go to the threads in batches, a few batches per thread in flight.
        ahead = (_PIPE_AHEAD * 2 + 1) * _PIPE_BATCH
        assert len(read) <= ahead
        documents.close()
        assert len(read) <= ahead


@pytest.mark.parametrize("threads", [1, 2])
def test_pipe_raises_at_the_bad_text(threads):
    with kelvra.load("english") as pipeline:
        documents = pipeline.pipe(["A text.", b"bytes", "Another."], threads=threads)
        assert next(documents).text == "A text."
        with pytest.raises(TypeError, match="a text to analyse is a str, not bytes"):
            next(documents)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kelvra.load("english,(("), ValueError,
     r"^pipeline: expected a component name at character 8, found '\(' in 'english,\(\('$"),
    (lambda: kelvra.load("english,no_such_domain"), ValueError, "unknown language or domain 'no_such_domain'"),
    (lambda: kelvra.load("english").pipe([], threads=0), ValueError, "threads must be at least 1, not 0"),
    (lambda: kelvra.load("english", domain_path=["/srv/a:b"]), ValueError,
     "the domain folder '/srv/a:b' has a ':' in its path"),
    (lambda: kelvra.load("english")(None), TypeError, "a text to analyse is a str, not NoneType"),
])
def test_errors_say_what_is_wrong(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_closed_pipeline_refuses_work_and_its_documents_stay():
    pipeline = kelvra.load("english")
    with pipeline as entered:
        assert entered is pipeline
        document = pipeline("The dog sleeps.")
    assert pipeline.closed and "closed" in repr(pipeline)
    pipeline.close()
    for call in (lambda: pipeline("x"), lambda: pipeline.pipe(["x"]), lambda: pipeline.identify_language("x")):
        with pytest.raises(ValueError, match="^the pipeline is closed$"):
            call()
    assert document.tokens[1].lemma == "dog" and document.metadata()["tokens"] == 4

    never_initialised = kelvra.Pipeline.__new__(kelvra.Pipeline)
    assert never_initialised.closed
    with pytest.raises(ValueError, match="closed"):
        never_initialised("x")
    never_initialised.close()


def test_pickling_travels_by_recipe(tmp_path, monkeypatch):
    """A pipeline pickles with its domain path, so it works where the folder is known; a
    document pickles without its engine result."""
    (tmp_path / "pets.rules").write_text('lexicon: { dog, cat } = Pet;\n')
    kelvra.compile_rules(tmp_path / "pets.rules", tmp_path / "pets.kdom")
    with kelvra.load("english,pets", domain_path=tmp_path, engine_options={"form_cache_megabytes": 4}) as pets:
        copy = pickle.loads(pickle.dumps(pets))
        with copy:
            assert copy.engine_options == {"form_cache_megabytes": "4", "domain_path": str(tmp_path)}
            document = copy("The dog sleeps.")
            assert [(c.uri, c.text) for c in document.concepts] == [("Pet", "dog")]
            assert document == pets("The dog sleeps.")

    # A folder named relative to the working folder is the same folder after a move.
    monkeypatch.chdir(tmp_path)
    with kelvra.load("english,pets", domain_path=".") as relative:
        assert relative.engine_options == {"domain_path": str(tmp_path)}
        recipe = pickle.dumps(relative)
    monkeypatch.chdir(tmp_path.parent)
    with pickle.loads(recipe) as moved:
        assert [c.text for c in moved("A cat.").concepts] == ["cat"]

    loaded = pickle.loads(pickle.dumps(document))
    assert loaded == document and loaded.results is None and loaded.concepts == document.concepts
    with pytest.raises(ValueError, match="no engine result"):
        loaded.metadata()
    with pytest.raises(ValueError, match="of a text of 15 characters, not of this one of 3"):
        kelvra.Document.from_json("dog", document.to_json())


def test_language_identification(entities):
    assert entities.identify_language("Der Hund schläft heute im Garten.") == "german"
    sections = entities.language_sections("Der Hund schläft heute.\n\nThe dog sleeps today in the garden.")
    assert [(s.begin, s.end, s.language) for s in sections] == [(0, 23, "german"), (25, 60, "english")]


def test_compile_rules_names_the_file_as_given(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "rules").mkdir()
    Path("rules/good.rules").write_text('lexicon: { clown } = Clown;\n')
    Path("rules/bad.rules").write_text('# pets\nrule: { "a" { "b" } ; } = X;\n')

    summary = kelvra.compile_rules(["rules/good.rules"], "out.kdom")
    assert (summary["name"], summary["lexicon_entries"]) == ("out", 1)

    with pytest.raises(kelvra.RuleError) as raised:
        kelvra.compile_rules(["rules/good.rules", "rules/bad.rules"], "out.kdom", name="x")
    error = raised.value
    assert str(error) == "rules/bad.rules:2:21: expected '=' after a capture, found ';'"
    assert (error.file, error.line, error.column, error.kind) == ("rules/bad.rules", 2, 21, "syntax")

    with pytest.raises(FileNotFoundError, match="^no such rule file: missing.rules$"):
        kelvra.compile_rules("missing.rules", "out.kdom")
    with pytest.raises(ValueError, match='ending in ".kdom"'):
        kelvra.compile_rules("rules/good.rules", "out.txt")
    with pytest.raises(ValueError, match="no rule file to compile"):
        kelvra.compile_rules([], "out.kdom")
    with pytest.raises(ValueError, match="the rule file 'a:b.rules' has a ':' in its path"):
        kelvra.compile_rules("a:b.rules", "out.kdom")


# The second of three rule files, as given: beside "other/places.rules", whose base name
# the first two may share.
GIVEN_RULE_FILES = ["rules/places.rules", "my rules/two words.rules", "règles/zoë.rules", "{tmp}/abs/places.rules"]


@pytest.mark.parametrize("given", GIVEN_RULE_FILES)
def test_compile_rules_names_the_second_of_three_files_as_given(tmp_path, monkeypatch, given):
    """Errors and warnings name the file as given, with no second compile to find it; the
    domain file keeps its base name."""
    monkeypatch.chdir(tmp_path)
    given = given.format(tmp=tmp_path)
    files = ["other/places.rules", given, "last.rules"]
    for path, text in zip(files, ["lexicon: { Geneva } = City;\n", "# towns\nrule: { \"b\" { \"c\" } ; } = X;\n",
                                  "lexicon: { Zurich } = City;\n"]):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_text(text)
    compiles = []
    monkeypatch.setattr(_kelvra_sdk, "compile_domain",
                        lambda *args, compile=_kelvra_sdk.compile_domain: compiles.append(args) or compile(*args))
    with pytest.raises(kelvra.RuleError) as raised:
        kelvra.compile_rules(files, "out.kdom")
    error = raised.value
    assert len(compiles) == 1
    assert str(error) == f"{given}:2:21: expected '=' after a capture, found ';'"
    assert (error.file, error.line, error.column) == (given, 2, 21)
    assert not Path("out.kdom").exists()

    Path(given).write_text('# towns\nrule: { "in" Town } = Place;\n')
    with pytest.warns(kelvra.RuleWarning) as warned:
        summary = kelvra.compile_rules(files, "out.kdom")
    assert [str(w.message) for w in warned] == [
        f"{given}:2:14: no lexicon or rule of these rules makes the concept 'Town', so the rule "
        "matches only when a domain before this one makes it"]
    assert summary["unresolved"] == [{"concept": "Town", "file": given, "line": 2, "column": 14}]
    stored = json.loads(Path("out.kdom").read_text(encoding="utf-8"))
    assert [rule["file"] for rule in stored["rules"]] == [os.path.basename(given)]
    assert stored["sources"] == ["places.rules", os.path.basename(given), "last.rules"]


def test_the_engine_log_reaches_logging(caplog):
    """Messages arrive once each at their level, follow the chosen logger, and stop on request."""
    caplog.set_level(logging.DEBUG)
    try:
        kelvra.enable_logging()
        kelvra.enable_logging("kelvra")          # a second call registers nothing more
        with kelvra.load("english,english_entities"):
            pass
        records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
        assert ("kelvra", logging.DEBUG, "engine created, language auto") in records
        loaded = [r for r in records if r[2].startswith("loaded domain english_entities from ")]
        assert len(loaded) == 1 and loaded[0][1] == logging.INFO

        caplog.clear()
        mine = logging.getLogger("app.engine")
        assert kelvra.enable_logging(mine) is mine
        thread = threading.Thread(target=lambda: kelvra.load("english").close())
        thread.start()
        thread.join()
        assert {r.name for r in caplog.records} == {"app.engine"}
        assert "engine created, language auto" in [r.getMessage() for r in caplog.records]

        caplog.clear()
        kelvra.disable_logging()
        kelvra.load("english").close()
        assert caplog.records == []
    finally:
        kelvra.disable_logging()


def test_the_lazy_exports_and_the_typed_imports_name_the_same_things():
    """`_exports` loads each name when first used; the imports under TYPE_CHECKING give mypy
    and editors the same names from the same modules, and `__all__` lists them."""
    tree = ast.parse(Path(kelvra.__file__).read_text(encoding="utf-8"))
    block = next(node for node in tree.body
                 if isinstance(node, ast.If) and ast.unparse(node.test) == "TYPE_CHECKING")
    typed: dict[str, str] = {}
    for statement in block.body:
        assert isinstance(statement, ast.ImportFrom) and statement.level == 1, ast.unparse(statement)
        for alias in statement.names:
            # Strict mypy re-exports a name only when imported as itself.
            assert (alias.asname, alias.name not in typed) == (alias.name, True), ast.unparse(statement)
            typed[alias.name] = str(statement.module)
    assert typed == kelvra._exports
    assert sorted(kelvra.__all__) == sorted([*typed, "library_folder"])
    for name, module in typed.items():
        assert getattr(kelvra, name) is getattr(importlib.import_module(f"kelvra.{module}"), name)


def test_the_package_imports_the_engine_only_when_asked():
    """Rule actions import `kelvra.package.lib.kelvra_plugin` inside the engine's interpreter."""
    import subprocess
    import sys

    code = ("import sys, kelvra.package.lib.kelvra_plugin; assert '_kelvra_sdk' not in sys.modules; "
            "import kelvra; kelvra.load; assert '_kelvra_sdk' in sys.modules; print(sorted(kelvra.__all__))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "load" in out and "Pipeline" in out
