"""The `kelvra` command (also `python -m kelvra`): analyse texts, identify their languages
and compile rule files into domains.

    kelvra analyse -p english,english_entities --format table letter.txt
    kelvra analyse --workers 4 corpus/ > corpus.jsonl
    kelvra analyse --format documents corpus/ > corpus.kvd
    kelvra identify --sections mixed.txt
    kelvra compile people.rules -o domains/people.kdom

Exit status: 0 success; 1 an input failed or a rule did not compile; 2 bad usage; 130
interrupted (Ctrl-C); 141 standard output closed early (as by `| head`).
"""

from __future__ import annotations

import argparse
import functools
import io
import os
import sys
import warnings
from collections.abc import Callable, Sequence
from typing import Any

from .analyse import register as register_analyse
from .compile import register as register_compile
from .errors import CommandError, UsageError
from .identify import register as register_identify

__all__ = ["main"]

INTERRUPTED = 130
PIPE_CLOSED = 141  # 128 + SIGPIPE, as a program that the signal ended


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line `argv` (by default the process's) and returns its exit status."""
    try:
        args = build_parser().parse_args(argv)
        _write_utf8()
        with warnings.catch_warnings():
            warnings.showwarning = functools.partial(_show_warning, warnings.showwarning)
            return _run(args)
    except KeyboardInterrupt:
        return INTERRUPTED
    except BrokenPipeError:
        # The reader is gone: say nothing, and let nothing try to write to it again.
        _discard_output()
        return PIPE_CLOSED


def _run(args: argparse.Namespace) -> int:
    try:
        return int(args.run(args))
    except UsageError as error:
        print(f"kelvra {args.command}: error: {error}", file=sys.stderr)
        return error.status
    except CommandError as error:
        print(f"kelvra: {error}", file=sys.stderr)
        return error.status


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="kelvra", description="Natural-language analysis with the kelvra engine.",
        epilog="Run 'kelvra COMMAND --help' for a command's options.")
    parser.add_argument("-V", "--version", action=_Version, help="show the versions and exit")
    commands = parser.add_subparsers(title="commands", dest="command", metavar="COMMAND",
                                     required=True)
    register_analyse(commands)
    register_identify(commands)
    register_compile(commands)
    return parser


class _Version(argparse.Action):
    """--version, which asks the engine for its version only when given."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str | None = None) -> None:
        super().__init__(option_strings, dest, nargs=0, default=default, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        from importlib.metadata import PackageNotFoundError, version

        import _kelvra_sdk

        from .. import library_folder

        try:
            package = version("kelvra")
        except PackageNotFoundError:
            package = "(not installed as a package)"
        engine = _kelvra_sdk.engine({}).property("version")
        print(f"kelvra {package} (engine {engine}) from {library_folder}")
        parser.exit()


def _show_warning(show_other: Callable[..., None], message: Warning | str, category: type[Warning],
                  filename: str, lineno: int, file: Any = None, line: str | None = None) -> None:
    # A rule's warning already says file:line:column, as compilers do: no Python source line.
    from ..errors import RuleWarning

    if issubclass(category, RuleWarning):
        print(f"warning: {message}", file=sys.stderr)
    else:
        show_other(message, category, filename, lineno, file, line)


def _write_utf8() -> None:
    # JSON lines are UTF-8 whatever the locale; file names that are not UTF-8 are written
    # back as the bytes they were.
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")


def _discard_output() -> None:
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass
