"""Every program in examples/ runs as a user would run it, and prints what it promises."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# A line each example must print: proof that it got as far as its last step.
PROMISES = {
    "demo.py": "surname=Turing",
    "quick_start.py": "french ['le', 'enfant', 'être'",
    "rules_on_manual_pages.py": ("in the built-in sentences: Copyleft 1, Date 2, Default 1, Email 1, "
                                 "Licence 1, Month 1, Option 3, Person 3, Url 1, Version 2"),
    "scale_out_dask.py": "the same documents as analysing them here: True",
    "scale_out_processes.py": "a domain and a filter applied in the workers kept only: City 800, Person 400",
}


def test_every_example_has_a_promise():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(PROMISES)


@pytest.mark.parametrize("name", sorted(PROMISES))
def test_example_runs(name, tmp_path):
    # From a folder of its own, so that it relies on nothing of the repository's layout
    # beyond its own folder.
    done = subprocess.run([sys.executable, str(EXAMPLES / name)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300, env={**os.environ, "PYTHONUNBUFFERED": "1"})
    assert done.returncode == 0, done.stderr
    assert PROMISES[name] in done.stdout, done.stdout
