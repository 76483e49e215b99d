"""Domains from Python: rules compiled, loaded into an engine, applied to results; pickled and
rebuilt over the default engine; and an analyzer whose pipeline applies them in one call."""

import json
import pathlib
import pickle

import pytest

import _kelvra_sdk as K
import kelvra

RULES = """\
# cities and companies
lexicon: { Paris, London, New York } = City;
rule: { (Prop)+ "Inc" } = Company;
"""


@pytest.fixture(scope="module")
def domain_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("domains")
    (folder / "places.rules").write_text(RULES)
    answer = json.loads(K.compile_domain("", {"source": str(folder / "places.rules"),
                                              "output": str(folder / "places.kdom")}))
    assert answer["file"] == str(folder / "places.kdom")
    return folder


@pytest.fixture
def engine(domain_folder):
    return K.engine({"domain_path": str(domain_folder)})


def concepts(results):
    return [(c["uri"], c["begin"], c["end"])
            for s in json.loads(results.to_json())["sentences"] for c in s["concepts"]]


TEXT = "The company Acme Widgets Inc moved from Paris to New York."


def test_a_domain_annotates_a_result_in_place(engine, domain_folder, monkeypatch):
    domain = K.domain(engine, "places", {})
    analysed = K.analyzer(engine, {"language": "english"}).process_results(TEXT, {})
    processed = domain.process(analysed)
    assert processed is not analysed and processed.to_json() == analysed.to_json()
    assert concepts(analysed) == [("Company", 12, 28), ("City", 40, 45), ("City", 49, 57)]
    domain.process(analysed)
    assert len(concepts(analysed)) == 3, "processing again adds nothing twice"
    assert domain.filename().endswith("/places.kdom")
    assert json.loads(domain.info())["name"] == "places"
    monkeypatch.setenv("KELVRA_DOMAIN_PATH", str(domain_folder))
    assert sorted(json.loads(K.get_domain_info("places"))) == ["City", "Company"]
    assert sorted(json.loads(K.get_domain_info("places,places"))) == ["City"] * 2 + ["Company"] * 2


def bundled_domains() -> list[str]:
    return sorted(p.stem for p in pathlib.Path(kelvra.library_folder, "domains").glob("*.kdom"))


def test_options_keep_the_name_and_pickling_rebuilds_over_the_default_engine(new_handles):
    name = bundled_domains()[0]
    domain = K.domain(K.engine({"language": "english"}), name, {"name": "other", "level": 2})
    assert domain.__getstate__() == {"level": "2", "name": name}
    rebuilt = pickle.loads(pickle.dumps(domain))
    assert rebuilt.__getstate__() == domain.__getstate__()
    assert rebuilt.filename() == domain.filename()
    del domain
    # Only the rebuilt domain is new: it lives in the default engine, built before.
    assert list(new_handles().values()) == ["domain"]


@pytest.mark.parametrize("state, error", [({}, KeyError), ({"name": 5}, RuntimeError)])
def test_unpickling_needs_a_name_given_as_text(state, error):
    restored = K.domain.__new__(K.domain)
    with pytest.raises(error):
        restored.__setstate__(state)


def test_a_pipeline_analyzer_gives_the_concepts_of_analyse_then_process(engine):
    in_one_call = K.analyzer(engine, {"pipeline": "english,places"}).process_results(TEXT, {})
    analysed = K.analyzer(engine, {"language": "english"}).process_results(TEXT, {})
    K.domain(engine, "places", {}).process(analysed)
    assert concepts(in_one_call) == concepts(analysed) != []


def test_unknown_domains_and_rule_errors(engine, tmp_path):
    with pytest.raises(RuntimeError, match='domain "nowhere"'):
        K.domain(engine, "nowhere", {})
    with pytest.raises(RuntimeError, match='domain "nowhere"'):
        K.analyzer(engine, {"pipeline": "english,nowhere"})
    with pytest.raises(RuntimeError, match='"position":8'):
        K.analyzer(engine, {"pipeline": "english,,places"})
    with pytest.raises(RuntimeError, match='language "german" and its pipeline\'s language "english"'):
        K.analyzer(engine, {"language": "german", "pipeline": "english,places"})
    (tmp_path / "bad.rules").write_text("rule: { (Prop)+ \"Inc\" = Company;\n")
    with pytest.raises(K.DaxException) as raised:
        K.compile_domain("", {"source": str(tmp_path / "bad.rules"),
                              "output": str(tmp_path / "bad.kdom")})
    error = json.loads(str(raised.value))
    assert (error["line"], error["file"]) == (1, str(tmp_path / "bad.rules"))
    assert not (tmp_path / "bad.kdom").exists()


def test_references_to_concepts_that_nothing_compiled_makes(domain_folder, tmp_path):
    """The summary lists them, and the domain file keeps where each was written: a concept
    that a domain before it in a pipeline makes resolves there."""
    (tmp_path / "events.rules").write_text('# "City" comes from the places domain\n'
                                           'rule: { "in" { City } = Where } = Event;\n'
                                           'rule: { "to" Cty } = Trip;\n')
    summary = json.loads(K.compile_domain("", {"source": str(tmp_path / "events.rules"),
                                               "output": str(tmp_path / "events.kdom")}))
    events = str(tmp_path / "events.rules")
    assert summary["unresolved"] == [
        {"concept": "City", "file": events, "line": 2, "column": 16},
        {"concept": "Cty", "file": events, "line": 3, "column": 14}]
    rules = json.loads((tmp_path / "events.kdom").read_text())["rules"]
    assert rules[1]["file"] == "events.rules"
    assert rules[1]["pattern"][0]["capture"][1] == {"concept": "Cty", "line": 3, "column": 14}
    engine = K.engine({"domain_path": f"{domain_folder}:{tmp_path}"})
    found = K.analyzer(engine, {"pipeline": "english,places,events"}).process_results("Born in London.", {})
    assert ("Event", 5, 14) in concepts(found)


def test_the_bundled_domains_find_concepts_in_real_text():
    engine = K.engine({})
    text = ("Dr. Jane Smith joined Initech Inc in Paris on 12 March 2024 "
            "and was paid $1,200.50 for the work.")
    analysed = K.analyzer(engine, {"language": "english"}).process_results(text, {})
    bundled = bundled_domains()
    assert bundled, "the package installs its domains"
    for name in bundled:
        K.domain(engine, name, {}).process(analysed)
    found = {uri for uri, _, _ in concepts(analysed)}
    assert len(found) >= 4, found
