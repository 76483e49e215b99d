"""Checks of a pipeline's domains before any text: every concept a rule refers to is made
by some domain, and every Python action's module imports and has its function. Without
them such a rule compiles, loads and silently never does anything."""

from __future__ import annotations

import importlib
import warnings
from collections.abc import Iterator, Sequence
from typing import Any, NamedTuple

import orjson

from .errors import RuleError, RuleWarning
from .names import did_you_mean
from .pipeline_text import DomainFile

__all__ = ["check_domains"]


class _Reference(NamedTuple):
    concept: str
    file: str
    line: int
    column: int | None

    def where(self) -> str:
        return f"{self.file}:{self.line}" + (f":{self.column}" if self.column else "")


class _Action(NamedTuple):
    module: str
    function: str
    file: str
    line: int


class _Domain(NamedTuple):
    name: str
    concepts: frozenset[str]
    references: list[_Reference]
    actions: list[_Action]


def check_domains(domains: Sequence[DomainFile]) -> None:
    """Raises RuleError for a concept reference no domain of the pipeline makes, or an
    action whose module does not import or lacks its function; warns (RuleWarning) of a
    reference only a later domain makes, which the rule never sees."""
    read = [found for found in map(_read, domains) if found is not None]
    every = frozenset().union(*(domain.concepts for domain in read))
    seen: set[str] = set()
    for position, domain in enumerate(read):
        seen |= domain.concepts
        for reference in domain.references:
            if reference.concept in seen:
                continue
            if reference.concept not in every:
                raise RuleError(
                    f"{reference.where()}: no domain of the pipeline makes the concept "
                    f"{reference.concept!r}{did_you_mean(reference.concept, every)}",
                    reference.file, reference.line, reference.column, "unknown concept")
            later = next(d.name for d in read[position + 1:] if reference.concept in d.concepts)
            warnings.warn(RuleWarning(
                f"{reference.where()}: the concept {reference.concept!r} is made by the domain "
                f"{later!r}, which comes after {domain.name!r} in the pipeline: this rule never sees it"),
                stacklevel=4)
        for action in domain.actions:
            _check_action(action)


def _check_action(action: _Action) -> None:
    where = f"{action.file}:{action.line}"
    target = f"::python::{action.module}::{action.function}"
    try:
        module = importlib.import_module(action.module)
    except Exception as error:
        raise RuleError(f"{where}: the module {action.module!r} of the action {target} does not "
                        f"import: {type(error).__name__}: {error}", action.file, action.line,
                        None, "action module") from error
    if not callable(getattr(module, action.function, None)):
        functions = [name for name, value in vars(module).items() if callable(value)]
        raise RuleError(f"{where}: the module {action.module!r} has no function "
                        f"{action.function!r}{did_you_mean(action.function, functions)} for the action "
                        f"{target}", action.file, action.line, None, "action function")


def _read(domain: DomainFile) -> _Domain | None:
    try:
        with open(domain.file, "rb") as file:
            data = orjson.loads(file.read())
        references: list[_Reference] = []
        actions: list[_Action] = []
        for kind in ("lexicons", "rules"):
            for entry in data.get(kind, []):
                origin = (str(entry.get("file", domain.name)), int(entry.get("line", 0)))
                for node in _nodes(entry):
                    _note(node, origin, references, actions)
        return _Domain(domain.name, frozenset(map(str, data.get("concepts", []))), references, actions)
    except (OSError, ValueError, TypeError, AttributeError):
        # Unreadable or damaged: the engine refuses it in its own words when it loads it.
        return None


def _note(node: dict[str, Any], origin: tuple[str, int], references: list[_Reference],
          actions: list[_Action]) -> None:
    concept = node.get("concept")
    if isinstance(concept, str):
        line = node.get("line")
        column = node.get("column")
        references.append(_Reference(concept, origin[0], line if isinstance(line, int) else origin[1],
                                     column if isinstance(column, int) else None))
    python = node.get("python")
    if isinstance(python, dict):
        actions.append(_Action(str(python.get("module")), str(python.get("function")), *origin))


def _nodes(value: Any) -> Iterator[dict[str, Any]]:
    # Every object of an entry's JSON: pattern elements, captures and targets alike.
    if isinstance(value, dict):
        yield value
        for item in value.values():
            yield from _nodes(item)
    elif isinstance(value, list):
        for item in value:
            yield from _nodes(item)
