"""Rules given to a pipeline as text (or files) instead of a domain: compiled into a domain
of the pipeline's own, in a folder that lives as long as the pipeline."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Iterable
from typing import Union

from .rules import compile_rule_files

__all__ = ["DOMAIN_NAME", "InlineDomain", "RuleSource", "RulesArgument", "rule_sources"]

#: The name of the domain that holds a pipeline's own rules, applied after its domains.
DOMAIN_NAME = "<rules>"

# ("text", rule text) or ("file", absolute path): what a pipeline's recipe keeps.
RuleSource = tuple[str, str]
RulesArgument = Union[str, os.PathLike[str], Iterable[Union[str, os.PathLike[str]]]]


def rule_sources(rules: RulesArgument) -> tuple[RuleSource, ...]:
    """Rule text (a str) or a list of rule texts and rule files (paths) as the recipe's
    sources; files by absolute path, so that a worker started elsewhere finds them."""
    items = [rules] if isinstance(rules, (str, os.PathLike)) else list(rules)
    if not items:
        raise ValueError("rules is an empty list: give rule text or rule files")
    sources = []
    for item in items:
        if isinstance(item, str):
            sources.append(("text", item))
        elif isinstance(item, os.PathLike):
            sources.append(("file", os.path.abspath(os.fspath(item))))
        else:
            raise TypeError(f"rules are rule texts (str) and rule files (paths), not {type(item).__name__}")
    return tuple(sources)


class InlineDomain:
    """The domain `DOMAIN_NAME` compiled from rule sources into a folder of its own, which
    `remove` (or the garbage collector, through the owner's finalizer) deletes."""

    def __init__(self, sources: tuple[RuleSource, ...]) -> None:
        self.folder = tempfile.mkdtemp(prefix="kelvra-rules-")
        try:
            self._compile(sources)
        except BaseException:
            self.remove()
            raise

    def remove(self) -> None:
        shutil.rmtree(self.folder, ignore_errors=True)

    def _compile(self, sources: tuple[RuleSource, ...]) -> None:
        texts = sum(1 for kind, _ in sources if kind == "text")
        files, shown = [], {}
        for index, (kind, value) in enumerate(sources):
            if kind == "file":
                files.append(value)
                continue
            # Rule text becomes a file whose name is what messages call it: "<rules>", or
            # "<rules[1]>" for the second item of a list of several texts.
            name = "<rules>" if texts == 1 else f"<rules[{index}]>"
            path = os.path.join(self.folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(value)
            files.append(path)
            shown[path] = name
        compile_rule_files(files, os.path.join(self.folder, DOMAIN_NAME + ".kdom"),
                           name=DOMAIN_NAME, shown=shown)
