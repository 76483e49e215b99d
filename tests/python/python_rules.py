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
