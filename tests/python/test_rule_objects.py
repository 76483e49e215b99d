"""The classes of `_kelvra_plugin` that Python rule actions work with: `python_token`,
`annotation_range` and its searches, `match_info`, `Attributes` and `attributes_vp`.

The rule functions run inside real analyses: each test hands the domain's action module
"probes", functions that the action calls with `match_info()` while the engine runs it; what
they return is collected and compared with what the result itself reports (its JSON and its
internal annotations).
"""

import gc
import json
import subprocess
import sys
import textwrap

import pytest

import _kelvra_sdk as K
from python_rules import domain_with_module
from kelvra.package.lib import kelvra_plugin as P

MODULE = "kelvra_test_rule_objects"

ACTIONS = """\
from kelvra.package.lib import kelvra_plugin

probes = {}         # function name -> probe(match_info) run inside the action
observed = []       # (function name, what its probe returned)


def _run(name):
    probe = probes.get(name)
    if probe is not None:
        observed.append((name, probe(kelvra_plugin.match_info())))
    return True


def act(user_data):
    return _run("act")


def odd(user_data):
    return _run("odd")


def word(user_data):
    return _run("word")


def at_city(user_data):
    return _run("at_city")


def meeting(user_data):
    return _run("meeting")
"""

RULES = f"""\
lexicon: {{ Zürich, Geneva }} = City(country: "CH", canonical: "Zurich");
lexicon: {{ Paris }} = City;
lexicon: {{ Mary }} = Person;
lexicon: {{ Newton }} = NewPerson;
lexicon: {{ word }} = ::python::{MODULE}::word;
rule: {{ "silly" {{ "person" }} = ::python::{MODULE}::act }} = rule_context;
rule: "odd" {{ "thing" }} = ::python::{MODULE}::odd;
rule: {{ "visited" {{ City }} = ::python::{MODULE}::at_city }} = trip;
rule: {{ Person "met" NewPerson "in" City }} = ::python::{MODULE}::meeting;
"""

# One sentence for each rule; "Zoë" and "Zürich" put code points and bytes apart.
SILLY = "Zoë, a silly person, visited Zürich."
ODD = "An odd thing: word."
MEETING = "Mary met Newton in Paris."


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    with domain_with_module(tmp_path_factory.mktemp("rule_objects"), "objects", RULES, MODULE, ACTIONS) as folder:
        yield folder


@pytest.fixture
def actions(folder):
    import kelvra_test_rule_objects as module
    module.probes.clear()
    module.observed.clear()
    yield module
    module.probes.clear()
    module.observed.clear()


@pytest.fixture
def analyzer(folder):
    engine = K.engine({"domain_path": str(folder), "rarediroda": "true"})
    return K.analyzer(engine, {"pipeline": "english,objects"})


def run(analyzer, actions, text, **probes):
    """Analyses `text` with the probes in place; returns the result and, per function, the
    list of what its probe returned."""
    actions.probes.update(probes)
    results = analyzer.process_results(text, {"id": "doc-1"})
    seen = {}
    for name, value in actions.observed:
        seen.setdefault(name, []).append(value)
    return results, seen


def outcome(call):
    """What a call gives, or its exception as (type name, message): probes must not raise."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        return (type(error).__name__, str(error))


# --- what the result itself says ------------------------------------------------------------

def sentences(results):
    return json.loads(results.to_json())["sentences"]


def concepts(results):
    return [c for s in sentences(results) for c in s["concepts"]]


def concept(results, uri):
    [found] = [c for c in concepts(results) if c["uri"] == uri]
    return found


def tokens_between(results, begin, end):
    return [t for s in sentences(results) for t in s["tokens"] if t["begin"] >= begin and t["end"] <= end]


def readings(results):
    """Each token's parts of speech, by its offsets."""
    stream = json.loads(results.internal_annotations())["sentences"]
    return {(e["begin"], e["end"]): e["readings"] for s in stream for e in s if e["kind"] == "token"}


def stream_lines(results, uri):
    """The stream from a concept's entry to its end marker, as annotation_range's repr writes it."""
    literal = {(t["begin"], t["end"]): t["literal"] for s in sentences(results) for t in s["tokens"]}
    for sentence in json.loads(results.internal_annotations())["sentences"]:
        lines, inside = [], False
        for entry in sentence:
            if entry["kind"] == "concept" and entry["uri"] == uri and not entry["deleted"]:
                inside = True
            if entry["kind"] == "concept_end" and entry["uri"] == uri:
                return "".join(lines)
            if inside and entry["kind"] == "concept":
                lines.append(f"C:{entry['uri']}\n")
            if inside and entry["kind"] == "token":
                lines.append(f"T:{literal[(entry['begin'], entry['end'])]}\n")
    raise KeyError(uri)


# --- tokens ---------------------------------------------------------------------------------

def token_view(t):
    return {"literal": t.literal, "text": t.text, "str": str(t), "repr": repr(t),
            "pos": t.pos(), "pos0": t.pos(0), "pos_kw": t.pos(idx=0), "stem": t.stem(), "stem0": t.stem(0),
            "lemma": t.lemma, "head": t.head(), "readings": [t.pos(i) for i in range(4)],
            "stem1": t.stem(1), "pos_negative": t.pos(-1),
            "has_first": t.has_property(t.pos()), "has_nonsense": t.has_property("Nonsense")}


