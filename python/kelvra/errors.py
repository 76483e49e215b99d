"""The package's own exceptions and warnings: each says what is wrong and where."""

from __future__ import annotations

from typing import Any

__all__ = ["DocumentFileError", "RuleActionError", "RuleError", "RuleWarning"]


class RuleError(ValueError):
    """Rules that cannot work: a rule that does not compile, a concept no domain makes, an
    action whose module or function is missing. `str()` begins with "file:line:column: "
    (or "file:line: ") where the rule was written."""

    def __init__(self, message: str, file: str | None = None, line: int | None = None,
                 column: int | None = None, kind: str | None = None) -> None:
        super().__init__(message)
        self.file, self.line, self.column, self.kind = file, line, column, kind

    # Whole after pickling, as from a worker process.
    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (str(self), self.file, self.line, self.column, self.kind))


class RuleWarning(UserWarning):
    """Rules that compile but may never match, e.g. a reference to a concept that none of
    the rules compiled together makes (a domain before them in a pipeline still may)."""


class RuleActionError(RuntimeError):
    """A rule action's Python function raised while a text was analysed. The text names the
    rule's file:line and the function; `__cause__` is the function's own exception, with its
    traceback."""

    def __init__(self, message: str, *, module: str, function: str, file: str, line: int,
                 domain: str) -> None:
        super().__init__(message)
        self.module, self.function, self.file, self.line, self.domain = module, function, file, line, domain

    def __reduce__(self) -> tuple[Any, ...]:
        return (_action_error, (str(self), self.module, self.function, self.file, self.line, self.domain))


def _action_error(message: str, module: str, function: str, file: str, line: int,
                  domain: str) -> RuleActionError:
    return RuleActionError(message, module=module, function=function, file=file, line=line, domain=domain)


class DocumentFileError(ValueError):
    """A file of documents that cannot be read: not such a file, of another format version,
    truncated or damaged. `str()` names the file and the byte where reading stopped; the
    documents before that place were read."""

    def __init__(self, message: str, path: str, offset: int) -> None:
        super().__init__(message)
        self.path, self.offset = path, offset

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (str(self), self.path, self.offset))
