"""Files of many documents: `write_documents` and `read_documents`, no engine needed to read.

A file is a header (an 8-byte signature and the format version) and then, for each
document, the byte length of its block, the CRC-32 of the block and the block itself (the
form a pickled document holds). The checksum finds damage anywhere in a block, so that a
damaged file is refused at the document where it is, never read as a different analysis.
"""

from __future__ import annotations

import os
import struct
import zlib
from collections.abc import Iterable, Iterator
from typing import BinaryIO

from . import _documents
from .document import Document
from .errors import DocumentFileError

__all__ = ["read_documents", "write_documents"]

# Not text: a file of documents opened as text, or text taken for one, fails at once.
SIGNATURE = b"\x89KVDOCS\n"
FORMAT_VERSION = 1
_HEADER = struct.Struct("<8sI")
_BLOCK_HEAD = struct.Struct("<II")

PathLike = str | os.PathLike[str]


def write_documents(path: PathLike, documents: Iterable[Document]) -> int:
    """Writes `documents` to the file `path` (replaced if it exists) in the compact binary
    form that `read_documents` reads; returns how many it wrote. Every value the documents'
    JSON holds is kept, and their language source."""
    count = 0
    with open(path, "wb") as file:
        file.write(file_header())
        for document in documents:
            file.write(document_record(document))
            count += 1
    return count


def read_documents(path: PathLike) -> Iterator[Document]:
    """The documents of a file that `write_documents` wrote, one at a time. A file that is
    not one, of another format version, truncated or damaged raises `DocumentFileError`
    naming it and the byte where reading stopped, after the documents before that place."""
    name = os.fspath(path)
    with open(path, "rb") as file:
        yield from read_documents_from(file, name)


def file_header() -> bytes:
    return _HEADER.pack(SIGNATURE, FORMAT_VERSION)


def document_record(document: Document) -> bytes:
    """One document as a file holds it: length, checksum, block."""
    block = document.to_bytes()
    return _BLOCK_HEAD.pack(len(block), zlib.crc32(block)) + block


def is_documents_file(head: bytes) -> bool:
    """Whether the first bytes of a file are those of a file of documents."""
    return head.startswith(SIGNATURE)


def read_documents_from(file: BinaryIO, name: str) -> Iterator[Document]:
    """The documents of a file of documents already open for reading at its first byte
    (standard input, say), as `read_documents` gives them; `name` is what its errors call
    it. The file is left open."""
    header = file.read(_HEADER.size)
    if not header.startswith(SIGNATURE[:len(header)]) or len(header) == 0:
        raise DocumentFileError(f"{name}: not a file of kelvra documents", name, 0)
    if len(header) < _HEADER.size:
        raise DocumentFileError(f"{name}: truncated at byte {len(header)}, inside its header", name, len(header))
    version = _HEADER.unpack(header)[1]
    if version != FORMAT_VERSION:
        raise DocumentFileError(f"{name}: a file of documents of format version {version}; this version of "
                                f"kelvra reads version {FORMAT_VERSION}", name, 8)
    offset, number = _HEADER.size, 0
    while head := file.read(_BLOCK_HEAD.size):
        number += 1
        if len(head) < _BLOCK_HEAD.size:
            raise _truncated(name, offset + len(head), number)
        size, checksum = _BLOCK_HEAD.unpack(head)
        block = file.read(size)
        if len(block) < size:
            raise _truncated(name, offset + _BLOCK_HEAD.size + len(block), number)
        if zlib.crc32(block) != checksum:
            raise DocumentFileError(f"{name}: document {number} at byte {offset} is damaged: its checksum does "
                                    f"not match", name, offset)
        try:
            yield Document.from_bytes(block)
        except _documents.MalformedBlock as error:
            message, at = error.args
            where = offset + _BLOCK_HEAD.size + at
            raise DocumentFileError(f"{name}: document {number} at byte {where} cannot be read: {message}",
                                    name, where) from None
        offset += _BLOCK_HEAD.size + size


def _truncated(name: str, at: int, number: int) -> DocumentFileError:
    return DocumentFileError(f"{name}: truncated at byte {at}, inside document {number}", name, at)
