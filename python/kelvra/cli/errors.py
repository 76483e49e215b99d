"""Failures that end a command with a one-line message instead of a traceback."""

from __future__ import annotations

__all__ = ["CommandError", "UsageError"]


class CommandError(Exception):
    """A failure of the command: its message goes to standard error, and it exits `status`."""

    status = 1


class UsageError(CommandError):
    """Options or arguments the command cannot work with (exit status 2, as argparse's own)."""

    status = 2
