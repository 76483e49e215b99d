"""Prose from the system's manual pages (gzip-compressed roff), for benchmarks.

`page_paragraphs` reads one page and gives its running text: without markup, headings,
option tags, examples, name and synopsis sections, or paragraphs that are mostly names
and paths.
"""

import gzip
import random
import re
import unicodedata
from pathlib import Path

MAN = Path("/usr/share/man")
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


def is_prose(text: str) -> bool:
    """Mostly words in lower or title case: not a list of paths, constants or addresses."""
    tokens = [token.strip(PUNCTUATION) for token in text.split()]
    words = sum(bool(WORD.fullmatch(token)) and not (len(token) > 1 and token.isupper())
                for token in tokens)
    return len(text) >= 20 and words >= 0.75 * len(tokens)


MOJIBAKE = re.compile("[\u00c2\u00c3][\u0080-\u00bf]")


def undo_double_encoding(line: str) -> str:
    """Some pages have lines that were encoded to UTF-8 twice."""
    if not MOJIBAKE.search(line):
        return line
    try:
        return line.encode("latin-1").decode("utf-8")
    except UnicodeError:
        return line


def page_paragraphs(path: Path) -> list[str] | None:
    """The prose paragraphs of a page, whitespace normalised; None when it cannot be read."""
    try:
        roff = gzip.decompress(path.read_bytes()).decode("utf-8")
    except (OSError, UnicodeError, EOFError):
        return None
    if MOJIBAKE.search(roff):
        roff = "\n".join(map(undo_double_encoding, roff.splitlines()))
    texts = (" ".join(unescape(paragraph).split()) for paragraph in paragraphs(roff))
    return [text for text in texts if is_prose(text)]


def pick_pages(folders: list[Path], seed: int, max_per_family: int) -> list[Path]:
    """The pages of the folders in a shuffled but repeatable order, at most `max_per_family`
    of one command family (one family fills most of English's man1)."""
    pages = sorted(p for folder in folders for p in folder.rglob("*.gz") if p.is_file())
    random.Random(seed).shuffle(pages)
    per_family: dict[str, int] = {}
    kept = []
    for page in pages:
        family = re.split(r"[-_.]", page.name, maxsplit=1)[0]
        per_family[family] = per_family.get(family, 0) + 1
        if per_family[family] <= max_per_family:
            kept.append(page)
    return kept


def english_prose(seed: int):
    """The running text of English pages (man1 to man8), one list of paragraphs per page, in
    the order that `seed` picks; pages without prose are skipped."""
    for page in pick_pages([MAN / f"man{s}" for s in range(1, 9)], seed, max_per_family=20):
        prose = page_paragraphs(page)
        if prose:
            yield prose