def test_tokens_read_as_the_result_reports_them(analyzer, actions):
    results, seen = run(analyzer, actions, SILLY, act=lambda m: [token_view(t) for t in m.sentence().tokens])
    [views] = seen["act"]
    expected = tokens_between(results, 0, len(SILLY))
    pos_of = readings(results)
    assert [v["literal"] for v in views] == [t["literal"] for t in expected]
    for view, token in zip(views, expected):
        assert view["literal"] == view["text"] == view["str"] == view["repr"] == token["literal"]
        assert view["pos"] == view["pos0"] == view["pos_kw"] == token["pos"]
        assert view["stem"] == view["stem0"] == view["lemma"] == token["stem"]
        assert view["head"] == token["head"]
        # One part of speech per reading, then "".
        assert view["readings"] == (pos_of[(token["begin"], token["end"])] + [""] * 4)[:4]
        assert (view["stem1"], view["pos_negative"]) == ("", "")
        assert (view["has_first"], view["has_nonsense"]) == (True, False)


@pytest.mark.parametrize("call", [
    lambda t: t.has_property(5),
    lambda t: t.pos(1.5),
    lambda t: t.stem(1.5),
    lambda t: t.pos(2**40),
    lambda t: t.pos(-2**31 - 1),
    lambda t: t.pos("0"),
    lambda t: t.stem(idx=None),
])
def test_token_arguments_of_the_wrong_type(analyzer, actions, call):
    _, seen = run(analyzer, actions, SILLY, act=lambda m: outcome(lambda: call(m.capture().tokens[0])))
    [(kind, message)] = seen["act"]
    assert kind == "TypeError" and "incompatible function arguments" in message


def test_tokens_have_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        P.python_token()


# --- texts, offsets and repr of ranges ----------------------------------------------------------

def range_view(r):
    return {"text": r.text, "str": str(r), "literal": r.literal(), "underscore": r.literal("_"),
            "keyword": r.literal(separator="|"), "canonical": r.canonical(), "canonical_": r.canonical("_"),
            "stem": r.stem(), "stem_plus": r.stem("+"), "lemma": r.lemma, "repr": repr(r), "uri": r.uri,
            "begin": r.begin_offset, "end": r.end_offset, "bool": bool(r),
            "tokens": [t.literal for t in r.tokens]}


def test_ranges_read_their_span_as_the_result_reports_it(analyzer, actions):
    results, seen = run(analyzer, actions, SILLY,
                        act=lambda m: {"capture": range_view(m.capture()), "rule": range_view(m.rule())},
                        at_city=lambda m: {"at_city": range_view(m.capture()),
                                           "City": range_view(m.capture().find("City")[0])})
    views = seen["act"][0] | seen["at_city"][0]
    for uri, key in [("act", "capture"), ("rule_context", "rule"), ("at_city", "at_city"), ("City", "City")]:
        view, span = views[key], concept(results, uri)
        tokens = tokens_between(results, span["begin"], span["end"])
        literals, stems = [t["literal"] for t in tokens], [t["stem"] for t in tokens]
        assert view["text"] == view["str"] == view["literal"] == " ".join(literals), key
        assert (view["underscore"], view["keyword"]) == ("_".join(literals), "|".join(literals)), key
        assert view["stem"] == view["lemma"] == " ".join(stems) and view["stem_plus"] == "+".join(stems), key
        assert view["tokens"] == literals, key
        assert (view["uri"], view["begin"], view["end"], view["bool"]) == (uri, span["begin"], span["end"], True)
        assert view["repr"] == stream_lines(results, uri), key
    # The rule's range opens with its own concept, then the tokens and the concept inside.
    assert views["rule"]["repr"] == "C:rule_context\nT:silly\nC:act\nT:person\n"
    # A concept with a canonical attribute answers it whatever the separator; others their literal.
    assert views["City"]["canonical"] == views["City"]["canonical_"] == "Zurich"
    assert views["at_city"]["canonical_"] == "Zürich"


def test_offsets_count_code_points(analyzer, actions):
    """"Zoë" is 3 code points and 4 bytes: Zürich starts at 29, not at 30."""
    results, seen = run(analyzer, actions, SILLY,
                        at_city=lambda m: [(t.literal, m.capture().begin_offset, m.capture().end_offset)
                                           for t in m.capture().tokens])
    assert seen["at_city"] == [[("Zürich", 29, 35)]]
    assert SILLY[29:35] == "Zürich" and concept(results, "at_city")["begin"] == 29


def test_the_sentence_range_and_the_end_offset_fallback(analyzer, actions):
    def probe(m):
        sentence = m.sentence()
        return {"sentence": range_view(sentence),
                # No end: the walks would run on to the sentence's end, the walk back
                # would find no token and answer begin_offset. Refused instead.
                "no_end": outcome(lambda: m.range(m.capture(), P.annotation_range(None))),
                "capture_begin": m.capture().begin_offset}
    results, seen = run(analyzer, actions, SILLY, act=probe)
    [view] = seen["act"]
    [first] = sentences(results)
    literals = [t["literal"] for t in first["tokens"]]
    assert view["sentence"]["text"] == " ".join(literals) and view["sentence"]["tokens"] == literals
    assert (view["sentence"]["begin"], view["sentence"]["end"]) == (first["begin"], first["end"])
    assert view["sentence"]["uri"] == "", "a range that starts with a token has no URI"
    assert view["no_end"] == ("ValueError", "end_range must end after begin_range begins, in the same sentence")
    assert view["capture_begin"] == 13


EMPTY_RANGE = {"text": "", "str": "", "literal": "", "underscore": "", "keyword": "", "canonical": "",
               "canonical_": "", "stem": "", "stem_plus": "", "lemma": "", "repr": "", "uri": "",
               "begin": -1, "end": -1, "bool": False, "tokens": []}


