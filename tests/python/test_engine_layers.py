"""The engine's folders are layers: a file includes headers of its own layer and of the layers
below it, never of one above. Read from the #include lines of engine/, so no build is needed."""

import os
import re
from pathlib import Path

import pytest

ENGINE = Path(__file__).resolve().parents[2] / "engine"

# Lowest first. Headers outside these folders (engine_api/, the test-control interface at the
# top of engine/, libraries) belong to no layer and may be included from any.
LAYERS = ("core", "text", "analysis", "rules", "services", "plugin", "model", "sdk", "tools")

SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def includes(root: Path):
    """(file, line number, include as written, included file) for every #include of a file
    under root that names a file under root: beside the includer first, then from root."""
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            written = match[1]
            for base in (path.parent, root):
                target = Path(os.path.normpath(base / written))
                if target.is_file() and target.is_relative_to(root):
                    yield path.relative_to(root), number, written, target.relative_to(root)
                    break


def layer(path: Path) -> str | None:
    return path.parts[0] if len(path.parts) > 1 and path.parts[0] in LAYERS else None


def upward_includes(root: Path):
    """(file, line number, include as written, included file, message) for each include of a
    higher layer."""
    found = []
    for file, number, written, target in includes(root):
        own, other = layer(file), layer(target)
        if own is not None and other is not None and LAYERS.index(other) > LAYERS.index(own):
            message = f'engine/{file}:{number} includes "{written}": {own} is below {other}'
            found.append((file.as_posix(), number, written, target.as_posix(), message))
    return found


def test_no_file_includes_a_higher_layer():
    unexpected = [message for _, _, _, _, message in upward_includes(ENGINE)]
    assert not unexpected, "layers run " + " < ".join(LAYERS) + ":\n" + "\n".join(unexpected)


def test_every_source_folder_is_a_layer():
    """A new folder of sources has to be given its place in LAYERS."""
    folders = {path.relative_to(ENGINE).parts[0] for path in ENGINE.rglob("*")
               if path.suffix in SOURCE_SUFFIXES and len(path.relative_to(ENGINE).parts) > 1}
    assert sorted(folders - set(LAYERS)) == []


@pytest.mark.parametrize(("file", "line", "upward"), [
    ("core/status.cpp", '#include "text/utf8.h"', True),
    ("analysis/result_json.cpp", '#include "model/engine_instance.h"', True),
    ("model/domain_instance.cpp", '#include "sdk/handles.h"', True),
    ("core/status.cpp", '  #  include <text/utf8.h>', True),
    ("text/lexicon.cpp", '#include "../model/engine_instance.h"', True),
    ("text/lexicon.cpp", '#include "core/status.h"', False),
    ("sdk/engine_calls.cpp", '#include "model/engine_instance.h"', False),
    ("model/engine_instance.cpp", '#include "engine_instance.h"', False),
    ("core/overrides.cpp", '#include "test_control.h"', False),
    ("core/status.cpp", '#include "api_status.h"', False),
    ("core/status.cpp", '// #include "text/utf8.h"', False),
])
def test_an_include_of_a_higher_layer_is_found(tmp_path, file, line, upward):
    """The check on a small tree: the same include is found upward or not by where it points."""
    for header in ("core/status.h", "text/utf8.h", "model/engine_instance.h", "sdk/handles.h",
                   "test_control.h"):
        (tmp_path / header).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / header).write_text("#pragma once\n")
    (tmp_path / file).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / file).write_text(f"// A file of the {file.split('/')[0]} layer.\n\n{line}\n")
    found = upward_includes(tmp_path)
    if upward:
        assert [(f, n) for f, n, *_ in found] == [(file, 3)]
        assert found[0][4].startswith(f"engine/{file}:3 includes ")
    else:
        assert found == []
