"""Measures identify_language() on prose taken from the system's manual pages.

Extracts samples of about 200 and about 50 characters from the English pages in
/usr/share/man/man1..man8 and the localised ones in /usr/share/man/{de,fr,es,it,nl},
then feeds them to the C++ benchmark, which prints the figures: accuracy per language and
size, for the engine and for its detector and n-gram model alone, samples per second on one
thread, documents of about 2 KB per second, and whether the aims are met.

Run: python3 bench/language_identification_accuracy.py build/dev/bench/language_identification_accuracy
"""

import argparse
import subprocess
import sys
from pathlib import Path

from man_pages import MAN, PUNCTUATION, page_paragraphs, pick_pages
SOURCES = {  # engine language -> folders of its pages
    "english": [MAN / f"man{section}" for section in range(1, 9)],
    "german": [MAN / "de"],
    "french": [MAN / "fr"],
    "spanish": [MAN / "es"],
    "italian": [MAN / "it"],
    "dutch": [MAN / "nl"],
}
SIZES = (200, 50)
MAX_SAMPLES = 300
MAX_FILES = 1500  # English has some 20,000 pages; a shuffled share is plenty
MAX_PER_FAMILY = 20  # pages per command family, or one family fills most of English's man1
SEED = 20240601

# Words that are common in English prose and are not words of the other five languages
# ("is", "in", "an", "of", "on", "was", "die" and the like are left out for that reason).
ENGLISH_WORDS = frozenset(
    "the and to that for with this be are by if not or from when which can can't will you "
    "your it its has have should would does doesn't don't must only been than these those "
    "there such any each other may into used".split()
)
ENGLISH_SHARE_LIMIT = 0.1  # translated prose scores near 0, English prose mostly 0.25 and up

def english_share(text: str) -> float:
    words = [word.strip(PUNCTUATION) for word in text.lower().split()]
    return sum(word in ENGLISH_WORDS for word in words) / len(words) if words else 0.0


def chunks(text: str, size: int) -> list[str]:
    """Consecutive pieces of at least `size` characters, cut after a whole word."""
    pieces, start = [], 0
    while len(text) - start >= size:
        end = text.find(" ", start + size)
        end = len(text) if end < 0 else end
        pieces.append(text[start:end])
        start = end + 1
    return pieces


def page_text(path: Path, drop_english: bool, counts: dict) -> str:
    prose = page_paragraphs(path)
    if prose is None:
        counts["unreadable pages"] += 1
        return ""
    kept = []
    for text in prose:
        counts["paragraphs"] += 1
        if drop_english and english_share(text) >= ENGLISH_SHARE_LIMIT:
            counts["English paragraphs dropped"] += 1
            continue
        kept.append(text)
    return " ".join(kept)


def samples(language: str, folders: list[Path], drop_english: bool):
    """Up to MAX_SAMPLES of each size, one piece per page in turn so that many pages share."""
    kept = pick_pages(folders, SEED, MAX_PER_FAMILY)
    counts = {"pages": 0, "unreadable pages": 0, "paragraphs": 0, "English paragraphs dropped": 0}
    texts = []
    for page in kept[:MAX_FILES]:
        text = page_text(page, drop_english and language != "english", counts)
        counts["pages"] += 1
        if text:
            texts.append(text)
    result = []
    for size in SIZES:
        per_page = [chunks(text, size) for text in texts]
        seen: set[str] = set()
        taken = []
        for turn in range(max(map(len, per_page), default=0)):
            for pieces in per_page:
                if turn < len(pieces) and pieces[turn] not in seen and len(taken) < MAX_SAMPLES:
                    seen.add(pieces[turn])
                    taken.append(pieces[turn])
        result += [(language, size, text) for text in taken]
    return result, counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("executable", help="the built language_identification_accuracy")
    parser.add_argument("--save", type=Path, help="also write the samples to this file")
    parser.add_argument("--keep-english", action="store_true",
                        help="keep the untranslated English of localised pages, to see its effect")
    parser.add_argument("--misses", action="store_true",
                        help="list the samples that were not identified, on standard error")
    args = parser.parse_args()

    print("Samples: prose from gzip roff manual pages, without markup, headings, option tags,")
    print("examples, name and synopsis sections, or paragraphs that are mostly names and paths;")
    print(f"pieces of about {' and '.join(map(str, SIZES))} characters, cut after a whole word, at most "
          f"{MAX_SAMPLES} per language")
    print(f"and size, one piece per page in turn, at most {MAX_PER_FAMILY} pages per command family.")
    if args.keep_english:
        print("Localised pages carry untranslated English, kept here: it counts against them.\n")
    else:
        print("Localised pages carry untranslated English: a paragraph whose share of English")
        print(f"function words is {ENGLISH_SHARE_LIMIT:.0%} or more is dropped before cutting.\n")
    lines = []
    missing = [language for language, folders in SOURCES.items()
               if not any(folder.is_dir() and any(folder.rglob("*.gz")) for folder in folders)]
    if missing:
        # Debian's base packages (dpkg, apt, man-db, passwd, ...) ship these translations,
        # unless dpkg is told to leave /usr/share/man out, as in minimal container images;
        # manpages-de, -fr, -es, -it and -nl would add many more pages (and other samples).
        print(f"No manual pages for {', '.join(missing)} under {MAN}: install them (man-db and "
              "the packages whose pages they are) and check /etc/dpkg/dpkg.cfg.d for a "
              "path-exclude of /usr/share/man.", file=sys.stderr)
        return 2
    for language, folders in SOURCES.items():
        found, counts = samples(language, folders, not args.keep_english)
        lines += [f"{lang}\t{size}\t{text}\n" for lang, size, text in found]
        dropped = counts["English paragraphs dropped"]
        print(f"  {language:<8} {counts['pages']:5} pages read, {counts['paragraphs']:6} prose "
              f"paragraphs, {dropped:5} dropped as English"
              + (f", {counts['unreadable pages']} unreadable" if counts["unreadable pages"] else ""))
    print()
    sys.stdout.flush()
    data = "".join(lines)
    if args.save:
        args.save.write_text(data, encoding="utf-8")
    command = [args.executable] + (["--misses"] if args.misses else [])
    return subprocess.run(command, input=data.encode("utf-8")).returncode


if __name__ == "__main__":
    sys.exit(main())