@pytest.mark.parametrize("make", [
    lambda: P.annotation_range(None),
    lambda: P.match_info().capture(),          # no rule action runs on this thread
    lambda: P.match_info().rule(),
    lambda: P.match_info().sentence(),
    lambda: P.match_info().range(P.annotation_range(None), P.annotation_range(None)),
])
def test_the_empty_range(make):
    empty = make()
    assert range_view(empty) == EMPTY_RANGE
    assert (empty.has("x"), empty.attribute("x"), empty.add_attribute("k", "v"), empty.remove()) == (
        False, "", False, None)
    attributes = empty.attributes()
    assert (bool(attributes), len(attributes), str(attributes)) == (True, 0, "[]")
    assert (empty.find("x"), empty.find("/.*/"), empty.find_one("x"), empty["x"], empty[("x", "y")]) == (
        [], [], None, [], [])
    assert empty.anything is None


def test_constructing_ranges_from_capsules_and_none():
    import datetime
    assert not P.annotation_range(None)
    # A capsule of any name is read with its own name; a pointer the engine does not know
    # gives a range that answers nothing.
    foreign = P.annotation_range(datetime.datetime_CAPI)
    assert bool(foreign) and (foreign.text, foreign.uri, foreign.tokens, foreign.find("x")) == ("", "", [], [])
    for wrong in ([], 0, "capsule", P.annotation_range(None)):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            P.annotation_range(wrong)
    with pytest.raises(TypeError):
        P.annotation_range()


@pytest.mark.parametrize("call", [
    lambda r: r.literal(5),
    lambda r: r.stem(None),
    lambda r: r.canonical(1),
    lambda r: r.find(5),
    lambda r: r.find_one(None),
    lambda r: r.has(1),
    lambda r: r.add_attribute("k", 1),
    lambda r: r.add_concept(None),
    lambda r: r[5],
    lambda r: r[None],
    lambda r: list(r),               # no __iter__: the sequence protocol's int index fails
    lambda r: "City" in r,
])
def test_range_arguments_of_the_wrong_type(call):
    with pytest.raises(TypeError):
        call(P.annotation_range(None))


# --- match_info -------------------------------------------------------------------------------

def test_match_info_reaches_the_sentence_rule_capture_and_properties(analyzer, actions):
    def probe(m):
        return {"uri": m.uri(), "capture": (m.capture().uri, m.capture().text),
                "rule": (m.rule().uri, m.rule().text), "sentence": m.sentence().text,
                "language": m.property("language"), "document_id": m.property("document_id"),
                "unknown": m.property("no such key"),
                "range": range_view(m.range(m.rule(), m.capture())),
                "backwards_start": m.range(m.capture(), m.rule()).begin_offset,
                "from_nothing": bool(m.range(P.annotation_range(None), m.capture()))}
    results, seen = run(analyzer, actions, SILLY, act=probe)
    [view] = seen["act"]
    assert view["uri"] == "act"
    assert view["capture"] == ("act", "person") and view["rule"] == ("rule_context", "silly person")
    assert view["sentence"] == " ".join(t["literal"] for t in sentences(results)[0]["tokens"])
    assert (view["language"], view["document_id"], view["unknown"]) == ("english", "doc-1", "")
    rule, capture = concept(results, "rule_context"), concept(results, "act")
    assert (view["range"]["begin"], view["range"]["end"], view["range"]["text"]) == (
        rule["begin"], capture["end"], "silly person")
    assert view["backwards_start"] == capture["begin"]
    assert view["from_nothing"] is False


def spans(m):
    return [(r.uri, r.begin_offset, r.end_offset) for r in (m.rule(), m.capture())]


@pytest.mark.parametrize("function, text", [
    ("odd", ODD),    # a rule with no concept of its own: the rule word is null
    ("word", ODD),   # a lexicon entry: the whole match is its own concept
])
def test_without_a_rule_concept_the_rule_is_the_capture(analyzer, actions, function, text):
    _, seen = run(analyzer, actions, text, **{function: spans})
    [[rule, capture]] = seen[function]
    assert rule == capture and capture[0] == function


def test_capture_and_rule_follow_the_thread_while_the_rest_keeps_its_copy(analyzer, actions):
    """A match_info kept from the lexicon's action and used in the rule's: capture() and
    rule() answer for the match running now, uri(), sentence() and property() for its own."""
    kept = []

    def keep(m):
        kept.append(m)
        return m.uri()

    def later(m):
        old = kept[0]
        return {"uri": old.uri(), "capture": old.capture().uri, "rule": old.rule().uri,
                "sentence": old.sentence().text, "document_id": old.property("document_id")}
    _, seen = run(analyzer, actions, "A word. A silly person.", word=keep, act=later)
    assert seen["word"] == ["word"]
    assert seen["act"] == [{"uri": "word", "capture": "act", "rule": "rule_context",
                            "sentence": "A word .", "document_id": "doc-1"}]


def test_match_info_outside_a_rule_action():
    m = P.match_info()
    # No capture: no URI to ask about.
    assert (m.uri(), m.property("language"), bool(m.sentence()), bool(m.rule()), bool(m.capture())) == (
        "", "", False, False, False)


@pytest.mark.parametrize("arguments, error, message", [
    ((None, "r"), RuntimeError, "Unable to cast Python instance of type <class 'NoneType'>"),
    (("r", None), RuntimeError, "Unable to cast Python instance of type <class 'NoneType'>"),
    ((1, "r"), TypeError, "incompatible function arguments"),
    (("r",), TypeError, "incompatible function arguments"),
])
def test_match_info_range_refuses_what_is_not_a_range(arguments, error, message):
    r = P.annotation_range(None)
    with pytest.raises(error, match=message):
        P.match_info().range(*[r if a == "r" else a for a in arguments])


