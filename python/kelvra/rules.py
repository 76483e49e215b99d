"""Compiling rule files into domains, with errors that point at the rule."""

from __future__ import annotations

import json
import os
import tempfile
from collections.abc import Iterable
from typing import Any

import _kelvra_sdk

__all__ = ["RuleError", "compile_rules"]


class RuleError(ValueError):
    """A rule file that does not compile; `str()` is "file:line:column: what is wrong"."""

    def __init__(self, message: str, file: str | None = None, line: int | None = None,
                 column: int | None = None, kind: str | None = None) -> None:
        super().__init__(message)
        self.file, self.line, self.column, self.kind = file, line, column, kind


def compile_rules(sources: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
                  output: str | os.PathLike[str], *, name: str | None = None) -> dict[str, Any]:
    """Compiles rule files, read in order, into the domain file `output` (`NAME.kdom`).

    Returns what was compiled (name, file, counts of rules, lexicons and concepts). A rule
    that does not compile raises `RuleError` naming the file as given, its line and column;
    a file that cannot be read or unusable options raise `OSError` or `ValueError`.
    """
    paths = [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)
    given = [os.fspath(path) for path in paths]
    if not given:
        raise ValueError("no rule file to compile")
    for path in given:
        # The engine takes the files as one list separated by ':'.
        if ":" in path:
            raise ValueError(f"the rule file {path!r} has a ':' in its path, which cannot be compiled")
    options = {"source": ":".join(given), "output": os.fspath(output)}
    if name is not None:
        options["name"] = name
    try:
        answer: dict[str, Any] = json.loads(_kelvra_sdk.compile_domain("", options))
    except _kelvra_sdk.DaxException as error:
        raise _compile_error(str(error), given, options) from error
    return answer


def _compile_error(text: str, given: list[str], options: dict[str, str]) -> Exception:
    try:
        document = json.loads(text)
    except ValueError:
        # Not a rule error: an unreadable file or unusable options, in the engine's words.
        return OSError(text) if text.startswith("cannot read") else ValueError(text)
    file, line, column = document.get("file"), document.get("line"), document.get("column")
    message = str(document.get("message", text))
    if file is not None and line is not None and column is not None:
        # The engine names the file by its base name; say it as the caller gave it.
        prefix = f"{file}:{line}:{column}: "
        detail = message[len(prefix):] if message.startswith(prefix) else message
        file = _as_given(file, given, options)
        message = f"{file}:{line}:{column}: {detail}"
    return RuleError(message, file, line, column, document.get("error"))


def _as_given(file: str, given: list[str], options: dict[str, str]) -> str:
    matching = [path for path in given if os.path.basename(path) == file]
    if len(matching) > 1:
        return _failing_file(given, options) or file
    return matching[0] if matching else file


def _failing_file(given: list[str], options: dict[str, str]) -> str | None:
    """Which file failed when several given files share the base name the engine reports:
    compiles again from links named by each file's place in the list."""
    with tempfile.TemporaryDirectory() as folder:
        links = [os.path.join(folder, f"{index}.{os.path.basename(path)}")
                 for index, path in enumerate(given)]
        for path, link in zip(given, links):
            os.symlink(os.path.abspath(path), link)
        probe = dict(options, source=":".join(links), output=os.path.join(folder, "probe.kdom"))
        try:
            _kelvra_sdk.compile_domain("", probe)
        except _kelvra_sdk.DaxException as error:
            try:
                return given[int(json.loads(str(error))["file"].partition(".")[0])]
            except (ValueError, LookupError, TypeError, AttributeError):
                return None
    return None
