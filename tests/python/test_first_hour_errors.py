"""The mistakes of a first hour get errors that say what is wrong, where, and the way out:
language names and codes, unknown names and options, domain folders, rule files, concepts no
domain makes, actions that cannot be called or that raise. Nothing is lost on the way."""

import pickle
import sys
import traceback
import warnings
from pathlib import Path

import pytest

import kelvra

GERMAN = "Der Hund schläft im Garten, und die Katze sitzt auf dem Dach."
POLISH = "Dzień dobry, jak się masz? Wszystko w porządku, dziękuję bardzo."


@pytest.mark.parametrize("name, language", [
    ("English", "english"), ("ENGLISH", "english"), ("en", "english"), ("DE", "german"),
    ("fr", "french"), ("es", "spanish"), ("it", "italian"), ("nl", "dutch"), ("Auto", None),
])
def test_a_language_is_named_in_any_case_or_by_its_code(name, language):
    with kelvra.load(f"{name},english_entities") as nlp:
        document = nlp(GERMAN)
        assert nlp.pipeline == f"{name},english_entities"      # the recipe keeps the user's words
        assert document.language == (language or "german")
        assert document.language_source == ("named" if language else "identified")
        assert nlp(GERMAN, language=name).language == (language or "german")


@pytest.mark.parametrize("call, error, message", [
    (lambda: kelvra.load("englsh"), ValueError,
     r"^unknown language or domain 'englsh' \(did you mean 'english'\?\); the languages are dutch, "
     r"english, french, german, italian, spanish \(or auto\), the domains english_entities$"),
    (lambda: kelvra.load("english,english_entites"), ValueError, r"did you mean 'english_entities'"),
    (lambda: kelvra.load("english", engine_options={"langauge": "en"}), ValueError,
     r"^unknown engine option 'langauge' \(did you mean 'language'\?\); the engine options are "
     r"domain_path, form_cache_megabytes, language, .*rarediroda$"),
    (lambda: kelvra.load(engine_options={"language": "klingon"}), ValueError,
     r"^unknown language 'klingon'; the languages are .* \(or their codes en, de, fr, es, it, nl\), and auto$"),
    (lambda: kelvra.load("english")("x", language="germn"), ValueError, r"did you mean 'german'"),
    (lambda: kelvra.load("english", domain_path="/no/such/folder"), FileNotFoundError,
     r"^no such domain folder: /no/such/folder$"),
    (lambda: kelvra.load("english", engine_options={"domain_path": __file__}), NotADirectoryError,
     r"^the domain folder is not a folder: "),
    (lambda: kelvra.compile_rules("lexicon: { Paris } = City;", "out.kdom"), ValueError,
     r"^'lexicon: \{ Paris \} = City;' is rule text, not a rule file: give rule text to "
     r"kelvra.load\(..., rules=TEXT\)"),
    (lambda: kelvra.compile_rules("no_such.rules", "out.kdom"), FileNotFoundError,
     r"^no such rule file: no_such.rules$"),
])
def test_mistakes_are_named_with_the_way_out(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("pipeline, text, source", [
    ("german", GERMAN, "named"),
    ("", GERMAN, "identified"),
    ("", POLISH, "fallback"),
])
def test_a_document_says_how_its_language_was_found(pipeline, text, source):
    with kelvra.load(pipeline) as nlp:
        document = nlp(text)
    assert document.language_source == source
    assert pickle.loads(pickle.dumps(document)).language_source == source
    assert kelvra.Document.from_json(text, document.to_json()).language_source is None


def test_compile_rules_makes_the_folder_of_its_output_or_names_it(tmp_path):
    rules = tmp_path / "tech.rules"
    rules.write_text("lexicon: { laptop } = Product;\n")
    output = tmp_path / "domains" / "deep" / "tech.kdom"
    assert kelvra.compile_rules(rules, output)["lexicon_entries"] == 1 and output.is_file()
    with pytest.raises(OSError, match=f"^cannot make the folder {tmp_path}/tech.rules of the domain file"):
        kelvra.compile_rules(rules, tmp_path / "tech.rules" / "tech.kdom")


def test_a_concept_no_rule_of_the_text_makes_is_a_warning_at_compile_time(tmp_path):
    rules = tmp_path / "tech.rules"
    rules.write_text('lexicon: { laptop } = Product;\nrule: { "a"  Prodcut } = Offer;\n')
    with pytest.warns(kelvra.RuleWarning, match=rf"^{rules}:2:14: no lexicon or rule of these rules "
                                                 r"makes the concept 'Prodcut'"):
        summary = kelvra.compile_rules(rules, tmp_path / "tech.kdom")
    assert summary["unresolved"] == [{"concept": "Prodcut", "file": str(rules), "line": 2, "column": 14}]


def _domain(folder, name, rules):
    (folder / f"{name}.rules").write_text(rules)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvra.RuleWarning)
        kelvra.compile_rules(folder / f"{name}.rules", folder / f"{name}.kdom")