# --- attributes ------------------------------------------------------------------------------

def test_attributes_snapshot_against_has_and_added_attributes(analyzer, actions):
    def probe(m):
        city = m.capture().find("City")[0]
        snapshot = city.attributes()
        before = [(p.name(), p.value(), str(p), repr(p)) for p in snapshot]
        added = (city.add_attribute("k", "v"), city.add_attribute("country", "FR"))
        return {"before": before, "again": [(p.name(), p.value()) for p in snapshot],
                "len": len(snapshot), "str": str(snapshot), "repr": repr(snapshot), "bool": bool(snapshot),
                "snapshot_has": (snapshot.has("k"), snapshot.has("country"), snapshot.has("nope")),
                "added": added, "has": (city.has("k"), city.has("nope")),
                "attribute": (city.attribute("k"), city.attribute("country"), city.attribute("nope")),
                "fresh": [(p.name(), p.value()) for p in city.attributes()],
                "refused": city.add_attribute("", "empty key")}
    results, seen = run(analyzer, actions, SILLY, at_city=probe)
    [view] = seen["at_city"]
    assert view["before"] == [("country", "CH", "country:CH", "country:CH"),
                              ("canonical", "Zurich", "canonical:Zurich", "canonical:Zurich")]
    assert view["again"] == [pair[:2] for pair in view["before"]], "iterating twice gives the same pairs"
    # A snapshot: later attributes are missing from it, but its has() asks the engine.
    assert (view["len"], view["bool"]) == (2, False)
    assert view["str"] == view["repr"] == "[(country=CH), (canonical=Zurich), ]"
    assert view["snapshot_has"] == (True, True, False)
    assert view["added"] == (True, True) and view["has"] == (True, False)
    assert view["attribute"] == ("v", "FR", "")
    assert view["fresh"] == [("country", "FR"), ("canonical", "Zurich"), ("k", "v")]
    assert view["refused"] is False
    assert concept(results, "City")["attributes"] == dict(view["fresh"])


def test_attributes_of_a_concept_without_any(analyzer, actions):
    _, seen = run(analyzer, actions, SILLY, act=lambda m: (
        lambda a: (len(a), str(a), bool(a), a.has("country"), list(a)))(m.capture().attributes()))
    assert seen["act"] == [(0, "[]", False, False, [])]


def test_iterators_and_pairs_keep_their_attributes_alive(analyzer, actions):
    pairs, iterators = [], []

    def probe(m):
        pairs.extend(m.capture().find("City")[0].attributes())
        iterators.append(iter(m.capture().find("City")[0].attributes()))
    run(analyzer, actions, SILLY, at_city=probe)
    gc.collect()
    expected = [("country", "CH", "country:CH"), ("canonical", "Zurich", "canonical:Zurich")]
    assert [(p.name(), p.value(), str(p)) for p in pairs] == expected
    assert [(p.name(), p.value(), str(p)) for p in iterators[0]] == expected


@pytest.mark.parametrize("cls", [P.Attributes, P.attributes_vp])
def test_attributes_have_no_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined"):
        cls()


# --- changes ---------------------------------------------------------------------------------

def test_add_concept_lays_a_concept_over_the_range(analyzer, actions):
    def probe(m):
        extra = m.capture().add_concept("Extra")
        return {"extra": (extra.uri, extra.begin_offset, extra.end_offset, bool(extra)),
                "again": m.capture().add_concept("Extra").begin_offset,
                "refused": (bool(m.capture().add_concept("")), m.capture().add_concept("").uri),
                "found": [r.uri for r in m.rule().find("Extra")]}
    results, seen = run(analyzer, actions, SILLY, act=probe)
    [view] = seen["act"]
    capture = concept(results, "act")
    assert view["extra"] == ("Extra", capture["begin"], capture["end"], True)
    assert view["again"] == capture["begin"]
    assert view["refused"] == (False, ""), "what the engine refuses is an empty range"
    assert view["found"] == ["Extra"]
    assert [c["uri"] for c in concepts(results)].count("Extra") == 1
    assert (concept(results, "Extra")["begin"], concept(results, "Extra")["end"]) == (capture["begin"], capture["end"])


def test_add_concept_outside_a_rule_action_gives_an_empty_range():
    results = K.analyzer(K.engine({}), {"language": "english"}).process_results(MEETING, {})
    mary = results.add_concept(0, 4, "Person", False)
    added = mary.add_concept("Other")
    assert not added and added.uri == ""
    assert [c["uri"] for c in concepts(results)] == ["Person"]


def test_removed_concepts_leave_searches_and_the_result(analyzer, actions):
    def probe(m):
        capture = m.capture()
        person = capture.find_one("Person")
        before = [r.uri for r in capture.find("/.*Person/")]
        person.remove()
        person.remove()  # again: nothing more happens
        return {"before": before, "after": [r.uri for r in capture.find("/.*Person/")],
                "exact": capture.find("Person"), "one": capture.find_one("Person"),
                "indexed": capture["Person"], "kept_uri": person.uri}
    results, seen = run(analyzer, actions, MEETING, meeting=probe)
    [view] = seen["meeting"]
    assert view["before"] == ["Person", "NewPerson"] and view["after"] == ["NewPerson"]
    assert (view["exact"], view["one"], view["indexed"]) == ([], None, [])
    assert view["kept_uri"] == "Person", "the range keeps its handles"
    assert "Person" not in [c["uri"] for c in concepts(results)]


