"""Feeds English prose from the manual pages to the C++ benchmark bench_domains.

Documents (one per page) go to its standard input separated by form feeds; it prints
words per second of analysis alone and with domains. Extra arguments go to it as they are
(--show N lists what the bundled domain finds instead).

Run: python3 bench/bench_domains.py build/local/bench/bench_domains [--megabytes 4] [--show 10]
"""

import argparse
import subprocess
import sys

from man_pages import english_prose

SEED = 7


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--megabytes", type=float, default=4.0)
    args, rest = parser.parse_known_args()
    wanted = int(args.megabytes * 1024 * 1024)
    documents, size = [], 0
    for prose in english_prose(SEED):
        document = "\n\n".join(prose).replace("\f", " ")
        documents.append(document)
        size += len(document.encode())
        if size >= wanted:
            break
    text = "\f".join(documents).encode()
    sys.exit(subprocess.run([args.binary, *rest], input=text).returncode)


if __name__ == "__main__":
    main()
