"""Where texts come from: the command line, files, folders and standard input.

A `Source` names a text and reads it when asked, so that a worker process reads its own
files. Texts are decoded as strict UTF-8 from the bytes, so offsets count the characters
of the file exactly as it is (line ends and a byte-order mark included).

A command that prints documents may also take files of documents analysed before
(`kelvra.write_documents`, `kelvra analyse --format documents`): such a source is `saved`,
and gives its documents instead of a text.
"""

from __future__ import annotations

import io
import os
import stat
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from fnmatch import fnmatchcase

from ..document import Document
from ..document_files import SIGNATURE, is_documents_file, read_documents_from

__all__ = ["DEFAULT_INCLUDE", "InputError", "Source", "gather_sources"]

DEFAULT_INCLUDE = ("*.txt",)
STDIN = "<stdin>"


class InputError(Exception):
    """A text that cannot be had; the message names it and says why."""


@dataclass(frozen=True, slots=True)
class Source:
    """A text by its name in the output: a path, `<stdin>` or `<text N>`.

    A file is read by `read`; a text already at hand is in `text`; a source that failed
    before it could be read (a folder that cannot be listed) has its `error`. A `saved`
    source is a file of documents, read by `documents`: the file at `path`, or its bytes
    already read (standard input) in `data`."""

    name: str
    path: str | None = None
    text: str | None = None
    error: str | None = None
    saved: bool = False
    data: bytes | None = None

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

    def documents(self) -> Iterator[Document]:
        """The documents of a saved source, one at a time. Damage raises
        `kelvra.DocumentFileError` after the documents before it; a file that cannot be
        opened or read, `InputError`."""
        assert self.saved
        if self.data is not None:
            yield from read_documents_from(io.BytesIO(self.data), self.name)
            return
        assert self.path is not None
        try:
            with open(self.path, "rb") as file:
                yield from read_documents_from(file, self.name)
        except OSError as error:
            raise InputError(f"{self.name}: {error.strerror or error}") from None


def decode(data: bytes, name: str) -> str:
    if is_documents_file(data):
        # Only a file of documents that is no regular file gets here (a FIFO, a device), or
        # one given to a command that takes texts alone.
        raise InputError(f"{name}: a file of kelvra documents, not a text ('kelvra analyse' "
                         f"prints one given as a regular file or as standard input)")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise InputError(f"{name}: not UTF-8: {error.reason}, byte 0x{data[error.start]:02x} "
                         f"at offset {error.start}") from None


def gather_sources(texts: Sequence[str], paths: Sequence[str],
                   include: Sequence[str] | None, *, saved: bool = False) -> list[Source]:
    """The texts, then each path in order (a folder gives its matching files, sorted); with
    neither, standard input. Only names are gathered: files are read later.

    A folder gives its regular files only (a FIFO there would never end, a device might
    not), naming the others it skips on standard error; a path named on the command line
    is read whatever it is, as standard input is. With `saved`, files of documents (their
    first bytes tell) are saved sources: regular files and standard input, since anything
    else cannot be looked at before it is read."""
    patterns = tuple(include) if include else DEFAULT_INCLUDE
    sources = [_given_text(text, f"<text {number}>") for number, text in enumerate(texts, 1)]
    for path in paths if paths or texts else ["-"]:
        if path == "-":
            sources.append(_standard_input(saved))
        elif os.path.isdir(path):
            sources.extend(_folder(path, patterns, saved))
        else:
            sources.append(_file(path, saved))
    return sources


def _file(path: str, saved: bool) -> Source:
    return Source(path, path=path, saved=saved and _holds_documents(path))


def _holds_documents(path: str) -> bool:
    """Whether `path` is a regular file that begins as a file of documents. One that cannot
    be read is not, and reading it as a text says why."""
    try:
        # Looked at before opening: opening a FIFO waits for its writer.
        if not stat.S_ISREG(os.stat(path).st_mode):
            return False
        with open(path, "rb") as file:
            return is_documents_file(file.read(len(SIGNATURE)))
    except OSError:
        return False


def _given_text(text: str, name: str) -> Source:
    # Bytes of the command line that are not UTF-8 arrive as lone surrogates.
    try:
        return Source(name, text=decode(os.fsencode(text), name))
    except InputError as error:
        return Source(name, error=str(error))


def _standard_input(saved: bool) -> Source:
    if sys.stdin is None:
        return Source(STDIN, error=f"{STDIN}: there is no standard input")
    if sys.stdin.isatty():
        print("kelvra: reading standard input; end it with Ctrl-D", file=sys.stderr)
    try:
        data = sys.stdin.buffer.read()
        if saved and is_documents_file(data):
            return Source(STDIN, saved=True, data=data)
        return Source(STDIN, text=decode(data, STDIN))
    except InputError as error:
        return Source(STDIN, error=str(error))
    except OSError as error:
        return Source(STDIN, error=f"{STDIN}: {error.strerror or error}")


def _folder(folder: str, patterns: tuple[str, ...], saved: bool) -> Iterator[Source]:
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
                yield _file(path, saved)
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
