"""The committed type stubs of the extension modules are what their bindings generate; the
hand-written stub of kelvra._documents names what that module has."""

import pathlib
import subprocess
import sys

from kelvra import _documents

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "generate_stubs.py"


def test_the_committed_stubs_match_the_modules():
    ran = subprocess.run([sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stdout + ran.stderr


def test_the_documents_stub_names_every_member():
    stub = (SCRIPT.parents[1] / "python" / "kelvra" / "_documents.pyi").read_text(encoding="utf-8")
    public = [name for name in dir(_documents) if not name.startswith("__")]
    for name in public:
        member = getattr(_documents, name)
        assert f"class {name}" in stub or f"def {name}(" in stub, name
        if isinstance(member, type):
            own = [a for a in vars(member) if not a.startswith(("__", "_pybind11"))]
            missing = [a for a in own if f"def {a}(" not in stub]
            assert not missing, f"{name}: {missing}"
