"""Trains the engine's character n-gram language identifier on the treebanks.

Writes engine/data/models/language_identification.bin, which the engine loads for short text
and for text its statistical detector is unsure of (engine/text/language_model.cpp reads it;
the "Language identification" section of docs/engine.md describes both).

The model is naive Bayes over the character 1- to 5-grams of the words of a text, each word
lower-cased and marked at both ends by a space (" der ", so " d", "r " and " der " are
grams of it). Only prose counts: a whitespace-separated token holding a decimal digit or one
of PATH_MARKS (paths, options, e-mail addresses, "adduser(8)") is left out, and letters
alone make words ("l'été" gives "l" and "été").

Each language's gram probabilities are additive (ALPHA) estimates per gram order. The file
keeps, for every gram seen at least MIN_COUNT times in all the training text together, each
language's cost: how many nats less likely the gram is in that language than in the
language it suits best, times COST_SCALE, rounded and capped at 255. Grams whose costs are
all zero are left out: they never change a decision. Identifying a text then means adding
the costs of its grams per language and taking the cheapest (the engine counts the grams of
a capitalised word half: LanguageModel::capitalised_weight).

The table is hashed: FNV-1a (64 bits) over the gram's code points, one step per code point
(h = (h xor code point) * prime), the low bits choose the slot, linear probing, and the top
16 bits (never 0; 0 marks an empty slot) confirm the gram.

File layout, all numbers little-endian:

    offset  size
    0       8     magic b"KVLANGID"
    8       4     format version, 1
    12      4     number of languages N (1 to 16)
    16      4     highest gram order (1 to 8)
    20      4     slot bits B: the table has 2**B slots (4 to 24)
    24      4     cost units per nat (1 to 255)
    28      4     used slots (fewer than 2**B)
    32      8     FNV-1a 64 of every byte after the header
    40      16*N  language names, UTF-8, NUL-padded
    ...     2**B * (2+N)  slots: a 16-bit check (0: empty), then N one-byte costs

The same treebanks give the same bytes: grams are inserted in sorted order and nothing
depends on hash-set order or the clock.

Run: python3 tools/training/train_language_identifier.py [--output PATH]
(`make models` runs it; KELVRA_TREEBANKS names another treebank folder.)
"""

import argparse
import math
import struct
import sys
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import treebanks  # noqa: E402

LANGUAGES = ["english", "german", "french", "spanish", "italian", "dutch"]
MAGIC = b"KVLANGID"
VERSION = 1
HEADER = struct.Struct("<8sIIIIII Q")
NAME_BYTES = 16
MAX_ORDER = 5
ALPHA = 0.1
MIN_COUNT = 3
COST_SCALE = 16  # cost units per nat; 255 units cap a gram's cost at about 16 nats
MAX_LOAD = 0.7
PATH_MARKS = frozenset("/\\_@=<>{}|[]#$%~*+&")
OUTPUT = Path(__file__).resolve().parents[2] / "engine" / "data" / "models" / "language_identification.bin"

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK64 = (1 << 64) - 1


def fnv1a(data, h: int = FNV_OFFSET) -> int:
    """FNV-1a 64 over bytes, or over the code points of a text (one step each)."""
    for unit in data:
        h = ((h ^ (ord(unit) if isinstance(unit, str) else unit)) * FNV_PRIME) & MASK64
    return h


def is_prose(token: str) -> bool:
    return not any(ch.isdecimal() or ch in PATH_MARKS for ch in token)


def lower(ch: str) -> str:
    """Simple (one code point to one) lower-casing, as ICU's u_tolower."""
    lowered = ch.lower()
    return lowered if len(lowered) == 1 else ch


def words(text: str) -> list[str]:
    found = []
    for token in text.split():
        if not is_prose(token):
            continue
        current = []
        for ch in token:
            if ch.isalpha():
                current.append(lower(ch))
            elif current:
                found.append("".join(current))
                current = []
        if current:
            found.append("".join(current))
    return found


def grams(text: str):
    for word in words(text):
        marked = f" {word} "
        for begin in range(len(marked)):
            for end in range(begin + 1, min(begin + MAX_ORDER, len(marked)) + 1):
                if end - begin == 1 and marked[begin] == " ":
                    continue
                yield marked[begin:end]


def count_grams() -> dict[str, Counter]:
    counts = {}
    for language in LANGUAGES:
        training = treebanks.split(language)[0]
        counter: Counter = Counter()
        for sentence in training:
            counter.update(grams(sentence.text))
        counts[language] = counter
        print(f"  {language:<8} {len(training):6} sentences, {sum(len(s.text) for s in training):8} "
              f"characters, {len(counter):7} distinct grams")
    return counts


def costs(counts: dict[str, Counter]) -> dict[str, list[int]]:
    """Each kept gram's quantised cost per language, in LANGUAGES order."""
    total: Counter = Counter()
    for counter in counts.values():
        total.update(counter)
    kept = sorted(gram for gram, count in total.items() if count >= MIN_COUNT)
    vocabulary = Counter(len(gram) for gram in kept)  # per order
    per_order = {language: Counter() for language in LANGUAGES}
    for language, counter in counts.items():
        for gram, count in counter.items():
            per_order[language][len(gram)] += count
    table = {}
    for gram in kept:
        order = len(gram)
        logs = [math.log((counts[language][gram] + ALPHA) /
                         (per_order[language][order] + ALPHA * vocabulary[order]))
                for language in LANGUAGES]
        best = max(logs)
        quantised = [min(255, int(COST_SCALE * (best - value) + 0.5)) for value in logs]
        if any(quantised):
            table[gram] = quantised
    return table


def encode(table: dict[str, list[int]]) -> bytes:
    slot_bits = 4
    while len(table) > MAX_LOAD * (1 << slot_bits):
        slot_bits += 1
    slots = 1 << slot_bits
    entry = 2 + len(LANGUAGES)
    body = bytearray(slots * entry)
    for gram in sorted(table):
        h = fnv1a(gram)
        check = (h >> 48) or 1
        slot = h & (slots - 1)
        while body[slot * entry] or body[slot * entry + 1]:
            slot = (slot + 1) & (slots - 1)
        struct.pack_into("<H", body, slot * entry, check)
        body[slot * entry + 2:slot * entry + entry] = bytes(table[gram])
    names = b"".join(name.encode("utf-8").ljust(NAME_BYTES, b"\0") for name in LANGUAGES)
    payload = names + bytes(body)
    header = HEADER.pack(MAGIC, VERSION, len(LANGUAGES), MAX_ORDER, slot_bits, COST_SCALE,
                         len(table), fnv1a(payload))
    return header + payload


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=OUTPUT)
    args = parser.parse_args()
    print(f"Training on {treebanks.TREEBANKS}")
    table = costs(count_grams())
    data = encode(table)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_bytes(data)
    print(f"{len(table)} grams, {len(data)} bytes: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
