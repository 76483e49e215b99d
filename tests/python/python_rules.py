"""A domain whose rules call Python, with its module, for tests that run rule functions."""

import contextlib
import sys
from pathlib import Path

import _kelvra_sdk as K


@contextlib.contextmanager
def domain_with_module(folder: Path, domain: str, rules: str, module: str, code: str):
    """Compiles `rules` into `folder/<domain>.kdom` beside `folder/<module>.py`, and keeps the
    folder on sys.path, where the engine imports the module from, while in use."""
    (folder / f"{module}.py").write_text(code)
    (folder / f"{domain}.rules").write_text(rules)
    K.compile_domain("", {"source": str(folder / f"{domain}.rules"), "output": str(folder / f"{domain}.kdom")})
    sys.path.insert(0, str(folder))
    try:
        yield folder
    finally:
        sys.path.remove(str(folder))


# A domain "naps" whose rule functions a test can catch at work: `nap` notes in the file named
# by $KELVRA_TEST_RECORD that it started, then sleeps for two minutes; `mark` returns at once.
# Its module imports the signal module, as many a module does (subprocess, asyncio).
NAPS_MODULE = "kelvra_test_naps"
NAPS_RULES = f"""\
lexicon: {{ nap }} = ::python::{NAPS_MODULE}::nap;
lexicon: {{ mark }} = ::python::{NAPS_MODULE}::mark;
"""
NAPS_CODE = """\
import os
import signal
import time


def nap(user_data):
    with open(os.environ["KELVRA_TEST_RECORD"], "a") as record:
        record.write("napping\\n")
    time.sleep(120)
    return True


def mark(user_data):
    return True
"""


def naps_domain(folder: Path):
    """The domain "naps" in `folder`, as `domain_with_module` makes it."""
    return domain_with_module(folder, "naps", NAPS_RULES, NAPS_MODULE, NAPS_CODE)


def napping(record: Path, count: int = 1) -> bool:
    """Whether `count` calls of `nap` have started, as noted in `record`."""
    return record.exists() and record.read_text().count("napping") == count
