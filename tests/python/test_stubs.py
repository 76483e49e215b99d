"""The committed type stubs of the extension modules are what their bindings generate."""

import pathlib
import subprocess
import sys

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "generate_stubs.py"


def test_the_committed_stubs_match_the_modules():
    ran = subprocess.run([sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stdout + ran.stderr
