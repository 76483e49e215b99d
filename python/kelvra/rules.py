"""Compiling rules into domains, with errors that point at the rule."""

from __future__ import annotations

import json
import os
import warnings
from collections.abc import Iterable, Mapping
from typing import Any

import _kelvra_sdk

from .errors import RuleError, RuleWarning

__all__ = ["compile_rule_files", "compile_rules", "named_os_error"]


def compile_rules(sources: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
                  output: str | os.PathLike[str], *, name: str | None = None) -> dict[str, Any]:
    """Compiles rule files, read in order, into the domain file `output` (`NAME.kdom`),
    making its folder if needed.

    Returns what was compiled (name, file, counts of rules, lexicons and concepts, and the
    `unresolved` concept references). A rule that does not compile raises `RuleError`
    naming the file as given, its line and column; a reference to a concept that none of
    these rules makes gives a `RuleWarning` (a domain before this one in a pipeline may
    still make it). A file that cannot be read or written raises `OSError`.
    """
    paths = [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)
    given = [os.fspath(path) for path in paths]
    if not given:
        raise ValueError("no rule file to compile")
    for path in given:
        _check_rule_file(path)
    answer = compile_rule_files(given, os.fspath(output), name=name)
    for reference in answer.get("unresolved", []):
        warnings.warn(RuleWarning(
            f"{reference['file']}:{reference['line']}:{reference['column']}: no lexicon or rule of "
            f"these rules makes the concept {reference['concept']!r}, so the rule matches only "
            "when a domain before this one makes it"), stacklevel=2)
    return answer


def compile_rule_files(files: list[str], output: str, *, name: str | None = None,
                       shown: Mapping[str, str] | None = None) -> dict[str, Any]:
    """Compiles `files` into `output`; messages and the answer name each file as `shown`
    names it (by default as given)."""
    for path in files:
        # The engine takes the files as one list separated by ':'.
        if ":" in path:
            raise ValueError(f"the rule file {path!r} has a ':' in its path, which cannot be compiled")
    _make_folder_of(output)
    options = {"source": ":".join(files), "output": output}
    if name is not None:
        options["name"] = name
    try:
        answer: dict[str, Any] = json.loads(_kelvra_sdk.compile_domain("", options))
    except _kelvra_sdk.DaxException as error:
        raise _compile_error(str(error), shown or {}) from error
    # The engine names each file as given, here as `files` holds it.
    for reference in answer.get("unresolved", []):
        reference["file"] = (shown or {}).get(reference["file"], reference["file"])
    return answer


def _check_rule_file(path: str) -> None:
    if any(mark in path for mark in ("{", "}", ";", "\n")) and not os.path.exists(path):
        raise ValueError(f"{_excerpt(path)} is rule text, not a rule file: give rule text to "
                         "kelvra.load(..., rules=TEXT), or write it to a file")
    # A ':' is refused with its own reason when the files are compiled.
    if ":" not in path and not os.path.exists(path):
        raise named_os_error(FileNotFoundError, "no such rule file", path)


def named_os_error(kind: type[OSError], what: str, path: str) -> OSError:
    """An OSError whose text is "what: path" alone, as a command line shows it (no errno
    prefix, which setting `filename` would bring)."""
    return kind(what if path in what else f"{what}: {path}")


def _excerpt(text: str) -> str:
    return repr(text if len(text) <= 40 else text[:37] + "...")


def _make_folder_of(output: str) -> None:
    folder = os.path.dirname(os.path.abspath(output))
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise named_os_error(type(error), f"cannot make the folder {folder} of the domain file: "
                              f"{error.strerror}", folder) from error


def _compile_error(text: str, shown: Mapping[str, str]) -> Exception:
    try:
        document = json.loads(text)
    except ValueError:
        # Not a rule error: an unreadable file or unusable options, in the engine's words.
        return OSError(text) if text.startswith(("cannot read", "cannot write")) else ValueError(text)
    file, line, column = document.get("file"), document.get("line"), document.get("column")
    message = str(document.get("message", text))
    if file in shown and line is not None and column is not None:
        prefix = f"{file}:{line}:{column}: "
        file = shown[file]
        message = f"{file}:{line}:{column}: {message.removeprefix(prefix)}"
    return RuleError(message, file, line, column, document.get("error"))
