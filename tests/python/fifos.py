"""FIFOs that a test feeds to a program under test."""

import os
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path


@contextmanager
def writing(fifo: Path, text: str) -> Iterator[None]:
    """`text` written to `fifo` as soon as a reader opens it; if none did, the writer is let go."""
    writer = threading.Thread(target=fifo.write_text, args=(text,), daemon=True)
    writer.start()
    try:
        yield
    finally:
        if writer.is_alive():
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join(60)
