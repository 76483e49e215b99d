"""Measures identify_language() on prose taken from the system's manual pages.

Extracts samples of about 200 and about 50 characters from the English pages in
/usr/share/man/man1..man8 and the localised ones in /usr/share/man/{de,fr,es,it,nl},
then feeds them to the C++ benchmark, which prints the figures.

Run: python3 bench/language_identification_accuracy.py build/dev/bench/language_identification_accuracy
"""

import argparse
import gzip
import random
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

MAN = Path("/usr/share/man")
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
WORD = re.compile(r"[^\W\d_]+(?:['’-][^\W\d_]+)*")
PUNCTUATION = ".,;:!?()[]{}<>\"'“”‘’«»„"

ACCENTS = {":": "\u0308", "'": "\u0301", "`": "\u0300", "^": "\u0302", "~": "\u0303",
           ",": "\u0327", "o": "\u030a", "v": "\u030c"}
GLYPHS = {"ss": "ß", "Fo": "«", "Fc": "»", "Bq": "„", "bq": "‚", "lq": "“", "rq": "”",
          "oq": "‘", "cq": "’", "aq": "'", "dq": '"', "em": "—", "en": "–", "hy": "-",
          "mi": "-", "co": "©", "rg": "®", "tm": "™", "de": "°", "mu": "×", "AE": "Æ",
          "ae": "æ", "OE": "Œ", "oe": "œ", "/o": "ø", "/O": "Ø", "ha": "^", "ti": "~",
          "rs": "\\", "sl": "/", "lB": "[", "rB": "]", "lC": "{", "rC": "}", "la": "⟨",
          "ra": "⟩", "Eu": "€", "eu": "€", "ga": "`", "dg": "†", "sc": "§", "ps": "¶"}
STRINGS = {"lq": "“", "rq": "”", "R": "®", "Tm": "™", "Aq": "'", "dq": '"'}


def glyph(name: str) -> str:
    """A roff special character by name: \\(xx or \\[name]."""
    if name in GLYPHS:
        return GLYPHS[name]
    if len(name) == 2 and name[0] in ACCENTS and name[1].isalpha():
        return unicodedata.normalize("NFC", name[1] + ACCENTS[name[0]])
    if re.fullmatch(r"u[0-9A-Fa-f]{4,6}", name):
        return chr(int(name[1:], 16))
    return ""  # bullets, boxes, Greek letters in formulas: not prose


ESCAPE = re.compile(
    r"""\\(?:
        (?P<comment>["\#].*)
      | \((?P<glyph2>..)
      | \[(?P<glyph>[^\]]*)\]
      | \*(?:\((?P<str2>..)|\[(?P<strn>[^\]]*)\]|(?P<str1>.))
      | [fFgkmMnVY$](?:\(..|\[[^\]]*\]|.)
      | s[-+]?(?:\(..|\[[^\]]*\]|\d+)
      | [hvwlLNoXZbDCSRxA]'[^']*'
      | (?P<literal>[-e.'`\\])
      | (?P<space>[ ~0])
      | .?
    )""",
    re.VERBOSE,
)


def unescape(line: str) -> str:
    def replace(match: re.Match) -> str:
        if match["glyph2"] is not None:
            return glyph(match["glyph2"])
        if match["glyph"] is not None:
            return glyph(match["glyph"])
        for name in ("str2", "strn", "str1"):
            if match[name] is not None:
                return STRINGS.get(match[name], "")
        if match["literal"] is not None:
            return {"e": "\\", "\\": "\\"}.get(match["literal"], match["literal"])
        if match["space"] is not None:
            return " "
        return ""  # comments, fonts, sizes, registers, motions, \& \| \^ \c \%

    return ESCAPE.sub(replace, line)


# Headings of the name and synopsis sections, which list names and syntax rather than prose.
SKIPPED_SECTIONS = {"NAME", "BEZEICHNUNG", "NOM", "NOMBRE", "NOME", "NAAM", "SYNOPSIS", "ÜBERSICHT",
                    "SINOPSIS", "SINTAXIS", "SINOSSI", "SINTASSI", "OVERZICHT", "SAMENVATTING",
                    "SYNTAX", "SYNTAXE", "LIBRARY"}
