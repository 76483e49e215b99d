"""Rules given to `kelvra.load` as text or files: compiled into a domain of the pipeline's
own, applied after its domains, with errors that point into the text, and no file left."""

import gc
import os
import pickle
import tempfile
from pathlib import Path

import pytest

import kelvra

SHOP = """\
lexicon: { laptop, tablet, phone } = Product;
rule: { Product "for" { /[0-9]+/ } = Price } = Offer;
"""


def uris(document):
    return [(c.uri, c.text) for c in document.concepts]


def test_rules_as_text_annotate_after_the_pipelines_domains():
    # The rule refers to City, which only the bundled domain before it makes.
    with kelvra.load("english,english_entities", rules=SHOP + 'rule: { Product "in" City } = Local;') as nlp:
        document = nlp("A laptop for 300 and a phone in Paris.")
        assert nlp.rules == (SHOP + 'rule: { Product "in" City } = Local;',)
    assert {("Offer", "laptop for 300"), ("Price", "300"), ("Product", "laptop"), ("Product", "phone"),
            ("City", "Paris"), ("Local", "phone in Paris")} <= set(uris(document))


def test_rules_are_a_list_of_texts_and_files(tmp_path):
    (tmp_path / "products.rules").write_text("lexicon: { laptop } = Product;\n")
    with kelvra.load("english", rules=[tmp_path / "products.rules", 'rule: { Product "for" (Num) } = Offer;']) as nlp:
        assert uris(nlp("a laptop for 300")) == [("Offer", "laptop for 300"), ("Product", "laptop")]
        assert nlp.rules == (tmp_path / "products.rules", 'rule: { Product "for" (Num) } = Offer;')


@pytest.mark.parametrize("rules, message", [
    ("lexicon: { laptop } = Product;\nrule: { Product ( } = Offer;",
     r"^<rules>:2:19: expected a pattern element, '\|' or '\)', found '\}'$"),
    (["lexicon: { laptop } = Product;", "rule: { \"a\" } = ;"], r"^<rules\[1\]>:1:17: "),
    ('rule: { "a" Prodcut } = Offer;', r"^<rules>:1:13: no domain of the pipeline makes the concept 'Prodcut'$"),
])
def test_errors_point_into_the_rule_text(rules, message):
    with pytest.raises(kelvra.RuleError, match=message):
        kelvra.load("english", rules=rules)


@pytest.mark.parametrize("rules, text, expected", [
    ('rule: { [like_email] } = Mail;', "Write to bob@example.com.", [("Mail", "bob@example.com")]),
    ('rule: < [lemma: "release"] > { [shape: { "d.d", "d.d.d" }] } = Version;',
     "We released 2.4.1, then 3.0, and released 3.1 too.", [("Version", "2.4.1"), ("Version", "3.1")]),
    ('rule: { [title]{2,3} } = Name < [lemma: "say"] >;', "Then Ada King Lovelace said no to Bob Smith.",
     [("Name", "Ada King Lovelace")]),
    ('rule all: { (Prop) (Prop) } = Pair;', "Alpha Beta Gamma met.", [("Pair", "Alpha Beta"), ("Pair", "Beta Gamma")]),
    ('rule: { [lower, length: 3..] [!lower] } = Mixed;', "the cat saw Bob and the DOG.",
     [("Mixed", "saw Bob"), ("Mixed", "the DOG")]),
    ('lexicon: { paris } = City(country: "FR");\nrule: { "in" !City(country: "FR") } = Elsewhere;',
     "in Paris, in Rome", [("City", "Paris"), ("Elsewhere", "in Rome")]),
])
def test_the_rule_language_through_a_pipeline(rules, text, expected):
    """Compiled into a domain file, loaded by the engine and applied, as users' rules are."""
    with kelvra.load("english", rules=rules) as nlp:
        assert uris(nlp(text)) == expected


def test_a_python_target_names_its_concept(tmp_path, monkeypatch):
    (tmp_path / "version_checks.py").write_text("def plausible(user_data):\n    return True\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    rules = 'rule: "version" { /[0-9.]+/ } = Version(kind: "release") via ::python::version_checks::plausible;'
    with kelvra.load("english", rules=rules) as nlp:
        [concept] = nlp("Install version 2.4.1 today.").concepts
    assert (concept.uri, concept.text, dict(concept.attributes)) == ("Version", "2.4.1", {"kind": "release"})


@pytest.mark.parametrize("rules, message", [
    ('rule: { [lemmas: "go"] } = X;', r"^<rules>:1:10: expected a token attribute or flag: text: lower: .*, "
                                      r"found 'lemmas'$"),
    ('rule: { "a"{5,2} } = X;', r"^<rules>:1:12: expected a repetition \{n,m\} with n at most m, found \{5,2\}$"),
    ('rule: < "a"* > { "b" } = X;', r"^<rules>:1:7: expected a context of bounded length"),
    ('rule: { !_ } = X;', r"^<rules>:1:9: expected an element that some token does not match after '!', "),
])
def test_misused_constructs_fail_where_they_are_written(rules, message):
    with pytest.raises(kelvra.RuleError, match=message):
        kelvra.load("english", rules=rules)


@pytest.mark.parametrize("rules, error", [([], ValueError), ([b"lexicon: { a } = A;"], TypeError),
                                           (42, TypeError)])
def test_rules_of_the_wrong_kind_are_refused(rules, error):
    with pytest.raises(error):
        kelvra.load("english", rules=rules)


def _rules_folders():
    return set(Path(tempfile.gettempdir()).glob("kelvra-rules-*"))


@pytest.mark.parametrize("end", ["close", "collected"])
def test_the_rules_folder_goes_with_the_pipeline(end):
    before = _rules_folders()
    nlp = kelvra.load("english", rules=SHOP)
    (folder,) = _rules_folders() - before
    assert sorted(os.listdir(folder)) == ["<rules>", "<rules>.kdom"]
    if end == "close":
        nlp.close()
    else:
        del nlp
        gc.collect()
    assert not folder.exists()


def test_a_pipeline_with_rules_pickles_as_its_recipe():
    with kelvra.load("english", rules=SHOP) as nlp:
        expected = nlp("a phone for 20")
        rebuilt = pickle.loads(pickle.dumps(nlp))
    with rebuilt:
        assert rebuilt.rules == (SHOP,) and rebuilt("a phone for 20") == expected
