"""A pipeline: an engine and an analyzer that turn texts into `Document`s."""

from __future__ import annotations

import functools
import json
import os
import pathlib
import threading
import weakref
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Self

import _kelvra_sdk

from . import _action_errors, _documents
from .document import Document
from .domain_checks import check_domains
from .errors import RuleActionError
from .inline_rules import DOMAIN_NAME, InlineDomain, RuleSource, RulesArgument, rule_sources
from .names import checked_engine_options, checked_language
from .ordered_window import in_order
from .rules import named_os_error
from .pipeline_text import engine_languages, malformed_pipeline, resolved_pipeline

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
    _recipe: tuple[str, dict[str, str], tuple[RuleSource, ...]] = ("", {}, ())
    _remove_rules: weakref.finalize[Any, Any] | None = None
    _lock = threading.Lock()
    _engine: _kelvra_sdk.engine | None = None
    _analyzer: _kelvra_sdk.analyzer | None = None
    _identifier: _kelvra_sdk.lid | None = None
    _pools: dict[int, _documents.AnalysisThreads] = {}

    def __init__(self, pipeline: str = "", *, domain_path: PathLike | Iterable[PathLike] | None = None,
                 engine_options: Mapping[str, object] | None = None,
                 rules: RulesArgument | None = None) -> None:
        options = checked_engine_options(engine_options or {}, engine_languages())
        if domain_path is not None:
            if "domain_path" in options:
                raise ValueError("give domain folders with domain_path or with the engine option "
                                 "domain_path, not both")
            options["domain_path"] = _search_path(domain_path)
        for folder in filter(None, options.get("domain_path", "").split(":")):
            _check_folder(folder)
        sources = rule_sources(rules) if rules is not None else ()
        self._recipe = (pipeline, options, sources)
        self._lock = threading.Lock()
        self._pools = {}
        own = InlineDomain(sources) if sources else None
        if own is not None:
            # Deleted with the pipeline: at close, or when it is collected unclosed.
            self._remove_rules = weakref.finalize(self, own.remove)
        folders = ":".join(filter(None, [own.folder if own else "", options.get("domain_path", "")]))
        text, domains = resolved_pipeline(f"{pipeline},{DOMAIN_NAME}" if own else pipeline, folders)
        check_domains(domains)
        engine = _kelvra_sdk.engine(dict(options, domain_path=folders) if folders else options)
        try:
            analyzer = _kelvra_sdk.analyzer(engine, {"pipeline": text})
        except RuntimeError as error:
            message = malformed_pipeline(error)
            if message is None:
                raise
            raise ValueError(f"{message} in {pipeline!r}") from error
        self._engine, self._analyzer = engine, analyzer

    @property
    def rules(self) -> tuple[str | pathlib.Path, ...]:
        """The pipeline's own rules: rule texts, and rule files by absolute path."""
        return tuple(value if kind == "text" else pathlib.Path(value) for kind, value in self._recipe[2])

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
        """Analyses one text; `language` overrides the pipeline's (a name in any case or a
        code, as in `load`), `id` names the result.

        A rule action that raises makes it raise `RuleActionError`."""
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
        return self._pipe_threaded(texts, threads, language)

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
            pools, self._pools = self._pools, {}
            if self._remove_rules is not None:
                self._remove_rules()
        for pool in pools.values():
            pool.close()

    def __enter__(self) -> Self:
        self._live()
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __reduce__(self) -> tuple[Any, ...]:
        return (_rebuild, self._recipe)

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
        # A text that is not a str is refused by the analysis, as `pipe` refuses it.
        options = {}
        if language is not None:
            options["language"] = _language_named(language)
        if id is not None:
            options["id"] = id
        _action_errors.analysis_started()
        try:
            document: Document = _documents.analyse(Document, analyzer, text, options)
        except RuntimeError as error:
            failure = _failure_of(error, _action_errors.take())
            if failure is error:
                raise
            raise failure from failure.__cause__
        finally:
            _action_errors.analysis_ended()
        return document

    def _pipe_threaded(self, texts: Iterable[str], threads: int, language: str | None) -> Iterator[Document]:
        # Texts go to the engine's own threads in batches: they never need the GIL, so the
        # thread that consumes the documents never makes them wait.
        options = {} if language is None else {"language": _language_named(language)}
        pool = self._pool(threads)

        def start(batch: list[Any]) -> _Batch:
            good, refused = _str_texts(batch)
            return pool.submit(good, options), good, refused

        def abandon(batches: list[_Batch]) -> None:
            # Stopped early (an error, or the caller dropped the iterator): the batches not
            # begun are skipped, those under way finish before this returns.
            numbers = [number for number, _, _ in batches]
            pool.forget(numbers)
            _action_errors.discard(numbers)

        yield from in_order(_batches(texts), start, functools.partial(_taken, pool),
                            window=_PIPE_AHEAD * threads, abandon=abandon)

    def _pool(self, threads: int) -> _documents.AnalysisThreads:
        """The pipeline's threads for `pipe`, kept from one call to the next: the engine's
        caches are per thread, and a new thread's first analyses pay to fill them. The
        consuming thread analyses too, so `threads` threads of analysis need one fewer."""
        with self._lock:
            analyzer = self._analyzer
            if analyzer is None:
                raise ValueError("the pipeline is closed")
            pool = self._pools.get(threads)
            if pool is None:
                pool = self._pools[threads] = _documents.AnalysisThreads(analyzer, threads - 1)
            return pool


