"""`kelvra analyse`: texts through a pipeline, as JSON lines, tables, an HTML page, CoNLL-U
or a file of documents; files of documents printed in any of those."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable
from dataclasses import dataclass

from ..document import Document
from ..document_files import file_header
from ..pipeline import Pipeline
from ..rendering import PAGE_END, page_start
from .errors import UsageError
from .options import add_engine_arguments, add_input_arguments, add_run_arguments
from .output import conllu, document_record_of, html_section, json_line, table
from .runner import Output, run_on_inputs

__all__ = ["register"]

DESCRIPTION = """\
Analyses texts: sentences, tokens with their part of speech and lemma, and the concepts
the pipeline's domains find. Prints one line of JSON per text (the engine's result, with
"source": where the text came from); with --format table a table of each sentence's
tokens and concepts; with --format html one HTML page of all the texts, their concepts
marked; with --format conllu CoNLL-U, each text after "# newdoc id = SOURCE"; with
--format documents one binary file of the documents (kelvra.read_documents reads it), to
be redirected to a file. Offsets count characters from the start of the text.

A file of documents given as input (or on standard input) is not analysed again: its
documents are printed in the format asked for, named FILE#1, FILE#2, ... as sources."""

EPILOG = """\
examples:
  kelvra analyse --text "Dr. Jane Smith flew from Paris to New York."
  kelvra analyse -p english,english_entities --format table letter.txt
  kelvra analyse -p english,english_entities --format html letter.txt > letter.html
  kelvra analyse -p english --format conllu corpus/ > corpus.conllu
  kelvra analyse -p english --format documents corpus/ > corpus.kvd
  kelvra analyse --format table corpus.kvd
  kelvra analyse -p english,people -d domains/ --workers 4 corpus/ > corpus.jsonl
  cat notes.txt | kelvra analyse -p german -

exit status: 0 all analysed; 1 an input failed (named on standard error; the others are
still analysed; a damaged file of documents prints those before the damage); 2 bad usage
(options, the pipeline, a domain not found, --format documents to a terminal)."""


# What each --format prints for a document and its source.
FORMATS: dict[str, Callable[[Document, str], Output]] = {
    "json": json_line, "table": table, "html": html_section, "conllu": conllu,
    "documents": document_record_of}


@dataclass(frozen=True, slots=True)
class Analysis:
    """Analyses a text and writes its document in one of the formats; prints a document
    analysed before in the same way."""

    pipeline: Pipeline
    format: str

    def __call__(self, text: str, source: str) -> Output:
        return self.show(self.pipeline(text), source)

    def show(self, document: Document, source: str) -> Output:
        return FORMATS[self.format](document, source)


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "analyse", aliases=["analyze"], help="analyse texts, files or folders",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_input_arguments(parser, documents=True)
    group = parser.add_argument_group("output")
    group.add_argument("-f", "--format", choices=list(FORMATS), default="json",
                       help="json: a line of JSON per text (default); table: tables to read; "
                            "html: one HTML page of all texts, written as each is analysed; "
                            "conllu: CoNLL-U, the Universal Dependencies format; documents: a "
                            "binary file of the documents, read back by this command and by "
                            "kelvra.read_documents (standard output must not be a terminal)")
    add_engine_arguments(parser, domains=True)
    add_run_arguments(parser)
    parser.set_defaults(run=analyse)


def analyse(args: argparse.Namespace) -> int:
    # A page's sections follow one another as their texts are analysed, between its head
    # and its end, so that many inputs are never all held at once; so do a file's records
    # after its header.
    header: Output = ""
    footer: Output = ""
    if args.format == "html":
        header, footer = page_start("kelvra analyse"), PAGE_END
    elif args.format == "documents":
        _check_binary_output()
        header = file_header()
    return run_on_inputs(args, lambda pipeline: Analysis(pipeline, args.format),
                         header=header, footer=footer)


def _check_binary_output() -> None:
    # Before any work: bytes on a terminal are of no use and may upset it.
    stdout = sys.stdout
    if stdout is None or not hasattr(stdout, "buffer"):
        raise UsageError("--format documents writes bytes, and standard output takes only text")
    try:
        terminal = stdout.isatty()
    except ValueError:  # closed
        terminal = False
    if terminal:
        raise UsageError("--format documents writes a binary file: redirect standard output "
                         "to a file (> corpus.kvd) or a pipe, not a terminal")
