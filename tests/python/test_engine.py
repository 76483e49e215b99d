"""The class `engine`: options in, the engine's answers out, failures as Python sees them."""

import copy
import json
import pickle
import subprocess
import sys
import textwrap

import pytest

import _kelvra_sdk
from _kelvra_sdk import engine


def test_answers_from_its_options():
    e = engine({"language": "english", "team": "kelvra"})
    assert e.property("language") == "english"
    assert e.property("team") == "kelvra"
    assert e.property("version") == "1.0.0"
    assert e.languages() == "dutch,english,french,german,italian,spanish"
    info = json.loads(e.info())
    assert info["options"] == {"language": "english", "team": "kelvra"}
    assert e.purge("news") is False and e.release_domain("news") is False


@pytest.mark.parametrize("options, state", [
    ({"size": 4}, {"size": "4"}),
    ({"flag": True, "none": None}, {"flag": "True", "none": "None"}),
    ({1: "first", "1": "second"}, {"1": "first"}),
    ({"nested": {"a": 1}}, {"nested": "{'a': 1}"}),
    ({"word": "naïve 日本"}, {"word": "naïve 日本"}),
])
def test_options_become_texts_by_str(options, state):
    assert engine(options).__getstate__() == state


def test_str_of_an_option_may_empty_the_dict():
    """The keys and values being converted stay alive while str() runs Python code."""
    run = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import _kelvra_sdk
        class Key:
            def __str__(self): return "language"
        class Value:
            def __str__(self):
                options.clear()
                return "english"
        options = {Key(): Value(), "team": "kelvra"}
        print(_kelvra_sdk.engine(options).__getstate__())
    """)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    # Every item that was there when the conversion began is converted.
    assert run.stdout.strip() == "{'language': 'english', 'team': 'kelvra'}"


@pytest.mark.parametrize("argument", [None, [("language", "auto")], "language=auto"])
def test_only_a_dict_builds_an_engine(argument):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        engine(argument)


def test_a_value_that_cannot_be_encoded_raises_its_python_error():
    with pytest.raises(UnicodeEncodeError):
        engine({"word": "\ud800"})


def test_pickling_builds_a_second_engine_from_the_same_options(new_handles):
    original = engine({"language": "french"})
    for clone in (pickle.loads(pickle.dumps(original)), copy.copy(original), copy.deepcopy(original)):
        assert clone is not original
        assert clone.__getstate__() == {"language": "french"}
        assert json.loads(clone.info()) == json.loads(original.info())
    del clone
    assert len(new_handles()) == 1, "every clone was its own engine, released with it"


def test_setstate_on_a_live_engine_changes_nothing():
    e = engine({"language": "dutch"})
    assert e.__setstate__({"language": "german"}) is None
    assert e.property("language") == "dutch"


def test_a_python_subclass_cannot_use_the_inherited_init():
    class MyEngine(engine):
        pass

    with pytest.raises(TypeError) as raised:
        MyEngine({})
    assert str(raised.value) == (
        "pybind11::init(): unable to convert returned instance to required alias class: "
        "no `Alias<Class>(Class &&)` constructor available")


@pytest.mark.parametrize("code", [1, 2, 3, 4, 5])
def test_engine_failures_reach_python_as_runtime_error(engine_control, code):
    e = engine({})
    message = '{"error": "broken", "line": 3}' if code == 5 else f"failure with code {code}"
    engine_control.fail_next("dax_api_engine_info", code, message)
    with pytest.raises(RuntimeError) as raised:
        e.info()
    assert str(raised.value) == message
    assert not isinstance(raised.value, (_kelvra_sdk.DaxException, _kelvra_sdk.DaxJsonException))


@pytest.mark.parametrize("code", [0, 6, -1])
def test_codes_outside_one_to_five_are_success(engine_control, code):
    e = engine({})
    engine_control.fail_next("dax_api_engine_languages", code, "ignored")
    assert e.languages() == ""  # the call did no work, and nothing was reported


def test_clear_errors_for_what_the_engine_cannot_use():
    with pytest.raises(RuntimeError, match='unknown language "klingon"'):
        engine({"language": "klingon"})
    with pytest.raises(RuntimeError, match='unknown engine property "colour"'):
        engine({}).property("colour")
    # A NUL inside a quoted value is shown, not taken as the end of the message.
    with pytest.raises(RuntimeError, match=r'unknown language "english\\x00"; the engine knows'):
        engine({"language": "english\0"})


def test_a_failed_construction_leaks_nothing(engine_control, new_handles):
    engine_control.fail_next("dax_api_get_engine", 2, "no engine today")
    with pytest.raises(RuntimeError, match="no engine today"):
        engine({})
    assert new_handles() == {}


def test_property_is_cut_at_512_bytes_on_a_character_boundary():
    assert engine({"note": "n" * 600}).property("note") == "n" * 512
    assert engine({"note": "n" * 511 + "é"}).property("note") == "n" * 511
    assert engine({"note": "n" * 510 + "é"}).property("note") == "n" * 510 + "é"


def test_texts_from_the_engine_are_decoded_strictly(engine_control):
    e = engine({})
    engine_control.reply_next("dax_api_engine_info", b"ok \xff")
    with pytest.raises(UnicodeDecodeError):
        e.info()
    engine_control.reply_next("dax_api_engine_info", null=True, size=10)
    assert e.info() == ""
