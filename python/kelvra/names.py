"""The names the package accepts for languages and engine options, and the hints it gives
when one is misspelt."""

from __future__ import annotations

import difflib
from collections.abc import Iterable, Mapping

__all__ = ["ENGINE_OPTIONS", "checked_engine_options", "checked_language", "did_you_mean", "language_of"]

#: The options an engine takes; the engine keeps other keys without a word, so the
#: package refuses them instead.
ENGINE_OPTIONS = ("domain_path", "form_cache_megabytes", "language", "lexicon_folder",
                  "model_folder", "plugin_path", "python_library", "rarediroda")

# ISO 639-1 codes of the engine's languages.
_CODES = {"en": "english", "de": "german", "fr": "french", "es": "spanish", "it": "italian",
          "nl": "dutch"}


def language_of(name: str, languages: Iterable[str]) -> str | None:
    """The engine's name of a language given by its English name in any case or its ISO
    639-1 code ("English", "en" → "english"), "auto" in any case as "auto"; else None."""
    folded = name.strip().lower()
    known = set(languages)
    if folded == "auto" or folded in known:
        return folded
    coded = _CODES.get(folded)
    return coded if coded is not None and coded in known else None


def did_you_mean(name: str, candidates: Iterable[str]) -> str:
    """" (did you mean 'x'?)" for the candidate closest to `name`, or "" when none is close."""
    by_folded = {candidate.lower(): candidate for candidate in candidates}
    close = difflib.get_close_matches(name.lower(), list(by_folded), n=1, cutoff=0.6)
    return f" (did you mean {by_folded[close[0]]!r}?)" if close else ""


def checked_engine_options(options: Mapping[str, object], languages: Iterable[str]) -> dict[str, str]:
    """The options as the engine's texts; an unknown key or language raises ValueError
    naming the valid ones."""
    checked = {}
    for key, value in options.items():
        key = str(key)
        if key not in ENGINE_OPTIONS:
            raise ValueError(f"unknown engine option {key!r}{did_you_mean(key, ENGINE_OPTIONS)}; "
                             f"the engine options are {', '.join(ENGINE_OPTIONS)}")
        checked[key] = str(value)
    if "language" in checked:
        checked["language"] = checked_language(checked["language"], languages)
    return checked


def checked_language(name: str, languages: Iterable[str]) -> str:
    """The engine's name of a language or "auto"; anything else raises ValueError."""
    known = sorted(languages)
    language = language_of(name, known)
    if language is None:
        raise ValueError(f"unknown language {name!r}{did_you_mean(name, [*known, 'auto'])}; the "
                         f"languages are {', '.join(known)} (or their codes "
                         f"{', '.join(code for code, full in _CODES.items() if full in known)}), and auto")
    return language
