"""Options that several commands share, and turning them into a pipeline."""

from __future__ import annotations

import argparse
import logging

from ..logging_bridge import enable_logging
from ..pipeline import Pipeline, load
from .errors import UsageError

__all__ = ["add_engine_arguments", "add_input_arguments", "add_run_arguments", "load_pipeline"]


def add_input_arguments(parser: argparse.ArgumentParser, *, documents: bool = False) -> None:
    group = parser.add_argument_group(
        "input", "The texts of --text, then those of the paths in order; with neither, "
                 "standard input.")
    saved = " or a file of documents (its first bytes tell which)" if documents else ""
    group.add_argument(
        "paths", nargs="*", metavar="PATH",
        help=f"a UTF-8 text file{saved}, a folder (searched recursively for files matching "
             f"--include; files and folders whose names start with a dot are skipped), or - for "
             f"standard input")
    group.add_argument(
        "-t", "--text", action="append", default=[], metavar="TEXT",
        help="a text to take as it is (repeatable); named <text 1>, <text 2>, ... in the output")
    group.add_argument(
        "--include", action="append", metavar="GLOB",
        help="which files of a folder to take, by file name (repeatable; default: *.txt); "
             "files named on the command line are always taken")


def add_engine_arguments(parser: argparse.ArgumentParser, *, domains: bool) -> None:
    group = parser.add_argument_group("engine")
    if domains:
        group.add_argument(
            "-p", "--pipeline", default="", metavar="PIPELINE",
            help="a language and domains, separated by commas, e.g. english,english_entities "
                 "(default: the language of each text, identified; no domains)")
        group.add_argument(
            "-d", "--domain-path", action="append", default=[], metavar="DIR",
            help="a folder of domain files (NAME.kdom), searched before KELVRA_DOMAIN_PATH and "
                 "the bundled domains (repeatable)")
    group.add_argument(
        "-e", "--engine-option", action="append", default=[], type=engine_option,
        metavar="KEY=VALUE",
        help="an option of the engine, e.g. form_cache_megabytes=64 (repeatable)")
    group.add_argument(
        "-v", "--verbose", action="count", default=0,
        help="show the engine's log on standard error (-v: info, -vv: debug)")


def add_run_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("running")
    at_once = group.add_mutually_exclusive_group()
    at_once.add_argument(
        "-w", "--workers", type=positive_number, default=1, metavar="N",
        help="analyse in N worker processes, each with its own engine; files are read by the "
             "workers and the output keeps the order of the input (default: 1, in this process)")
    at_once.add_argument(
        "--threads", type=positive_number, default=1, metavar="N",
        help="analyse N texts at once on threads of this process, with one engine; it "
             "gains where the engine's work outweighs building each document in Python, "
             "which holds the GIL (default: 1)")
    group.add_argument(
        "--progress", action=argparse.BooleanOptionalAction, default=None,
        help="show a progress bar on standard error (default: when standard error is a "
             "terminal, standard output is not, and there is more than one input)")


def engine_option(text: str) -> tuple[str, str]:
    key, equals, value = text.partition("=")
    if not equals or not key.strip():
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, not {text!r}")
    return key.strip(), value


def positive_number(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return number


def log_level(verbose: int) -> int | None:
    """The level of the engine's log to show, or None to show none."""
    return None if verbose <= 0 else logging.INFO if verbose == 1 else logging.DEBUG


def show_engine_log(level: int | None) -> None:
    if level is None:
        return
    logging.basicConfig(format="kelvra: %(levelname)s: %(message)s", level=level)
    enable_logging()


def load_pipeline(args: argparse.Namespace) -> Pipeline:
    """The pipeline the options ask for; a pipeline or options the engine refuses are a
    usage error with the engine's own message."""
    options = dict(args.engine_option)
    folders: list[str] = getattr(args, "domain_path", [])
    if folders and "domain_path" in options:
        raise UsageError("give domain folders with --domain-path or with --engine-option "
                         "domain_path=..., not both")
    for folder in folders:
        if ":" in folder:
            raise UsageError(f"a domain folder cannot have ':' in its path (the engine "
                             f"separates folders with it): {folder!r}")
    show_engine_log(log_level(args.verbose))
    try:
        return load(getattr(args, "pipeline", ""), domain_path=folders or None,
                    engine_options=options)
    except (ValueError, RuntimeError, OSError) as error:
        raise UsageError(str(error)) from None
