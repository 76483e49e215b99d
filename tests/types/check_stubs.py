"""A program and a rule action written against the extension modules, for mypy to check
with the stubs that `make build` installed (`make test-types`); it is checked, not run.

Each annotation and assert_type states what the stubs must say. In `refused`, each
`type: ignore[code]` marks a call the stubs must reject: the strict settings make an ignore
that is not needed an error, so a stub that accepted the call would fail the check.
"""

import json
from typing import Any, assert_type

import _kelvra_sdk as K
import kelvra
from kelvra.package.lib.kelvra_plugin import Attributes, annotation_range, match_info, python_token


def concept_uris(text: str) -> list[str]:
    engine = K.engine({"language": "auto"})
    assert_type(engine.property("version"), str)
    analyzer = K.analyzer(engine, {"pipeline": "english,english_entities"})
    result = analyzer.process_results(text, {"id": "typed"})
    assert_type(result, K.results)
    assert_type(analyzer.process(doc=text, options={}), str)
    again: K.results = analyzer.process_document(result, {})
    kept = K.filter({"Person", "City"}).process(again)
    kept = K.filter("City,Person").process(kept)
    kept = K.domain(engine, "english_entities", {}).process(kept)
    language: str = K.lid(engine, {}).language_identification(text)
    end: int = result.get_byte_offset(len(text))
    if result.get_concept(0, end, "City", True) is None and language != result.language():
        return []
    document: dict[str, Any] = json.loads(kept.to_json())
    return [found["uri"] for sentence in document["sentences"] for found in sentence["concepts"]]


def forward(level: int, message: str) -> None:
    print(level, message)


def listen() -> None:
    K.add_logger(20, "typed", forward)
    K.unset_logger()
    try:
        K.pipeline_parse("english,")
    except K.DaxJsonException as failed:
        print(json.loads(str(failed)))
    folder: str = kelvra.library_folder
    print(folder)


def person(user_data: dict[str, object]) -> bool:
    """A rule action: lays a Person concept with the surname over the capture."""
    match = match_info()
    name = match.capture()
    assert_type(name, annotation_range)
    assert_type(match.rule().find("Title"), list[annotation_range])
    tokens = name.tokens
    assert_type(tokens, list[python_token])
    surname: str = tokens[-1].literal
    found = name.add_concept("Person")
    added: bool = found.add_attribute("surname", surname)
    attributes = found.attributes()
    assert_type(attributes, Attributes)
    pairs = {pair.name(): pair.value() for pair in attributes}
    assert_type(pairs, dict[str, str])
    whole = match.range(match.sentence(), name)
    user_data["offsets"] = (whole.begin_offset, whole.end_offset, tokens[0].pos(idx=0))
    return added and bool(name) and match.property("language") == "english"


def refused(result: K.results, token: python_token) -> None:
    K.filter(["Person", "City"])  # type: ignore[call-overload]
    K.analyzer(K.engine({}), "english")  # type: ignore[arg-type]
    result.get_byte_offset("3")  # type: ignore[arg-type]
    K.add_logger(20, "typed", lambda message: None)  # type: ignore[arg-type,misc]
    token.lemma()  # type: ignore[operator]
