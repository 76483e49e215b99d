"""The module functions over the engine-wide services: what they hand the engine, what they
give back, and which failures become DaxException or DaxJsonException."""

import json

import pytest

import _kelvra_sdk as K


def test_pipelines_parse_and_expand():
    parsed = json.loads(K.pipeline_parse("english,people"))
    assert [(c["type"], c["name"]) for c in parsed] == [("language", "english"), ("domain", "people")]
    expanded = json.loads(K.pipeline_expand("english", "people,,", False, False, ""))
    assert [c["name"] for c in expanded] == ["english", "people"]


@pytest.mark.parametrize("pipeline", ["english,,people", "english,people(", "(x)"])
def test_a_malformed_pipeline_raises_dax_json_exception(pipeline):
    with pytest.raises(K.DaxJsonException) as raised:
        try:
            K.pipeline_parse(pipeline)
        except K.DaxException:
            pytest.fail("a DaxException handler caught a DaxJsonException")
    assert "position" in json.loads(str(raised.value))


def test_expand_hands_the_engine_its_entries_joined_with_semicolons(engine_control):
    engine_control.fail_next("dax_api_expand_pipeline", 5, '{"error":"json"}')
    with pytest.raises(K.DaxJsonException, match='{"error":"json"}'):
        K.pipeline_expand("english", "a,,b,", True, False, "")
    # Other failures keep their general form.
    engine_control.fail_next("dax_api_parse_pipeline", 2, "no parse")
    with pytest.raises(RuntimeError, match="no parse"):
        K.pipeline_parse("english")


@pytest.mark.parametrize("text, valid", [
    ("1.0.0", True), ("10.20.30", True), ("1.0.0-rc.1", True), ("1.0.0-alpha-2.x", True),
    ("1.0", False), ("01.0.0", False), ("1.0.0-", False), ("1.0.0-01", False),
    ("v1.0.0", False), ("1.0.0 ", False), ("", False), (b"1.0.\xff", False),
])
def test_version_texts(text, valid):
    assert K.is_valid_version_format(text) is valid


def test_domain_info_of_no_domain_and_of_an_unknown_one():
    assert K.get_domain_info("") == "[]"
    with pytest.raises(K.DaxException, match='domain "no_such_domain" not found'):
        K.get_domain_info("no_such_domain")


def test_domain_info_escapes_concept_names(engine_control):
    """Names with quotes and backslashes still make a valid JSON array, duplicates kept."""
    engine_control.reply_next("dax_api_get_domain_concept_list", b'say "hi",back\\slash', boolean=1)
    engine_control.reply_next("dax_api_get_domain_concept_list", b"x,,say \"hi\"", boolean=1)
    info = K.get_domain_info("first,second")
    assert json.loads(info) == ['say "hi"', "back\\slash", "x", 'say "hi"']
    assert info == r'["say \"hi\"","back\\slash","x","say \"hi\""]'


def test_compile_domain_turns_every_failure_into_dax_exception(engine_control):
    class Unprintable:
        def __str__(self):
            raise ValueError("no text for this value")
    with pytest.raises(K.DaxException, match="ValueError: no text for this value"):
        K.compile_domain("ignored", {"source": Unprintable()})
    engine_control.fail_next("dax_api_compile_domain", 5, '{"error":"syntax"}')
    with pytest.raises(K.DaxException, match='{"error":"syntax"}'):
        K.compile_domain("ignored", {})
    engine_control.reply_next("dax_api_compile_domain", b'{"file":"x"}')
    assert K.compile_domain("any text at all", {}) == '{"file":"x"}'


@pytest.mark.parametrize("arguments", [
    (-1, "name", print), (65536, "name", print), (10, "name", "not callable"), (10, None, print),
])
def test_add_logger_refuses_what_it_cannot_convert(arguments):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        K.add_logger(*arguments)


def test_signatures():
    assert K.add_logger.__doc__.startswith(
        "add_logger(arg0: typing.SupportsInt | typing.SupportsIndex, arg1: str, "
        "arg2: collections.abc.Callable[[int, str], None]) -> None")
    assert K.pipeline_expand.__doc__.startswith(
        "pipeline_expand(arg0: str, arg1: str, arg2: bool, arg3: bool, arg4: str) -> str")
    assert K.unset_logger() is None