FONT_MACROS = {".B", ".I", ".BR", ".RB", ".IR", ".RI", ".BI", ".IB", ".SM", ".SB"}
NO_FILL = {".nf": ".fi", ".EX": ".EE", ".Vb": ".Ve", ".TS": ".TE", ".EQ": ".EN", ".de": ".."}


def paragraphs(roff: str):
    """The prose paragraphs of a page: running text, less headings, tags and examples."""
    current: list[str] = []
    skip_until = None
    skip_next = False
    skip_section = False
    for raw in roff.splitlines():
        if skip_until is not None:
            if raw.split()[:1] == [skip_until]:
                skip_until = None
            continue
        if raw.startswith((".", "'")):
            words = raw.split(maxsplit=1)
            macro = words[0] if words else "."
            if macro in FONT_MACROS and len(words) > 1:
                # Inline emphasis is part of the sentence around it.
                if not skip_section:
                    current.append(words[1].replace('"', ""))
                continue
            if macro == ".SH":
                heading = unescape(words[1]).strip('" ').upper() if len(words) > 1 else ""
                skip_section = heading in SKIPPED_SECTIONS
            if macro in NO_FILL:
                skip_until = NO_FILL[macro]
            # The line after .TP is an option tag; after a bare .SH, the heading.
            skip_next = macro == ".TP" or (macro == ".SH" and len(words) == 1)
            if current:
                yield " ".join(current)
                current = []
            continue
        if skip_next or skip_section:
            skip_next = False
            continue
        if not raw.strip():
            if current:
                yield " ".join(current)
                current = []
            continue
        current.append(raw)
    if current:
        yield " ".join(current)


def english_share(text: str) -> float:
    words = [word.strip(PUNCTUATION) for word in text.lower().split()]
    return sum(word in ENGLISH_WORDS for word in words) / len(words) if words else 0.0


def is_prose(text: str) -> bool:
    """Mostly words in lower or title case: not a list of paths, constants or addresses."""
    tokens = [token.strip(PUNCTUATION) for token in text.split()]
    words = sum(bool(WORD.fullmatch(token)) and not (len(token) > 1 and token.isupper())
                for token in tokens)
    return len(text) >= 20 and words >= 0.75 * len(tokens)


def chunks(text: str, size: int) -> list[str]:
    """Consecutive pieces of at least `size` characters, cut after a whole word."""
    pieces, start = [], 0
    while len(text) - start >= size:
        end = text.find(" ", start + size)
        end = len(text) if end < 0 else end
        pieces.append(text[start:end])
        start = end + 1
    return pieces


MOJIBAKE = re.compile("[\u00c2\u00c3][\u0080-\u00bf]")


def undo_double_encoding(line: str) -> str:
    """Some pages have lines that were encoded to UTF-8 twice."""
    if not MOJIBAKE.search(line):
        return line
    try:
        return line.encode("latin-1").decode("utf-8")
    except UnicodeError:
        return line


def page_text(path: Path, drop_english: bool, counts: dict) -> str:
    try:
        roff = gzip.decompress(path.read_bytes()).decode("utf-8")
    except (OSError, UnicodeError, EOFError):
        counts["unreadable pages"] += 1
        return ""
    if MOJIBAKE.search(roff):
        roff = "\n".join(map(undo_double_encoding, roff.splitlines()))
    kept = []
    for paragraph in paragraphs(roff):
        text = " ".join(unescape(paragraph).split())
        if not is_prose(text):
            continue
        counts["paragraphs"] += 1
        if drop_english and english_share(text) >= ENGLISH_SHARE_LIMIT:
            counts["English paragraphs dropped"] += 1
            continue
        kept.append(text)
    return " ".join(kept)


def samples(language: str, folders: list[Path], drop_english: bool):
    """Up to MAX_SAMPLES of each size, one piece per page in turn so that many pages share."""
    pages = sorted(p for folder in folders for p in folder.rglob("*.gz") if p.is_file())
    random.Random(SEED).shuffle(pages)
    per_family: dict[str, int] = {}
    kept = []
    for page in pages:
        family = re.split(r"[-_.]", page.name, maxsplit=1)[0]
        per_family[family] = per_family.get(family, 0) + 1
        if per_family[family] <= MAX_PER_FAMILY:
            kept.append(page)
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
