"""Python access to the kelvra natural-language analysis engine.

    import kelvra
    with kelvra.load("english,english_entities") as nlp:
        document = nlp("Dr. Jane Smith flew from Paris to New York.")
        for concept in document.concepts:
            print(concept.uri, concept.text)

`kelvra.load` gives a `Pipeline`; its documents hold `Sentence`s, `Token`s and `Concept`s.
The extension modules `_kelvra_sdk` and `_kelvra_plugin` are the layer below.
"""

import os as _os
from typing import TYPE_CHECKING, Any

#: The folder of the engine library and its bundled domains.
library_folder = _os.path.dirname(_os.path.abspath(__file__))

# Loaded when first used: rule actions import `kelvra.package.lib.kelvra_plugin` inside the
# engine's own interpreter, which has no use for the SDK module. A name is never that of its
# module (`render` is in `rendering`): importing a submodule sets the package's attribute of
# its name, which would then be the module.
_exports = {
    "Concept": "document", "Document": "document", "Sentence": "document", "Span": "document",
    "Token": "document", "Tokens": "document",
    "LanguageSection": "pipeline", "Pipeline": "pipeline", "load": "pipeline",
    "DocumentFileError": "errors", "RuleActionError": "errors", "RuleError": "errors", "RuleWarning": "errors",
    "read_documents": "document_files", "write_documents": "document_files",
    "compile_rules": "rules",
    "disable_logging": "logging_bridge", "enable_logging": "logging_bridge",
    "render": "rendering", "to_conllu": "conllu", "universal_tag": "universal_tags",
}
__all__ = sorted(_exports) + ["library_folder"]

# The same names for mypy and editors, which cannot read `_exports`; "X as X" re-exports them
# under strict checks. test_kelvra_package checks that the two lists agree.
if TYPE_CHECKING:
    from .document import Concept as Concept, Document as Document, Sentence as Sentence, Span as Span
    from .document import Token as Token, Tokens as Tokens
    from .pipeline import LanguageSection as LanguageSection, Pipeline as Pipeline, load as load
    from .errors import DocumentFileError as DocumentFileError, RuleActionError as RuleActionError
    from .errors import RuleError as RuleError, RuleWarning as RuleWarning
    from .document_files import read_documents as read_documents, write_documents as write_documents
    from .rules import compile_rules as compile_rules
    from .logging_bridge import disable_logging as disable_logging, enable_logging as enable_logging
    from .rendering import render as render
    from .conllu import to_conllu as to_conllu
    from .universal_tags import universal_tag as universal_tag


def __getattr__(name: str) -> Any:
    module = _exports.get(name)
    if module is None:
        raise AttributeError(f"module 'kelvra' has no attribute {name!r}")
    from importlib import import_module

    value = getattr(import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_exports))