# --- search ----------------------------------------------------------------------------------

def uris(found):
    return [r.uri for r in found] if isinstance(found, list) else found


SEARCHES = [
    # (call, URIs found)  -- over "Mary met Newton in Paris." captured as `meeting`
    (lambda c: c.find("Person"), ["Person"]),
    (lambda c: c.find("meeting"), ["meeting"]),
    (lambda c: c.find("/Pers.*/"), ["Person"]),          # the whole URI: not NewPerson
    (lambda c: c.find("/.*Person/"), ["Person", "NewPerson"]),
    (lambda c: c.find("/Pers/"), []),
    (lambda c: c.find("/Person"), []),                   # a slash at one end: an exact URI
    (lambda c: c.find("Person/"), []),
    (lambda c: c.find("//"), []),                        # the two-character URI "//"
    (lambda c: c.find("/[A-Z]\\w+/"), ["Person", "NewPerson", "City"]),
    (lambda c: c.find("/City|Person/"), ["Person", "City"]),
    (lambda c: c.find("/(New)?Person/"), ["Person", "NewPerson"]),
    (lambda c: c.find("/[^P].*/"), ["meeting", "NewPerson", "City"]),
    (lambda c: c.find("/C\\u0069ty/"), ["City"]),
    (lambda c: c.find("/.{4}/"), ["City"]),
    (lambda c: c.find("/city/"), []),                    # case matters
    (lambda c: c["Person"], ["Person"]),
    (lambda c: c["/.*Person/"], ["Person", "NewPerson"]),
    (lambda c: c["Person", "City"], ["Person", "City"]),
    (lambda c: c["City", "Person"], ["City", "Person"]),
    (lambda c: c["City", "City"], ["City", "City"]),
    (lambda c: c["/.*Person/", "NewPerson"], ["Person", "NewPerson", "NewPerson"]),
    (lambda c: c[()], []),
    (lambda c: [c.find_one("Person")], ["Person"]),
    (lambda c: [c.find_one("/.*Person/")], ["Person"]),
    (lambda c: [c.NewPerson], ["NewPerson"]),
    (lambda c: c.find_one("//"), None),                  # the empty expression
    (lambda c: c.find_one("Nobody"), None),
    (lambda c: c.nothing_like_this, None),
]


def test_searches_by_uri_and_pattern(analyzer, actions):
    _, seen = run(analyzer, actions, MEETING,
                  meeting=lambda m: [outcome(lambda: uris(call(m.capture()))) for call, _ in SEARCHES])
    [found] = seen["meeting"]
    assert found == [expected for _, expected in SEARCHES]


def test_search_results_are_ranges_of_the_concepts(analyzer, actions):
    def probe(m):
        own = m.capture().find("meeting")[0]
        city = m.capture().City
        return {"own": (own.begin_offset, own.end_offset, own.text, m.capture().begin_offset),
                "city": (city.text, city.begin_offset, city.end_offset, repr(city))}
    results, seen = run(analyzer, actions, MEETING, meeting=probe)
    [view] = seen["meeting"]
    meeting, city = concept(results, "meeting"), concept(results, "City")
    assert view["own"] == (meeting["begin"], meeting["end"], "Mary met Newton in Paris", meeting["begin"])
    assert view["city"] == ("Paris", city["begin"], city["end"], "C:City\nT:Paris\n")


def test_an_attribute_of_the_range_comes_before_a_concept_of_that_name(analyzer, actions):
    def probe(m):
        capture = m.capture()
        capture.add_attribute("City", "from the attribute")
        return {"find_one": capture.find_one("City"), "getattr": capture.City, "getattr_str": type(capture.City),
                "find": uris(capture.find("City")), "index": uris(capture["City"]),
                # Inside the range, a concept's own attribute is not looked at.
                "person": uris([capture.find_one("Person")])}
    _, seen = run(analyzer, actions, MEETING, meeting=probe)
    assert seen["meeting"] == [{"find_one": "from the attribute", "getattr": "from the attribute",
                                "getattr_str": str, "find": ["City"], "index": ["City"],
                                "person": ["Person"]}]


def test_tuple_elements_are_searched_as_their_str(analyzer, actions):
    def probe(m):
        capture = m.capture()
        capture.find_one("City").add_concept("2024")
        capture.find_one("Person").add_concept("1.5")

        class Loud:
            def __str__(self):
                raise LookupError("no text for this key")
        return {"ints": uris(capture[(2024, 7)]), "float": uris(capture[(1.5,)]),
                "raises": outcome(lambda: capture[("City", Loud())]),
                "single_int": outcome(lambda: capture[2024])[0]}
    _, seen = run(analyzer, actions, MEETING, meeting=probe)
    assert seen["meeting"] == [{"ints": ["2024"], "float": ["1.5"],
                                "raises": ("LookupError", "no text for this key"), "single_int": "TypeError"}]


