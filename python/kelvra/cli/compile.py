"""`kelvra compile`: rule files into a domain file."""

from __future__ import annotations

import argparse
import os
import sys

from ..errors import RuleError
from ..rules import compile_rules
from .errors import CommandError, UsageError
from .output import count

__all__ = ["register"]

DESCRIPTION = """\
Compiles rule files (UTF-8, read in the order given) into a domain file OUT.kdom. A
pipeline names the domain OUT when the file's folder is on the domain path
(--domain-path, KELVRA_DOMAIN_PATH)."""

EPILOG = """\
examples:
  kelvra compile people.rules places.rules -o domains/people.kdom
  kelvra analyse -p english,people -d domains/ letter.txt

A rule that does not compile is reported as FILE:LINE:COLUMN: MESSAGE on standard error.

exit status: 0 compiled; 1 a rule did not compile, or a file could not be read or
written; 2 bad usage."""


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "compile", help="compile rule files into a domain",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("rules", nargs="+", metavar="RULES", help="a rule file")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.kdom",
                        help="the domain file to write (written whole or not at all)")
    parser.add_argument("-n", "--name", help="the domain's name (default: OUT without .kdom)")
    parser.set_defaults(run=compile_domain)


def compile_domain(args: argparse.Namespace) -> int:
    if not args.output.endswith(".kdom"):
        raise UsageError(f"the domain file must end in .kdom: {args.output!r}")
    for path in args.rules:
        if ":" in path:
            raise UsageError(f"a rule file cannot have ':' in its path (the engine separates "
                             f"files with it): {path!r}")
    try:
        compiled = compile_rules(args.rules, args.output, name=args.name)
    except RuleError as error:
        # As compilers say it, so that editors can jump to it.
        print(error, file=sys.stderr)
        return 1
    except (OSError, ValueError) as error:
        raise CommandError(str(error)) from None
    files = len(args.rules)
    print(f"compiled {compiled['name']} from {files} rule file{'s' if files != 1 else ''} into "
          f"{os.fspath(args.output)}: {count(compiled['rules'], 'rule')}, "
          f"{count(compiled['lexicons'], 'lexicon')} ({count(compiled['lexicon_entries'], 'entry')}), "
          f"{count(compiled['concepts'], 'concept')}")
    return 0

