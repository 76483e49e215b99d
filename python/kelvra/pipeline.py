"""A pipeline: an engine and an analyzer that turn texts into `Document`s."""

from __future__ import annotations

import json
import os
import threading
from collections import deque
from collections.abc import Iterable, Iterator, Mapping
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Self

import _kelvra_sdk

from .document import Document

__all__ = ["LanguageSection", "Pipeline", "load"]

PathLike = str | os.PathLike[str]


@dataclass(frozen=True, slots=True)
class LanguageSection:
    """A stretch of text in one language (offsets in characters, end exclusive)."""

    begin: int
    end: int
    language: str
    confidence: int
    reliable: bool


class Pipeline:
    """Analyses texts with a language and domains, e.g. `Pipeline("english,english_entities")`.

    Calling it analyses one text; `pipe` analyses many on several threads (the engine
    releases the GIL while it works). As a context manager it releases its engine at the
    end. It pickles as its recipe (pipeline text and engine options), so it travels to
    worker processes, which build their own engine from it.
    """

    # What an instance whose __init__ never ran (or failed) answers: a closed pipeline.
    _recipe: tuple[str, dict[str, str]] = ("", {})
    _lock = threading.Lock()
    _engine: _kelvra_sdk.engine | None = None
    _analyzer: _kelvra_sdk.analyzer | None = None
    _identifier: _kelvra_sdk.lid | None = None

    def __init__(self, pipeline: str = "", *, domain_path: PathLike | Iterable[PathLike] | None = None,
                 engine_options: Mapping[str, object] | None = None) -> None:
        options = {str(key): str(value) for key, value in (engine_options or {}).items()}
        if domain_path is not None:
            options["domain_path"] = _search_path(domain_path)
        self._recipe = (pipeline, options)
        self._lock = threading.Lock()
        engine = _kelvra_sdk.engine(options)
        try:
            analyzer = _kelvra_sdk.analyzer(engine, {"pipeline": pipeline})
        except RuntimeError as error:
            message = _malformed_pipeline(error)
            if message is None:
                raise
            raise ValueError(f"{message} in {pipeline!r}") from error
        self._engine, self._analyzer = engine, analyzer

    @property
    def pipeline(self) -> str:
        """The pipeline text it was made with."""
        return self._recipe[0]

    @property
    def engine_options(self) -> dict[str, str]:
        """The options of its engine."""
        return dict(self._recipe[1])

    @property
    def closed(self) -> bool:
        return self._analyzer is None

    def __call__(self, text: str, *, language: str | None = None, id: str | None = None) -> Document:
        """Analyses one text; `language` overrides the pipeline's, `id` names the result."""
        return self._analyse(self._live()[1], text, language, id)

    def pipe(self, texts: Iterable[str], *, threads: int | None = None,
             language: str | None = None) -> Iterator[Document]:
        """Analyses many texts, `threads` at a time (by default one per processor), and
        yields their documents in the order of the texts. Texts are read as they are needed,
        so a long iterable is never held whole."""
        analyzer = self._live()[1]
        if threads is None:
            threads = os.cpu_count() or 1
        if threads < 1:
            raise ValueError(f"threads must be at least 1, not {threads}")
        if threads == 1:
            return (self._analyse(analyzer, text, language, None) for text in texts)
        return self._pipe_threaded(analyzer, texts, threads, language)

    def identify_language(self, text: str) -> str:
        """The language of a text: a language of the engine, or "" when it is in none of them
        or too short to tell."""
        return self._identifier_of_engine().language_identification(text)

    def language_sections(self, text: str) -> list[LanguageSection]:
        """The text cut where its language changes, each part with its language."""
        found = json.loads(self._identifier_of_engine().language_identification_section(text))
        return [LanguageSection(s["begin"], s["end"], s["language"], s["confidence"], s["reliable"])
                for s in found]

    def close(self) -> None:
        """Releases the engine; documents already made stay usable. Calling it again does nothing."""
        with self._lock:
            self._analyzer = self._engine = self._identifier = None

    def __enter__(self) -> Self:
        self._live()
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __reduce__(self) -> tuple[Any, ...]:
        pipeline, options = self._recipe
        return (_rebuild, (pipeline, options))

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<kelvra.Pipeline {self.pipeline!r}{state}>"

    def _live(self) -> tuple[_kelvra_sdk.engine, _kelvra_sdk.analyzer]:
        engine, analyzer = self._engine, self._analyzer
        if engine is None or analyzer is None:
            raise ValueError("the pipeline is closed")
        return engine, analyzer

    def _identifier_of_engine(self) -> _kelvra_sdk.lid:
        engine = self._live()[0]
        with self._lock:
            if self._identifier is None:
                self._identifier = _kelvra_sdk.lid(engine, {})
            return self._identifier

    @staticmethod
    def _analyse(analyzer: _kelvra_sdk.analyzer, text: str, language: str | None,
                 id: str | None) -> Document:
        if not isinstance(text, str):
            raise TypeError(f"a text to analyse is a str, not {type(text).__name__}")
        options = {}
        if language is not None:
            options["language"] = language
        if id is not None:
            options["id"] = id
        return Document.from_results(text, analyzer.process_results(text, options))

    def _pipe_threaded(self, analyzer: _kelvra_sdk.analyzer, texts: Iterable[str], threads: int,
                       language: str | None) -> Iterator[Document]:
        # A few texts per thread in flight keeps every thread busy without reading ahead.
        pending: deque[Future[Document]] = deque()
        with ThreadPoolExecutor(threads, thread_name_prefix="kelvra-pipe") as pool:
            try:
                for text in texts:
                    pending.append(pool.submit(self._analyse, analyzer, text, language, None))
                    if len(pending) >= 2 * threads:
                        yield pending.popleft().result()
                while pending:
                    yield pending.popleft().result()
            finally:
                # Stopped early (an error, or the caller dropped the iterator): skip the rest.
                for future in pending:
                    future.cancel()


def load(pipeline: str = "", *, domain_path: PathLike | Iterable[PathLike] | None = None,
         engine_options: Mapping[str, object] | None = None) -> Pipeline:
    """A pipeline of a language and domains, e.g. `kelvra.load("english,english_entities")`.

    The language is a language of the engine or "auto" (identified per text, the default);
    domains are found on `domain_path` (a folder or several), then `KELVRA_DOMAIN_PATH`, then
    the bundled domains. `engine_options` are the engine's own (see docs/engine.md).
    """
    return Pipeline(pipeline, domain_path=domain_path, engine_options=engine_options)


def _rebuild(pipeline: str, options: dict[str, str]) -> Pipeline:
    return Pipeline(pipeline, engine_options=options)


def _search_path(folders: PathLike | Iterable[PathLike]) -> str:
    # Absolute, so that the recipe names the same folders in a worker started elsewhere.
    if isinstance(folders, (str, os.PathLike)):
        folders = [folders]
    absolute = [os.path.abspath(folder) for folder in folders]
    for folder in absolute:
        # The engine takes the folders as one list separated by ':'.
        if ":" in folder:
            raise ValueError(f"the domain folder {folder!r} has a ':' in its path, "
                             "which the engine cannot search")
    return ":".join(absolute)


def _malformed_pipeline(error: RuntimeError) -> str | None:
    """The engine's message when the error is its JSON document of a malformed pipeline."""
    try:
        document = json.loads(str(error))
    except ValueError:
        return None
    if isinstance(document, dict) and document.get("error") == "pipeline":
        return str(document["message"])
    return None
