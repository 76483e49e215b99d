"""`kelvra analyse`: texts through a pipeline, as JSON lines or tables."""

from __future__ import annotations

import argparse
from dataclasses import dataclass

from ..pipeline import Pipeline
from .options import add_engine_arguments, add_input_arguments, add_run_arguments
from .output import json_line, table
from .runner import run_on_inputs

__all__ = ["register"]

DESCRIPTION = """\
Analyses texts: sentences, tokens with their part of speech and lemma, and the concepts
the pipeline's domains find. Prints one line of JSON per text (the engine's result, with
"source": where the text came from), or with --format table a table of each sentence's
tokens and concepts. Offsets count characters from the start of the text."""

EPILOG = """\
examples:
  kelvra analyse --text "Dr. Jane Smith flew from Paris to New York."
  kelvra analyse -p english,english_entities --format table letter.txt
  kelvra analyse -p english,people -d domains/ --workers 4 corpus/ > corpus.jsonl
  cat notes.txt | kelvra analyse -p german -

exit status: 0 all analysed; 1 an input failed (named on standard error; the others are
still analysed); 2 bad usage (options, the pipeline, a domain not found)."""


@dataclass(frozen=True, slots=True)
class Analysis:
    """Analyses a text and writes its document as a JSON line or a table."""

    pipeline: Pipeline
    tables: bool

    def __call__(self, text: str, source: str) -> str:
        document = self.pipeline(text)
        return table(document, source) if self.tables else json_line(document, source)


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "analyse", aliases=["analyze"], help="analyse texts, files or folders",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_input_arguments(parser)
    group = parser.add_argument_group("output")
    group.add_argument("-f", "--format", choices=["json", "table"], default="json",
                       help="json: a line of JSON per text (default); table: tables to read")
    add_engine_arguments(parser, domains=True)
    add_run_arguments(parser)
    parser.set_defaults(run=analyse)


def analyse(args: argparse.Namespace) -> int:
    return run_on_inputs(args, lambda pipeline: Analysis(pipeline, args.format == "table"))