def test_regular_expression_errors_carry_the_library_message(analyzer, actions):
    def probe(m):
        capture = m.capture()
        # Over Paris, after Person in the stream: "/(a*)*b|Person/" matches Person first.
        capture.find_one("City").add_concept("a" * 25 + "bc")
        capture.find_one("City").add_concept("P" * 50_000)
        return {"unclosed": outcome(lambda: capture.find("/[abc/")),
                "unclosed_one": outcome(lambda: capture.find_one("/(Person/")),
                "unclosed_tuple": outcome(lambda: capture[("City", "/[/")]),
                "pathological": outcome(lambda: capture.find("/(a*)*b/")),
                "no_partial_result": outcome(lambda: capture.find("/(a*)*b|Person/")),
                # The same kind of pattern fails at once where the subject cannot match.
                "hopeless": uris(capture.find("/(a*)*x/")),
                "long": [len(u) for u in uris(capture.find("/P.*/"))],
                "long_group": [len(u) for u in uris(capture.find("/(?:P|Q)*/"))]}
    _, seen = run(analyzer, actions, MEETING, meeting=probe)
    [view] = seen["meeting"]
    assert view["unclosed"] == ("RuntimeError",
                                "regular expression error at offset 4: missing terminating ] for character class")
    assert view["unclosed_one"] == ("RuntimeError",
                                    "regular expression error at offset 7: missing closing parenthesis")
    assert view["unclosed_tuple"][0] == "RuntimeError"
    assert view["pathological"] == ("RuntimeError", "regular expression match failed: match limit exceeded")
    assert view["no_partial_result"] == view["pathological"]
    assert view["hopeless"] == []
    assert view["long"] == [6, 50_000] and view["long_group"] == [50_000]


# --- kept past the action and past the document ----------------------------------------------

def test_objects_kept_after_the_analysis(analyzer, actions):
    kept = {}

    def keep(m):
        kept.update(match=m, capture=m.capture(), sentence=m.sentence(), token=m.capture().tokens[0],
                    city=m.capture().find("City")[0], attributes=m.capture().find("City")[0].attributes())
    results, _ = run(analyzer, actions, SILLY, at_city=keep)
    # The document lives as long as its result: the ranges still read it.
    assert (kept["capture"].text, kept["token"].literal, kept["city"].attribute("country")) == (
        "Zürich", "Zürich", "CH")
    assert kept["match"].capture().text == "", "no action runs: the thread has no capture"
    del results
    gc.collect()
    # The document is gone: every answer is empty, nothing crashes, no walk goes on forever.
    for name in ("capture", "sentence", "city"):
        r = kept[name]
        view = range_view(r)
        assert view == EMPTY_RANGE | {"bool": True}, name
        assert (r.find("City"), r.find("/.*/"), r["City", "x"], r.find_one("City"), r.City) == ([], [], [], None, None)
        assert (r.has("country"), r.attribute("country"), r.add_attribute("k", "v"), r.remove()) == (
            False, "", False, None)
        assert (len(r.attributes()), bool(r.attributes()), bool(r.add_concept("X"))) == (0, False, False)
        assert view["begin"] == -1
    t = kept["token"]
    assert (t.literal, t.text, str(t), t.pos(), t.stem(), t.lemma, t.head(), t.has_property("Prop")) == (
        "", "", "", "", "", "", "", False)
    m = kept["match"]
    assert (m.uri(), m.property("language"), bool(m.sentence()), bool(m.capture())) == ("", "", False, False)
    # A snapshot is a copy: still readable, but has() asks the engine.
    assert [str(p) for p in kept["attributes"]] == ["country:CH", "canonical:Zurich"]
    assert kept["attributes"].has("country") is False


def test_a_range_kept_while_its_result_lives_changes_that_result(analyzer, actions):
    kept = []
    results, _ = run(analyzer, actions, SILLY, at_city=lambda m: kept.append(m.capture().find("City")[0]))
    [city] = kept
    assert city.add_attribute("kept", "yes") is True
    assert concept(results, "City")["attributes"] == {"country": "CH", "canonical": "Zurich", "kept": "yes"}
    assert city.text == "Zürich" and city.attribute("kept") == "yes"
    city.remove()
    assert "City" not in [c["uri"] for c in concepts(results)]
    del results
    gc.collect()
    # The result is gone: the same range now changes nothing and answers empty.
    assert (city.add_attribute("k", "v"), bool(city.add_concept("X")), city.text, city.remove()) == (
        False, False, "", None)


# Ranges over a document that is gone, and ranges that match_info().range() is asked to
# join across sentences or backwards, in a child interpreter: a walk that never met its end
# would spin with the GIL held.
JOINED_RANGES = """
    import json
    import _kelvra_sdk as K
    from kelvra.package.lib import kelvra_plugin as P

    results = K.analyzer(K.engine({}), {"language": "english"}).process_results(
        "Mary met Newton in Paris. Then Zoë left Zürich.", {})
    mary = results.add_concept(0, 4, "Person", False)
    paris = results.add_concept(19, 24, "City", False)
    zoe = results.add_concept(31, 34, "Person", False)
    m = P.match_info()

    def view(r):
        return [[t.literal for t in r.tokens], r.text, repr(r), r.begin_offset, r.end_offset,
                [c.uri for c in r.find("/.*/")], [c.uri for c in r["City", "Person"]]]

    def joined(a, b):
        try:
            return view(m.range(a, b))
        except Exception as error:
            return [type(error).__name__, str(error)]

    out = {"forwards": joined(mary, paris), "itself": joined(paris, paris),
           "backwards": joined(paris, mary), "across": joined(mary, zoe),
           "no_end": joined(mary, P.annotation_range(None)),
           "no_begin": joined(P.annotation_range(None), zoe)}
    del results
    import gc; gc.collect()
    out["gone"] = view(mary)
    out["gone_joined"] = joined(mary, zoe)
    print(json.dumps(out))
"""


