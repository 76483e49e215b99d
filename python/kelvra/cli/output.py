"""What the commands print for a document: a line of JSON, tables to read, a section of
an HTML page, CoNLL-U or a record of a file of documents."""

from __future__ import annotations

import json
from collections.abc import Sequence

from ..conllu import to_conllu
from ..document import Document
from ..document_files import document_record
from ..rendering import document_html

__all__ = ["columns", "conllu", "count", "document_record_of", "html_section", "json_line",
           "one_line", "table"]


def json_line(document: Document, source: str) -> str:
    """The engine's JSON of the result with `"source"` first, on one line."""
    result = document.to_json()
    # The engine writes an object on one line: splice the source in rather than parse and
    # write the whole result again. ASCII escapes keep any file name printable.
    rest = result.strip()[1:]
    separator = "" if rest.lstrip().startswith("}") else ","
    return f'{{"source":{json.dumps(source)}{separator}{rest}\n'


def table(document: Document, source: str) -> str:
    """Each sentence with a table of its tokens and one of its concepts."""
    lines = [f"{source}  {document.language}, {count(len(document.sentences), 'sentence')}, "
             f"{count(len(document), 'token')}, {count(len(document.concepts), 'concept')}"]
    for sentence in document.sentences:
        lines.append(f"  sentence {sentence.position + 1} [{sentence.begin}:{sentence.end}]  "
                     f"{one_line(sentence.text)}")
        lines.extend("    " + row for row in columns(
            ["token", "pos", "lemma", "begin", "end"],
            [[t.text, t.pos, t.lemma, str(t.begin), str(t.end)] for t in sentence.tokens],
            numbers=(3, 4)))
        if sentence.concepts:
            lines.extend("    " + row for row in columns(
                ["concept", "text", "begin", "end", "attributes"],
                [[c.uri, one_line(c.text), str(c.begin), str(c.end),
                  ", ".join(f"{key}={value}" for key, value in c.attributes.items())]
                 for c in sentence.concepts],
                numbers=(2, 3)))
    return "\n".join(lines) + "\n\n"


def html_section(document: Document, source: str) -> str:
    """The document as a section of a page of `kelvra.rendering`, headed by its source."""
    return document_html(document, source, style=False)


def conllu(document: Document, source: str) -> str:
    """The document's CoNLL-U after a `# newdoc id` of its source, whose name also begins
    its sentence ids: two inputs of the same text keep their sentences apart. A document
    without words gives nothing: a comment needs a sentence to belong to."""
    sentences = to_conllu(document, sentence_ids=source)
    return f"# newdoc id = {one_line(source)}\n{sentences}" if sentences else ""


def document_record_of(document: Document, source: str) -> bytes:
    """The document as a record of a file of documents (after `file_header`). The source is
    not kept: read back, a document is named by the file and its place there."""
    return document_record(document)


def columns(header: Sequence[str], rows: Sequence[Sequence[str]],
            numbers: Sequence[int] = ()) -> list[str]:
    """Rows aligned under a header, columns two spaces apart, numbers to the right."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    return ["  ".join(cell.rjust(width) if i in numbers else cell.ljust(width)
                      for i, (cell, width) in enumerate(zip(row, widths))).rstrip()
            for row in [header, *rows]]


def one_line(text: str) -> str:
    """A text with each run of white space (line breaks included) as one blank."""
    return " ".join(text.split())


def count(number: int, noun: str) -> str:
    """"1 token", "2 tokens", "3 entries"."""
    plural = noun[:-1] + "ies" if noun.endswith("y") else noun + "s"
    return f"{number} {noun if number == 1 else plural}"
