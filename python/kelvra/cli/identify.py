"""`kelvra identify`: the language of texts, or of each of their parts."""

from __future__ import annotations

import argparse
import json
from dataclasses import asdict, dataclass

from ..pipeline import Pipeline
from .options import add_engine_arguments, add_input_arguments, add_run_arguments
from .runner import run_on_inputs

__all__ = ["register"]

DESCRIPTION = """\
Identifies the language of each text: one of the engine's languages, or none (another
language, or too little text to tell). With --sections, cuts each text into paragraphs
and gives each its language, with its offsets in characters."""

EPILOG = """\
examples:
  kelvra identify --text "Der Hund schläft im Garten."
  kelvra identify corpus/
  kelvra identify --sections --format json mixed.txt

output: "SOURCE: LANGUAGE" per text, or with --sections "SOURCE [BEGIN:END] LANGUAGE
(confidence C, reliable or unreliable)" per section; with --format json a line of JSON
per text: {"source", "language"} or {"source", "sections": [{"begin", "end", "language",
"confidence", "reliable"}]}, null where no language was found.

exit status: 0 all identified; 1 an input failed (named on standard error; the others
are still identified); 2 bad usage."""


@dataclass(frozen=True, slots=True)
class Identification:
    """Identifies the language of a text, or of each of its sections."""

    pipeline: Pipeline
    sections: bool
    as_json: bool

    def __call__(self, text: str, source: str) -> str:
        if self.sections:
            return self._sections(text, source)
        language = self.pipeline.identify_language(text) or None
        if self.as_json:
            return json.dumps({"source": source, "language": language}, separators=(",", ":")) + "\n"
        return f"{source}: {language or 'none'}\n"

    def _sections(self, text: str, source: str) -> str:
        found = self.pipeline.language_sections(text)
        if self.as_json:
            sections = [dict(asdict(section), language=section.language or None)
                        for section in found]
            return json.dumps({"source": source, "sections": sections}, separators=(",", ":")) + "\n"
        if not found:
            return f"{source}: no paragraphs\n"
        return "".join(
            f"{source} [{s.begin}:{s.end}] {s.language or 'none'} (confidence {s.confidence}, "
            f"{'reliable' if s.reliable else 'unreliable'})\n" for s in found)


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "identify", help="identify the language of texts, files or folders",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_input_arguments(parser)
    group = parser.add_argument_group("output")
    group.add_argument("-s", "--sections", action="store_true",
                       help="the language of each paragraph (short ones join the next) with its "
                            "offsets, instead of one for the whole text")
    group.add_argument("-f", "--format", choices=["text", "json"], default="text",
                       help="text: a line per text or section (default); json: a line of JSON "
                            "per text")
    add_engine_arguments(parser, domains=False)
    add_run_arguments(parser)
    parser.set_defaults(run=identify)


def identify(args: argparse.Namespace) -> int:
    return run_on_inputs(
        args, lambda pipeline: Identification(pipeline, args.sections, args.format == "json"))
