"""The engine's log messages in the standard `logging` module, on request.

The engine's levels are logging's: 10 debug, 20 info, 30 warning, 40 error. A message
becomes a record of the logger "kelvra" (or the one given) on the thread that logged it.
"""

from __future__ import annotations

import logging
import threading

import _kelvra_sdk

__all__ = ["disable_logging", "enable_logging"]

# The engine keeps every registration, and each forwards to the module's one callable: so
# the forwarder is registered once per process and only its target changes afterwards.
_lock = threading.Lock()
_registered = False
_target: logging.Logger | None = None


def _forward(level: int, message: str) -> None:
    target = _target
    if target is not None and target.isEnabledFor(level):
        target.log(level, message)


def enable_logging(logger: logging.Logger | str = "kelvra") -> logging.Logger:
    """Sends the engine's log messages to `logger` (a logger or its name) and returns it.

    Which messages appear is the logger's business (its level and handlers). Call it again
    to send them to another logger."""
    global _registered, _target
    target = logger if isinstance(logger, logging.Logger) else logging.getLogger(logger)
    with _lock:
        _target = target
        if not _registered:
            _kelvra_sdk.add_logger(logging.DEBUG, "logging", _forward)
            _registered = True
    return target


def disable_logging() -> None:
    """Stops sending the engine's log messages to `logging`."""
    global _target
    with _lock:
        _target = None
