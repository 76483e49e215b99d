"""`kelvra analyse`: texts through a pipeline, as JSON lines, tables, an HTML page or CoNLL-U."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from dataclasses import dataclass

from ..document import Document
from ..pipeline import Pipeline
from ..rendering import PAGE_END, page_start
from .options import add_engine_arguments, add_input_arguments, add_run_arguments
from .output import conllu, html_section, json_line, table
from .runner import run_on_inputs

__all__ = ["register"]

DESCRIPTION = """\
Analyses texts: sentences, tokens with their part of speech and lemma, and the concepts
the pipeline's domains find. Prints one line of JSON per text (the engine's result, with
"source": where the text came from); with --format table a table of each sentence's
tokens and concepts; with --format html one HTML page of all the texts, their concepts
marked; with --format conllu CoNLL-U, each text after "# newdoc id = SOURCE". Offsets
count characters from the start of the text."""

EPILOG = """\
examples:
  kelvra analyse --text "Dr. Jane Smith flew from Paris to New York."
  kelvra analyse -p english,english_entities --format table letter.txt
  kelvra analyse -p english,english_entities --format html letter.txt > letter.html
  kelvra analyse -p english --format conllu corpus/ > corpus.conllu
  kelvra analyse -p english,people -d domains/ --workers 4 corpus/ > corpus.jsonl
  cat notes.txt | kelvra analyse -p german -

exit status: 0 all analysed; 1 an input failed (named on standard error; the others are
still analysed); 2 bad usage (options, the pipeline, a domain not found)."""


# What each --format prints for a document and its source.
FORMATS: dict[str, Callable[[Document, str], str]] = {
    "json": json_line, "table": table, "html": html_section, "conllu": conllu}


@dataclass(frozen=True, slots=True)
class Analysis:
    """Analyses a text and writes its document in one of the formats."""

    pipeline: Pipeline
    format: str

    def __call__(self, text: str, source: str) -> str:
        return FORMATS[self.format](self.pipeline(text), source)


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "analyse", aliases=["analyze"], help="analyse texts, files or folders",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_input_arguments(parser)
    group = parser.add_argument_group("output")
    group.add_argument("-f", "--format", choices=list(FORMATS), default="json",
                       help="json: a line of JSON per text (default); table: tables to read; "
                            "html: one HTML page of all texts, written as each is analysed; "
                            "conllu: CoNLL-U, the Universal Dependencies format")
    add_engine_arguments(parser, domains=True)
    add_run_arguments(parser)
    parser.set_defaults(run=analyse)


def analyse(args: argparse.Namespace) -> int:
    # A page's sections follow one another as their texts are analysed, between its head
    # and its end, so that many inputs are never all held at once.
    header, footer = (page_start("kelvra analyse"), PAGE_END) if args.format == "html" else ("", "")
    return run_on_inputs(args, lambda pipeline: Analysis(pipeline, args.format),
                         header=header, footer=footer)
