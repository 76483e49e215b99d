"""`python -m kelvra`: the command line (see `kelvra.cli`)."""

import sys

from kelvra.cli import main

# Worker processes import this module again under another name: only the command runs it.
if __name__ == "__main__":
    sys.exit(main())