def test_joined_ranges_end_where_their_walks_end():
    run_ = subprocess.run([sys.executable, "-c", textwrap.dedent(JOINED_RANGES)],
                          capture_output=True, text=True, timeout=300)
    assert run_.returncode == 0, run_.stderr
    out = json.loads(run_.stdout)
    tokens = ["Mary", "met", "Newton", "in", "Paris"]
    assert out["forwards"] == [tokens, " ".join(tokens), "C:Person\n" + "".join(
        f"T:{t}\n" if t != "Paris" else "C:City\nT:Paris\n" for t in tokens), 0, 24, ["Person", "City"],
        ["City", "Person"]]
    assert out["itself"] == [["Paris"], "Paris", "C:City\nT:Paris\n", 19, 24, ["City"], ["City"]]
    # A range whose end lies before its begin, in another sentence or nowhere would walk to
    # the end of its sentence while its end offset says otherwise: refused.
    refused = ["ValueError", "end_range must end after begin_range begins, in the same sentence"]
    assert out["backwards"] == out["across"] == out["no_end"] == refused
    assert out["no_begin"] == [[], "", "", -1, -1, [], []]
    # The document is gone: every answer is empty, nothing raises.
    assert out["gone"] == out["gone_joined"] == [[], "", "", -1, -1, [], []]


# --- str arguments ------------------------------------------------------------------------------

class Objects:
    """What the str arguments are given to: a live concept with attributes (Zürich's City),
    one of its tokens, the match and the concept's attributes."""

    def __init__(self, m):
        self.match = m
        self.range = m.capture().find("City")[0]
        self.token = self.range.tokens[0]
        self.attributes = self.range.attributes()


# Every str argument of the classes: the name its errors give, the call, and a text that it
# takes.
STR_ARGUMENTS = [
    ("separator", lambda o, s: o.range.literal(s), " "),
    ("separator", lambda o, s: o.range.literal(separator=s), " "),
    ("separator", lambda o, s: o.range.canonical(s), " "),
    ("separator", lambda o, s: o.range.stem(s), " "),
    ("uri", lambda o, s: o.range.find(s), "City"),
    ("uri", lambda o, s: o.range.find(s), "/Ci.*/"),
    ("uri", lambda o, s: o.range.find_one(s), "City"),
    ("uri", lambda o, s: o.range.find_one(s), "/Ci.*/"),
    ("name", lambda o, s: o.range.__getattr__(s), "country"),
    ("uri", lambda o, s: o.range[s], "City"),
    ("uri", lambda o, s: o.range[s], "/Ci.*/"),
    ("name", lambda o, s: o.range.has(s), "country"),
    ("name", lambda o, s: o.range.attribute(s), "country"),
    ("key", lambda o, s: o.range.add_attribute(s, "val"), "key"),
    ("value", lambda o, s: o.range.add_attribute("key", s), "val"),
    ("uri", lambda o, s: o.range.add_concept(s), "Town"),
    ("name", lambda o, s: o.token.has_property(s), "Prop"),
    ("key", lambda o, s: o.match.property(s), "language"),
    ("name", lambda o, s: o.attributes.has(s), "country"),
]
ARGUMENT_IDS = [f"{name}-{text}-{i}" for i, (name, _, text) in enumerate(STR_ARGUMENTS)]


def with_null(text):
    return text[:1] + "\0" + text[1:]


@pytest.mark.parametrize("name, call, text", STR_ARGUMENTS, ids=ARGUMENT_IDS)
def test_str_arguments_refuse_bytes_and_embedded_nulls(analyzer, actions, name, call, text):
    def probe(m):
        o = Objects(m)
        refused = {"null": outcome(lambda: call(o, with_null(text))), "int": outcome(lambda: call(o, 5)),
                   "bytes": outcome(lambda: call(o, text.encode())),
                   "bytearray": outcome(lambda: call(o, bytearray(text.encode())))}
        after = [(p.name(), p.value()) for p in o.range.attributes()]
        return refused | {"attributes": after, "str": outcome(lambda: call(o, text))}
    results, seen = run(analyzer, actions, SILLY, at_city=probe)
    [view] = seen["at_city"]
    assert not (isinstance(view["str"], tuple) and view["str"][0].endswith("Error")), view["str"]
    # Bytes are refused as an int is, before the engine sees them.
    kind, message = view["int"]
    assert kind == "TypeError" and "incompatible function arguments" in message
    for refused in (view["bytes"], view["bytearray"]):
        assert refused[0] == kind and refused[1].split("Invoked with")[0] == message.split("Invoked with")[0]
    # A NUL would cut the text where the engine reads it: refused, nothing stored.
    assert view["null"] == ("ValueError", f"embedded null character in {name}")
    assert view["attributes"] == [("country", "CH"), ("canonical", "Zurich")]
    assert "T" not in [c["uri"] for c in concepts(results)], "no concept of the cut URI"


class WrittenWithNull:
    def __str__(self):
        return "Ci\0ty"


def test_tuple_keys_refuse_embedded_nulls_in_their_text(analyzer, actions):
    _, seen = run(analyzer, actions, SILLY,
                  at_city=lambda m: [outcome(lambda: m.capture()[("City", "Ci\0ty")]),
                                     outcome(lambda: m.capture()[("City", WrittenWithNull())]),
                                     [r.uri for r in m.capture()[("City", b"City")]]])
    # bytes in a tuple are searched as their str(), "b'City'", as any other object.
    assert seen["at_city"] == [[("ValueError", "embedded null character in uri")] * 2 + [["City"]]]


# --- the classes themselves ---------------------------------------------------------------------

