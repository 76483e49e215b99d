"""Importing _kelvra_sdk: its version check, its members and its exception types."""

import subprocess
import sys
import textwrap

import pytest

import _kelvra_sdk

# The order in which the module defines its members.
MEMBER_ORDER = [
    "_cleanup", "get_domain_info", "pipeline_expand", "pipeline_parse",
    "is_valid_version_format", "compile_domain", "add_logger", "unset_logger",
    "DaxException", "DaxJsonException", "engine", "lid", "results", "domain",
    "analyzer", "filter",
]


def test_members_are_defined_in_their_order():
    members = [name for name in vars(_kelvra_sdk) if not name.startswith("__")]
    assert members == MEMBER_ORDER
    assert type(_kelvra_sdk._cleanup).__name__ == "PyCapsule"
    assert _kelvra_sdk.__doc__ is None


def test_exception_types_are_independent():
    dax, dax_json = _kelvra_sdk.DaxException, _kelvra_sdk.DaxJsonException
    assert (dax.__module__, dax.__qualname__) == ("_kelvra_sdk", "DaxException")
    assert (dax_json.__module__, dax_json.__qualname__) == ("_kelvra_sdk", "DaxJsonException")
    assert dax.__bases__ == (Exception,) and dax_json.__bases__ == (Exception,)
    with pytest.raises(dax_json):
        try:
            raise dax_json('{"error": 1}')
        except dax:
            pytest.fail("a DaxException handler caught a DaxJsonException")
    for raised in (dax, dax_json):
        with pytest.raises(Exception, match="text"):
            raise raised("text")


def test_a_second_import_returns_the_same_module():
    first = _kelvra_sdk
    del sys.modules["_kelvra_sdk"]
    try:
        import _kelvra_sdk as second
        assert second is first
    finally:
        sys.modules["_kelvra_sdk"] = first


def test_sub_interpreters_are_refused():
    import _interpreters

    interpreter = _interpreters.create()
    try:
        failure = _interpreters.run_string(interpreter, "import _kelvra_sdk")
    finally:
        _interpreters.destroy(interpreter)
    assert failure.type.__name__ == "ImportError"
    assert "does not support loading in subinterpreters" in failure.msg


@pytest.fixture(scope="module")
def fake_python_version(tmp_path_factory):
    """A preloaded library whose Py_GetVersion answers $FAKE_PYTHON_VERSION."""
    folder = tmp_path_factory.mktemp("fake-version")
    source = folder / "fake_version.c"
    source.write_text(textwrap.dedent("""
        #include <stdlib.h>
        const char* Py_GetVersion(void) { return getenv("FAKE_PYTHON_VERSION"); }
    """))
    library = folder / "fake_version.so"
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return library


@pytest.mark.parametrize("version, accepted", [
    ("3.13.0 (main, May  9 2026, 07:36:57) [GCC 12.2.0]", True),
    ("3.13.1", True),
    ("3.13", True),
    ("3.13+", True),
    ("3.130.0", False),
    ("3.12.4 (main)", False),
    ("3.1", False),
    ("4.13.0", False),
])
def test_version_check_follows_the_version_text(fake_python_version, version, accepted):
    run = subprocess.run(
        [sys.executable, "-c", "import _kelvra_sdk"],
        env={"LD_PRELOAD": str(fake_python_version), "FAKE_PYTHON_VERSION": version,
             "PATH": "/usr/bin:/bin"},
        capture_output=True, text=True)
    if accepted:
        assert run.returncode == 0, run.stderr
    else:
        expected = ("ImportError: Python version mismatch: module was compiled for Python 3.13, "
                    f"but the interpreter version is incompatible: {version}.")
        assert run.stderr.strip().endswith(expected)
