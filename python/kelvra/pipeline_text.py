"""Pipeline texts as the package takes them: a language by its name in any case or its
code, domains found on the search path, and a misspelt name told with what exists."""

from __future__ import annotations

import json
import os
from collections.abc import Iterable, Sequence
from functools import cache
from typing import Any, NamedTuple

import _kelvra_sdk

from .names import did_you_mean, language_of

__all__ = ["DomainFile", "engine_languages", "resolved_pipeline"]


class DomainFile(NamedTuple):
    name: str
    file: str


@cache
def engine_languages() -> tuple[str, ...]:
    """The languages of the engine (the same for every engine of the library)."""
    return tuple(_kelvra_sdk.engine({}).property("languages").split(","))


def resolved_pipeline(pipeline: str, folders: str) -> tuple[str, list[DomainFile]]:
    """The pipeline in the engine's words (its language named as the engine names it) and
    its domains with their files, searched first in `folders` (separated by ':'). A name
    that is neither a language nor a domain raises ValueError saying what exists."""
    expanded = _parsed(pipeline, folders)
    components = [_with_language_named(component) for component in expanded]
    # Written again only when a language was named otherwise: a result's id depends on it.
    text = pipeline if components == expanded else ", ".join(map(_written, components))
    missing = [component["name"] for component in components
               if component["type"] == "domain" and not component["found"]]
    if missing:
        raise ValueError(_unknown_name(missing[0], folders))
    return text, [DomainFile(component["name"], component["file"])
                  for component in components if component["type"] == "domain"]


def malformed_pipeline(error: Exception) -> str | None:
    """The engine's message when the error is its JSON document of a malformed pipeline."""
    try:
        document = json.loads(str(error))
    except ValueError:
        return None
    if isinstance(document, dict) and document.get("error") == "pipeline":
        return str(document["message"])
    return None


def _parsed(pipeline: str, folders: str) -> list[dict[str, Any]]:
    """The pipeline's components, each domain with whether it was found and its file."""
    try:
        answer = _kelvra_sdk.pipeline_expand(pipeline, "", False, False, folders)
    except (_kelvra_sdk.DaxException, _kelvra_sdk.DaxJsonException) as error:
        message = malformed_pipeline(error)
        raise ValueError(f"{message or error} in {pipeline!r}") from None
    components: list[dict[str, Any]] = json.loads(answer)
    return components


def _with_language_named(component: dict[str, Any]) -> dict[str, Any]:
    if component["type"] == "domain":
        language = language_of(component["name"], engine_languages())
        if language is not None:
            return dict(component, type="language", name=language)
    return component


def _written(component: dict[str, Any]) -> str:
    options = component.get("options")
    if not options:
        return str(component["name"])
    values = ", ".join(f'{key}="{_quoted(value)}"' for key, value in options.items())
    return f"{component['name']}({values})"


def _quoted(value: str) -> str:
    return value.replace("\\", "\\\\").replace('"', '\\"')


def _unknown_name(name: str, folders: str) -> str:
    languages = sorted(engine_languages())
    domains = sorted(_domains_on(_search_path(folders)))
    hint = did_you_mean(name, [*languages, *domains, "auto"])
    return (f"unknown language or domain {name!r}{hint}; the languages are {', '.join(languages)} "
            f"(or auto), the domains {', '.join(domains) or 'none'}")


def _search_path(folders: str) -> list[str]:
    # The folders the engine searches: the given ones, KELVRA_DOMAIN_PATH, the bundled ones.
    engine = _kelvra_sdk.engine({"domain_path": folders} if folders else {})
    return [folder for folder in engine.property("domain_path").split(":") if folder]


def _domains_on(folders: Sequence[str]) -> Iterable[str]:
    found: set[str] = set()
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        found.update(name[:-len(".kdom")] for name in names
                     if name.endswith(".kdom") and len(name) > len(".kdom"))
    return found
