"""Measures identify_sections() on documents that mix the six languages paragraph by paragraph.

Each document is a run of blocks; a block is one to three paragraphs of prose from one
manual page (English from /usr/share/man/man1..man8, the others from the localised pages),
wrapped into lines of 72 characters, often under a heading of that page (a short paragraph
on its own, which the detector cannot judge alone). Blank lines separate paragraphs. The
C++ benchmark scores the share of characters whose section has the right language, for
several settings of the shortest section, and prints how fast identification runs.

Run: python3 bench/language_sections_accuracy.py build/local/bench/language_sections_accuracy
"""

import argparse
import gzip
import json
import random
import re
import subprocess
import sys
import textwrap
from pathlib import Path

from language_identification_accuracy import ENGLISH_SHARE_LIMIT, SOURCES, english_share
from man_pages import page_paragraphs, pick_pages, unescape

SEED = 20240611
DOCUMENTS = 400
PAGES_PER_LANGUAGE = 300
MAX_PER_FAMILY = 20
HEADING = re.compile(r'^\.S[HS]\s+"?(.+?)"?\s*$')


def headings(path: Path) -> list[str]:
    """The section headings of a page, without the name and synopsis ones."""
    try:
        roff = gzip.decompress(path.read_bytes()).decode("utf-8")
    except (OSError, UnicodeError, EOFError):
        return []
    found = []
    for line in roff.splitlines():
        match = HEADING.match(line)
        if match:
            text = " ".join(unescape(match[1]).replace('"', "").split())
            if len(text) >= 3 and text.upper() not in {"NAME", "SYNOPSIS", "BEZEICHNUNG",
                                                      "ÜBERSICHT", "NOM", "NOMBRE", "NOME",
                                                      "NAAM", "SYNOPSIS", "SINOPSIS"}:
                found.append(text)
    return found


def pages(language: str, folders: list[Path]) -> list[tuple[list[str], list[str]]]:
    """(paragraphs, headings) of up to PAGES_PER_LANGUAGE pages with prose in the language."""
    kept = []
    for page in pick_pages(folders, SEED, MAX_PER_FAMILY):
        prose = page_paragraphs(page) or []
        if language != "english":
            prose = [p for p in prose if english_share(p) < ENGLISH_SHARE_LIMIT]
        if prose:
            kept.append((prose, headings(page)))
        if len(kept) == PAGES_PER_LANGUAGE:
            break
    return kept


def documents(by_language: dict, rng: random.Random):
    """Documents as {"text": ..., "paragraphs": [[begin, end, language], ...]}, offsets in
    characters; headings are paragraphs of their block's language."""
    languages = sorted(by_language)
    for _ in range(DOCUMENTS):
        parts: list[str] = []
        spans = []
        offset = 0
        for _ in range(rng.randint(3, 8)):
            language = rng.choice(languages)
            prose, heads = rng.choice(by_language[language])
            start = rng.randrange(len(prose))
            block = prose[start:start + rng.randint(1, 3)]
            if heads and rng.random() < 0.6:
                block = [rng.choice(heads)] + block
            for paragraph in block:
                if parts:
                    parts.append("\n\n")
                    offset += 2
                wrapped = "\n".join(textwrap.wrap(paragraph, 72)) or paragraph
                parts.append(wrapped)
                spans.append([offset, offset + len(wrapped), language])
                offset += len(wrapped)
        yield {"text": "".join(parts), "paragraphs": spans}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("executable", help="the built language_sections_accuracy")
    parser.add_argument("--save", type=Path, help="also write the documents to this file")
    args = parser.parse_args()

    by_language = {}
    for language, folders in SOURCES.items():
        by_language[language] = pages(language, folders)
        print(f"  {language:<8} {len(by_language[language]):4} pages with prose")
    rng = random.Random(SEED)
    lines = [json.dumps(document, ensure_ascii=False) + "\n" for document in documents(by_language, rng)]
    data = "".join(lines)
    if args.save:
        args.save.write_text(data, encoding="utf-8")
    print(f"{len(lines)} documents of 3 to 8 blocks; a block is 1 to 3 paragraphs of one page,")
    print("under one of its headings in 6 of 10 blocks; lines wrapped at 72 characters.\n")
    sys.stdout.flush()
    return subprocess.run([args.executable], input=data.encode("utf-8")).returncode


if __name__ == "__main__":
    sys.exit(main())