def test_the_module_defines_its_classes_and_members_in_order():
    import _kelvra_plugin
    assert [n for n, v in vars(_kelvra_plugin).items() if isinstance(v, type)] == [
        "python_token", "annotation_range", "match_info", "Attributes", "attributes_vp"]
    members = {cls: [n for n in vars(getattr(P, cls)) if n not in (
        "__doc__", "__module__", "_pybind11_conduit_v1_")] for cls in P.__all__}
    assert members == {
        "python_token": ["__init__", "has_property", "literal", "text", "head", "pos", "stem", "lemma",
                         "__repr__", "__str__"],
        "annotation_range": ["__init__", "tokens", "text", "literal", "canonical", "__repr__", "__str__", "stem",
                             "lemma", "find", "find_one", "__getattr__", "__getitem__", "attributes", "has",
                             "attribute", "add_attribute", "add_concept", "uri", "begin_offset", "end_offset",
                             "remove", "__bool__"],
        "match_info": ["__init__", "uri", "sentence", "rule", "capture", "property", "range"],
        "Attributes": ["__init__", "has", "__len__", "__iter__", "__bool__", "__repr__", "__str__"],
        "attributes_vp": ["__init__", "name", "value", "__repr__", "__str__"],
    }
    # Methods, not properties, where a rule action calls them.
    assert all(not isinstance(vars(P.match_info)[n], property) for n in members["match_info"])
    assert not isinstance(vars(P.attributes_vp)["name"], property)


SIGNATURES = [
    (P.python_token.pos, "pos(self: _kelvra_plugin.python_token, idx: int = 0) -> str"),
    (P.annotation_range.literal, "literal(self: _kelvra_plugin.annotation_range, separator: str = ' ') -> str"),
    (P.annotation_range.find,
     "find(self: _kelvra_plugin.annotation_range, uri: str) -> list[_kelvra_plugin.annotation_range]"),
    (P.annotation_range.find_one, "find_one(self: _kelvra_plugin.annotation_range, uri: str) -> object"),
    (P.annotation_range.attributes, "attributes(self: _kelvra_plugin.annotation_range) -> _kelvra_plugin.Attributes"),
    (P.annotation_range.add_attribute,
     "add_attribute(self: _kelvra_plugin.annotation_range, key: str, value: str) -> bool"),
    (P.match_info.range, "range(self: _kelvra_plugin.match_info, begin_range: _kelvra_plugin.annotation_range, "
                         "end_range: _kelvra_plugin.annotation_range) -> _kelvra_plugin.annotation_range"),
    (K.results.get_concept, "get_concept(self: _kelvra_sdk.results, arg0: typing.SupportsInt | typing.SupportsIndex, "
                            "arg1: typing.SupportsInt | typing.SupportsIndex, arg2: str, arg3: bool) -> None | object"),
    (K.results.add_concept, "add_concept(self: _kelvra_sdk.results, arg0: typing.SupportsInt | typing.SupportsIndex, "
                            "arg1: typing.SupportsInt | typing.SupportsIndex, arg2: str, arg3: bool) -> None | object"),
]


@pytest.mark.parametrize("method, signature", SIGNATURES)
def test_signatures(method, signature):
    assert method.__doc__.splitlines()[0] == signature


DOCSTRINGS = [
    (P.annotation_range, "\nA annotation range marks the begin and end of a annotation collection."),
    (P.match_info, "\nIs all the data related to the match of the triggered function.\nThis object contains the "
                   "capture, rule and the sentence where the match was located.\n\nEXAMPLE\n match = "
                   "kelvra_plugin.match_info()\n capture_group = match.capture()"),
    (P.annotation_range.tokens, "Returns a list with the tokens of this range."),
    (P.annotation_range.literal, "\n:param separator: separator between the tokens, default space.\n:type separator: "
                                 "str:returns: a literal string of this range, you can specify the literal delimiter "),
    (P.annotation_range.add_concept, "Add a concept ( semantic annotation ) over this range.\n\n    ::\n\n      "
                                     "capture = match.capture()\n      capture.add_concept('other_uri')\n"),
    (P.annotation_range.end_offset, "\n:returns: a int with the end offset of this range.\n:type end_offset: int"),
    (P.annotation_range.find_one, "\n:param uri: uri of a concept to find.\n:type uri: str\n:returns: a "
                                  "annotation_range object\n:type: annotation_range"),
    (P.match_info.uri, ":returns: the uro of the rule"),
    (P.python_token.__repr__, "Returns literal"),
]


@pytest.mark.parametrize("member, docstring", DOCSTRINGS)
def test_docstrings(member, docstring):
    doc = member.__doc__
    if not isinstance(member, (type, property)):
        # pybind11 frames a method's text: its signature and an empty line before, a line
        # break after. Properties and classes carry the text alone.
        assert doc.endswith("\n")
        doc = doc.split("\n", 2)[2][:-1]
    assert doc == docstring


# --- ranges from _kelvra_sdk -------------------------------------------------------------------

def test_results_concepts_are_working_ranges():
    results = K.analyzer(K.engine({}), {"language": "english"}).process_results("Zoë lives in Zürich.", {})
    added = results.add_concept(13, 19, "City", False)
    found = results.get_concept(13, 19, "City", False)
    assert type(added) is type(found) is P.annotation_range
    for r in (added, found):
        assert (r.uri, r.text, r.begin_offset, r.end_offset, [t.pos() for t in r.tokens]) == (
            "City", "Zürich", 13, 19, ["Prop"])
    assert added.add_attribute("country", "CH") and found.attribute("country") == "CH"
    assert concepts(results) == [{"begin": 13, "end": 19, "uri": "City", "attributes": {"country": "CH"}}]
    assert results.get_concept(0, 3, "City", False) is None
