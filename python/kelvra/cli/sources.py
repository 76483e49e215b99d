"""Where texts come from: the command line, files, folders and standard input.

A `Source` names a text and reads it when asked, so that a worker process reads its own
files. Texts are decoded as strict UTF-8 from the bytes, so offsets count the characters
of the file exactly as it is (line ends and a byte-order mark included).
"""

from __future__ import annotations

import os
import stat
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from fnmatch import fnmatchcase

__all__ = ["DEFAULT_INCLUDE", "InputError", "Source", "gather_sources"]

DEFAULT_INCLUDE = ("*.txt",)
STDIN = "<stdin>"


class InputError(Exception):
    """A text that cannot be had; the message names it and says why."""


@dataclass(frozen=True, slots=True)
class Source:
    """A text by its name in the output: a path, `<stdin>` or `<text N>`.

    A file is read by `read`; a text already at hand is in `text`; a source that failed
    before it could be read (a folder that cannot be listed) has its `error`."""

    name: str
    path: str | None = None
    text: str | None = None
    error: str | None = None

    def read(self) -> str:
        if self.error is not None:
            raise InputError(self.error)
        if self.text is not None:
            return self.text
        assert self.path is not None
        try:
            with open(self.path, "rb") as file:
                data = file.read()
        except OSError as error:
            raise InputError(f"{self.name}: {error.strerror or error}") from None
        return decode(data, self.name)


def decode(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise InputError(f"{name}: not UTF-8: {error.reason}, byte 0x{data[error.start]:02x} "
                         f"at offset {error.start}") from None


def gather_sources(texts: Sequence[str], paths: Sequence[str],
                   include: Sequence[str] | None) -> list[Source]:
    """The texts, then each path in order (a folder gives its matching files, sorted); with
    neither, standard input. Only names are gathered: files are read later.

    A folder gives its regular files only (a FIFO there would never end, a device might
    not), naming the others it skips on standard error; a path named on the command line
    is read whatever it is, as standard input is."""
    patterns = tuple(include) if include else DEFAULT_INCLUDE
    sources = [_given_text(text, f"<text {number}>") for number, text in enumerate(texts, 1)]
    for path in paths if paths or texts else ["-"]:
        if path == "-":
            sources.append(_standard_input())
        elif os.path.isdir(path):
            sources.extend(_folder(path, patterns))
        else:
            sources.append(Source(path, path=path))
    return sources


def _given_text(text: str, name: str) -> Source:
    # Bytes of the command line that are not UTF-8 arrive as lone surrogates.
    try:
        return Source(name, text=decode(os.fsencode(text), name))
    except InputError as error:
        return Source(name, error=str(error))


def _standard_input() -> Source:
    if sys.stdin is None:
        return Source(STDIN, error=f"{STDIN}: there is no standard input")
    if sys.stdin.isatty():
        print("kelvra: reading standard input; end it with Ctrl-D", file=sys.stderr)
    try:
        return Source(STDIN, text=decode(sys.stdin.buffer.read(), STDIN))
    except InputError as error:
        return Source(STDIN, error=str(error))
    except OSError as error:
        return Source(STDIN, error=f"{STDIN}: {error.strerror or error}")


def _folder(folder: str, patterns: tuple[str, ...]) -> Iterator[Source]:
    failed: list[OSError] = []
    found = False
    for root, folders, files in os.walk(folder, onerror=failed.append):
        yield from _unreadable(failed)
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        for name in sorted(files):
            if not name.startswith(".") and any(fnmatchcase(name, p) for p in patterns):
                path = os.path.join(root, name)
                if _is_special(path):
                    print(f"kelvra: {path}: skipped, not a regular file", file=sys.stderr)
                    continue
                found = True
                yield Source(path, path=path)
    # The folder itself could not be listed: that alone is reported.
    if failed:
        yield from _unreadable(failed)
    elif not found:
        yield Source(folder, error=f"{folder}: no file matching {' or '.join(patterns)}")


def _is_special(path: str) -> bool:
    """Whether `path` is there but is no regular file (a link is followed). One that cannot
    be looked at is kept, and its reading says why."""
    try:
        return not stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _unreadable(failed: list[OSError]) -> Iterator[Source]:
    for error in failed:
        name = str(error.filename)
        yield Source(name, error=f"{name}: {error.strerror or error}")
    failed.clear()