def test_load_checks_every_concept_reference_against_the_pipeline(tmp_path):
    _domain(tmp_path, "products", "lexicon: { laptop } = Product;\n")
    _domain(tmp_path, "offers", '# offers\nrule: { Product "for" (Num) } = Offer;\n')
    _domain(tmp_path, "typo", 'rule: { "a" Prodcut } = Offer;\n')

    with kelvra.load("english,products,offers", domain_path=tmp_path) as nlp:  # made before: fine
        assert [c.uri for c in nlp("a laptop for 300").concepts] == ["Offer", "Product"]
    with pytest.raises(kelvra.RuleError) as raised:
        kelvra.load("english,products,typo", domain_path=tmp_path)
    assert str(raised.value) == ("typo.rules:1:13: no domain of the pipeline makes the concept "
                                 "'Prodcut' (did you mean 'Product'?)")
    assert (raised.value.file, raised.value.line, raised.value.column) == ("typo.rules", 1, 13)
    # Made only by a domain after it: the rule never sees it, which loads with a warning.
    with pytest.warns(kelvra.RuleWarning, match=r"^offers.rules:2:\d+: the concept 'Product' is made "
                                                 r"by the domain 'products', which comes after 'offers'"):
        kelvra.load("english,offers,products", domain_path=tmp_path).close()


@pytest.fixture
def actions(tmp_path, monkeypatch):
    """A module of rule actions on sys.path: `fine` keeps its concept, `broken` raises."""
    (tmp_path / "shop_actions.py").write_text(
        "def fine(user_data):\n    return True\n\n"
        "def broken(user_data):\n    raise ValueError(f'bad value in {user_data[\"document_id\"]}')\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    yield tmp_path
    sys.modules.pop("shop_actions", None)


@pytest.mark.parametrize("target, message", [
    ("::python::shop_actoins::fine",
     r"^<rules>:2: the module 'shop_actoins' of the action ::python::shop_actoins::fine does not "
     r"import: ModuleNotFoundError: No module named 'shop_actoins'$"),
    ("::python::shop_actions::fien",
     r"^<rules>:2: the module 'shop_actions' has no function 'fien' \(did you mean 'fine'\?\) for "
     r"the action ::python::shop_actions::fien$"),
])
def test_load_fails_on_an_action_it_cannot_call(actions, target, message):
    with pytest.raises(kelvra.RuleError, match=message):
        kelvra.load("english", rules=f"# shop\nlexicon: {{ laptop }} = {target};\n")


def test_an_action_that_raises_raises_its_own_exception_as_the_cause(actions):
    rules = '# shop\nlexicon: { laptop } = ::python::shop_actions::fine;\nlexicon: { phone } = ::python::shop_actions::broken;\n'
    with kelvra.load("english", rules=rules) as nlp:
        for run in (lambda: nlp("a phone", id="doc-7"), lambda: list(nlp.pipe(["a laptop", "a phone"], threads=2))):
            with pytest.raises(kelvra.RuleActionError) as raised:
                run()
            error = raised.value
            assert isinstance(error, RuntimeError)
            assert str(error).startswith("<rules>:3: the action shop_actions.broken of domain '<rules>' "
                                         "raised ValueError: bad value in ")
            assert (error.module, error.function, error.file, error.line) == ("shop_actions", "broken", "<rules>", 3)
            assert isinstance(error.__cause__, ValueError)
            frames = traceback.extract_tb(error.__cause__.__traceback__)
            assert frames[-1].name == "broken" and frames[-1].filename == str(actions / "shop_actions.py")
        travelled = pickle.loads(pickle.dumps(error))      # as from a worker process
        assert (str(travelled), travelled.file, travelled.line) == (str(error), "<rules>", 3)
        # Nothing stays behind: the next text is analysed, and its action runs.
        assert [c.uri for c in nlp("a laptop").concepts] == ["fine"]
        assert "doc-7" in str(pytest.raises(kelvra.RuleActionError, nlp, "a phone", id="doc-7").value)


def test_pipe_raises_the_failure_of_the_first_text_that_failed(actions):
    """Every text fails; the error is the first text's, whichever thread analysed which."""
    (actions / "failing_actions.py").write_text(
        "def first(user_data):\n    raise ValueError('first')\n\n"
        "def later(user_data):\n    raise ValueError('later')\n")
    rules = ("lexicon: { phone } = ::python::failing_actions::first;\n"
             "lexicon: { tablet } = ::python::failing_actions::later;\n")
    with kelvra.load("english", rules=rules) as nlp:
        for _ in range(3):
            with pytest.raises(kelvra.RuleActionError) as raised:
                list(nlp.pipe(["a phone"] + ["a tablet"] * 200, threads=2))
            assert (raised.value.function, str(raised.value.__cause__)) == ("first", "first")
        # What the forgotten batches noted went with them.
        assert kelvra._action_errors._noted == {}


def test_an_action_failing_inside_a_nested_analysis_is_the_cause_of_the_outer_one(actions):
    """The outer rule's error is caused by the inner rule's, which is caused by the user's,
    whether the outer analysis runs alone or in a batch of `pipe`."""
    (actions / "nesting_actions.py").write_text(
        "import kelvra\n"
        "inner = kelvra.load('english', rules='lexicon: { phone } = ::python::shop_actions::broken;')\n"
        "def outer(user_data):\n    inner('a phone')\n    return True\n")
    try:
        with kelvra.load("english", rules="# outer\n\nlexicon: { shop } = ::python::nesting_actions::outer;") as nlp:
            for run in (lambda: nlp("a shop"), lambda: list(nlp.pipe(["a shop"] * 20, threads=2))):
                with pytest.raises(kelvra.RuleActionError) as raised:
                    run()
                outer = raised.value
                assert (outer.function, outer.line) == ("outer", 3)
                assert isinstance(outer.__cause__, kelvra.RuleActionError)
                assert (outer.__cause__.function, outer.__cause__.line) == ("broken", 1)
                assert isinstance(outer.__cause__.__cause__, ValueError)
    finally:
        sys.modules.pop("nesting_actions").inner.close()