# A batch of `pipe` ends at this many texts or characters: the engine's threads hand each
# batch over with a lock, so batches may be small, and small ones bring the first documents
# soon and keep long texts from being held many at a time.
_PIPE_BATCH = 8
_PIPE_BATCH_CHARACTERS = 16_384
# Batches in flight per thread: enough that no thread waits for the next while the
# documents of one are taken.
_PIPE_AHEAD = 4

# A batch under way: its number in the pool, its texts, and the error at the first of its
# texts that is not a str, raised once the texts before it are taken.
_Batch = tuple[int, list[str], BaseException | None]


def _batches(texts: Iterable[object]) -> Iterator[list[str]]:
    # Not yet checked to be str: the batch's analysis raises at the first that is not.
    batch: list[Any] = []
    characters = 0
    for text in texts:
        batch.append(text)
        characters += len(text) if isinstance(text, str) else 0
        if len(batch) == _PIPE_BATCH or characters >= _PIPE_BATCH_CHARACTERS:
            yield batch
            batch, characters = [], 0
    if batch:
        yield batch


def _str_texts(batch: list[Any]) -> tuple[list[str], TypeError | None]:
    """The texts up to the first that is not a str, and the error to raise there."""
    for at, text in enumerate(batch):
        if not isinstance(text, str):
            return batch[:at], TypeError(f"a text to analyse is a str, not {type(text).__name__}")
    return batch, None


def _taken(pool: _documents.AnalysisThreads, entry: _Batch) -> Iterator[Document]:
    number, texts, refused = entry
    documents, failure = pool.take(Document, number, texts)
    noted = _action_errors.take_noted(number)
    yield from documents
    if isinstance(failure, RuntimeError):
        failure = _failure_of(failure, noted)
    if failure is not None:
        raise failure
    if refused is not None:
        raise refused


def _failure_of(error: RuntimeError, failure: _action_errors.ActionFailure | None) -> BaseException:
    """A rule action's exception as RuleActionError, else the engine's error as it is."""
    if failure is None:
        return error
    action_error = _action_error(failure)
    action_error.__cause__ = failure.exception
    return action_error


def load(pipeline: str = "", *, domain_path: PathLike | Iterable[PathLike] | None = None,
         engine_options: Mapping[str, object] | None = None,
         rules: RulesArgument | None = None) -> Pipeline:
    """A pipeline of a language and domains, e.g. `kelvra.load("english,english_entities")`.

    The language is a language of the engine by its English name in any case or its ISO
    639-1 code (`"English"`, `"en"`), or "auto" (identified per text, the default); domains
    are found on `domain_path` (a folder or several), then `KELVRA_DOMAIN_PATH`, then the
    bundled domains. `engine_options` are the engine's own options (the engine's reference
    page lists them); unknown ones are refused.

    `rules` is rule text, or a list of rule texts (str) and rule files (paths): compiled
    into a domain of the pipeline's own, applied after its domains.

    Raises ValueError for a name that is neither a language nor a domain, an unknown
    engine option, or a malformed pipeline; FileNotFoundError for a domain folder that does
    not exist; `RuleError` for rules that do not compile, a concept no domain makes, or a
    Python action whose module does not import or lacks its function.
    """
    return Pipeline(pipeline, domain_path=domain_path, engine_options=engine_options, rules=rules)


def _rebuild(pipeline: str, options: dict[str, str],
             sources: tuple[RuleSource, ...] = ()) -> Pipeline:
    rules = [value if kind == "text" else pathlib.Path(value) for kind, value in sources]
    return Pipeline(pipeline, engine_options=options, rules=rules or None)


def _action_error(failure: _action_errors.ActionFailure) -> RuleActionError:
    # Begins with file:line, as compilers and RuleError say where, so that editors jump there.
    exception = failure.exception
    where = f"{failure.file}:{failure.line}: " if failure.line else ""
    domain = f" of domain {failure.domain!r}" if failure.domain else ""
    return RuleActionError(
        f"{where}the action {failure.module}.{failure.function}{domain} raised "
        f"{type(exception).__name__}: {exception}",
        module=failure.module, function=failure.function, file=failure.file, line=failure.line,
        domain=failure.domain)


@functools.lru_cache(maxsize=64)
def _language_named(name: str) -> str:
    # Per call of a pipeline: the names a program passes are few, the check is not free.
    return checked_language(name, engine_languages())


def _check_folder(folder: str) -> None:
    if not os.path.exists(folder):
        raise named_os_error(FileNotFoundError, "no such domain folder", folder)
    if not os.path.isdir(folder):
        raise named_os_error(NotADirectoryError, "the domain folder is not a folder", folder)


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
