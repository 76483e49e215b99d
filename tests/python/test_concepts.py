"""Concepts found or added through `results` reach Python as ranges of the plug-in package."""

import ctypes
import json
import sys
import types

import pytest

from _kelvra_sdk import analyzer, engine

PACKAGE_MODULE = "kelvra.package.lib.kelvra_plugin"
TEXT = "Mary lives in Paris."

capsule_name = ctypes.pythonapi.PyCapsule_GetName
capsule_name.argtypes = [ctypes.py_object]
capsule_name.restype = ctypes.c_char_p
capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
capsule_pointer.restype = ctypes.c_void_p


@pytest.fixture
def result():
    return analyzer(engine({}), {"language": "english"}).process_results(TEXT, {})


@pytest.fixture
def fake_package(monkeypatch):
    """A stand-in for the package module whose annotation_range records what it was given."""
    module = types.ModuleType(PACKAGE_MODULE)
    module.received = []

    def annotation_range(capsule):
        module.received.append(capsule)
        return ("range", capsule_pointer(capsule, None))

    module.annotation_range = annotation_range
    monkeypatch.setitem(sys.modules, PACKAGE_MODULE, module)
    return module


def test_no_concept_is_none_and_imports_nothing(result, monkeypatch):
    monkeypatch.delitem(sys.modules, PACKAGE_MODULE, raising=False)
    assert result.get_concept(0, 4, "Person", False) is None
    assert PACKAGE_MODULE not in sys.modules


def test_a_concept_is_handed_over_in_an_unnamed_capsule(result, fake_package):
    added = result.add_concept(14, 19, "City", False)
    [capsule] = fake_package.received
    assert type(capsule).__name__ == "PyCapsule"
    assert capsule_name(capsule) is None
    assert added[0] == "range"
    assert result.get_concept(14, 19, "City", False) == added, "the same engine concept"
    assert result.get_concept(15, 17, "", True) == added, "the innermost concept covering a span"


def test_a_failing_import_raises_and_the_concept_stays_added(result, monkeypatch):
    monkeypatch.setitem(sys.modules, PACKAGE_MODULE, None)  # makes its import fail
    with pytest.raises(ImportError):
        result.add_concept(0, 4, "Person", False)
    concepts = json.loads(result.to_json())["sentences"][0]["concepts"]
    assert [(c["begin"], c["end"], c["uri"]) for c in concepts] == [(0, 4, "Person")]
    with pytest.raises(ImportError):
        result.get_concept(0, 4, "Person", False)


def test_a_package_without_annotation_range_raises_attribute_error(result, monkeypatch):
    monkeypatch.setitem(sys.modules, PACKAGE_MODULE, types.ModuleType(PACKAGE_MODULE))
    with pytest.raises(AttributeError, match="annotation_range"):
        result.add_concept(0, 4, "Person", True)


def test_added_concepts_appear_in_the_json_with_their_spans(result, fake_package):
    result.add_concept(0, 4, "Person", False)
    result.add_concept(14, 19, "City", False)
    result.add_concept(0, 19, "Sentence", False)
    concepts = json.loads(result.to_json())["sentences"][0]["concepts"]
    assert [(c["uri"], c["begin"], c["end"]) for c in concepts] == [
        ("Sentence", 0, 19), ("Person", 0, 4), ("City", 14, 19)]
    assert json.loads(result.metadata())["concepts"] == 3
