"""The file of a language's tagger and lemmatizer, and decoding as the engine does it.

Layout (little-endian), read by engine/analysis/tagger_model.cpp:

    "KLVMODEL"  u32 version (2)  u32 classes  u32 sections
    per section: 4-byte name, u32 payload bytes, payload
    TAGS  u32 n, n x text                       the classes' Universal part-of-speech names
    VOCB  u32 n, n x (text, 5 x classes x i16)  a form's folded weights per role: the word
                                                itself, before, two before, after, two after
    FEAT  u32 n, n x (text, classes x i16)      every other feature's weights
    SCRP  u32 n, n x (4 x text)                 lemma scripts: the texts cut from and added
                                                to the front, then to the back
    SUFR  u32 n, n x (u8 class, text, u32)      lemma rules: class and suffix -> script
    LEMX  u32 n, n x (text, u8 class, text)     lemmas the rules miss: form and class -> lemma
    LEMK  u32 n, n x text                       the training text's lemmas, in lower case: a
                                                rule that makes one wins over a longer one
    LEMC  u32 n, n x (text, u8 class,           lemmas by the class of the word after: form,
                      u8 class after, text)     its class and the next one's (classes: the
                                                sentence ends) -> lemma; written only when
                                                there are some

A text is u16 bytes and UTF-8. Weights are scaled to 16 bits together, so decisions made
with the sums of the stored integers are those the engine makes.
"""

import struct
from pathlib import Path

import lemma_rules
import tagger_features as tf

MAGIC = b"KLVMODEL"
VERSION = 2
ROLE_COUNT = len(tf.ROLES)
LIMIT = 32000
# How far behind the best a hypothesis of the engine's beam may stay: a quarter of the
# largest stored weight, which changes no held-out figure and leaves most tokens one or two.
BEAM_MARGIN = LIMIT // 4


def _identity(feature: str) -> bool:
    """A feature that names a whole form (other than a sentence boundary) or what the
    training text says of one: the model keeps it folded into the form's rows alone."""
    if feature.startswith(tf.CLASSES):
        return True
    for role in tf.ROLES:
        prefix = "w" if role == "cur" else role + "w"
        if feature.startswith(prefix):
            return feature != prefix + tf.BOUNDARY
    return False


def _text(value: str) -> bytes:
    data = value.encode("utf-8")
    return struct.pack("<H", len(data)) + data


class TaggerTables:
    def __init__(self, classes: list[str], vocabulary: dict[str, list[list[int]]],
                 features: dict[str, list[int]]) -> None:
        self.classes = classes
        self.vocabulary = vocabulary
        self.features = features

    @classmethod
    def fold(cls, weights: dict[str, list[float]], classes: dict[str, str]) -> "TaggerTables":
        """Sums each form's features per role; `classes`: the training text's forms -> their
        classes. A form whose own weights are all zero is left to the affix features, which
        give it the same sums."""
        zero = [0.0] * len(tf.UPOS)

        def total(features):
            row = list(zero)
            for feature in features:
                for tag, weight in enumerate(weights.get(feature, zero)):
                    row[tag] += weight
            return row

        vocabulary = {}
        for form in sorted(f for f in classes if len(f.encode()) < 256):
            roles = [tf.role_features(role, form, classes[form]) for role in tf.ROLES]
            if any(feature in weights for features in roles for feature in features if _identity(feature)):
                vocabulary[form] = [total(features) for features in roles]
        features = {name: row for name, row in weights.items() if not _identity(name)}
        largest = max([abs(w) for rows in vocabulary.values() for row in rows for w in row] +
                      [abs(w) for row in features.values() for w in row] + [1e-9])
        scale = LIMIT / largest

        def quantised(row):
            return [round(w * scale) for w in row]

        return cls(list(tf.UPOS),
                   {form: [quantised(row) for row in rows] for form, rows in vocabulary.items()},
                   {name: quantised(row) for name, row in sorted(features.items())
                    if any(quantised(row))})

    @classmethod
    def read(cls, path: Path) -> "TaggerTables":
        return read(path)[0]

    def _sum(self, rows):
        total = [0] * len(self.classes)
        for row in rows:
            if row is not None:
                for tag, weight in enumerate(row):
                    total[tag] += weight
        return total

    def role_vector(self, role: int, lower: str) -> list[int]:
        known = self.vocabulary.get(lower)
        if known is not None:
            return known[role]
        name = tf.ROLES[role]
        return self._sum(self.features.get(f) for f in tf.role_features(name, lower)[1:])

    def decode(self, lowers: list[str], shapes: list[int], readings: list[list[str]]) -> list[int]:
        """The classes of a sentence, decoded with the engine's beam."""
        get = self.features.get

        def local(i):
            # The token's features, with those of the forms around it folded per role.
            form_features = set(tf.word_features(lowers[i]))
            rows = [self.role_vector(0, lowers[i])]
            for role, j in ((1, i - 1), (2, i - 2), (3, i + 1), (4, i + 2)):
                if 0 <= j < len(lowers):
                    form_features.update(tf.context_features(tf.ROLES[role], lowers[j]))
                    rows.append(self.role_vector(role, lowers[j]))
            rows += [get(name) for name in tf.local_features(lowers, shapes, readings, i, frozenset({lowers[i]}))
                     if name not in form_features]
            return self._sum(rows)

        def history(i, tag1, tag2):
            return self._sum(get(name) for name in tf.history_features(shapes, i, tag1, tag2))

        return list(tf.beam_search(len(lowers), local, history, margin=BEAM_MARGIN)[0])


def write(path: Path, tables: TaggerTables, rules, exceptions, contexts) -> int:
    """Writes the model; returns its size in bytes. `contexts`: (form, class, class after)
    -> lemma."""
    classes = len(tables.classes)

    def section(name: bytes, items: list[bytes]) -> bytes:
        payload = struct.pack("<I", len(items)) + b"".join(items)
        return name + struct.pack("<I", len(payload)) + payload

    def row(values):
        return struct.pack(f"<{len(values)}h", *values)

    scripts = sorted(set(rules.rules.values()), key=lambda s: (len(s.front_cut), s.front_cut, s.front_add, len(s.back_cut), s.back_cut, s.back_add))
    script_index = {script: index for index, script in enumerate(scripts)}
    sections = [
        section(b"TAGS", [_text(name) for name in tables.classes]),
        section(b"VOCB", [_text(form) + b"".join(row(r) for r in rows)
                          for form, rows in sorted(tables.vocabulary.items())]),
        section(b"FEAT", [_text(name) + row(values) for name, values in sorted(tables.features.items())]),
        section(b"SCRP", [_text(s.front_cut) + _text(s.front_add) + _text(s.back_cut) + _text(s.back_add)
                          for s in scripts]),
        section(b"SUFR", [struct.pack("<B", tag) + _text(suffix) + struct.pack("<I", script_index[script])
                          for (tag, suffix), script in sorted(rules.rules.items())]),
        section(b"LEMX", [_text(form) + struct.pack("<B", tag) + _text(lemma)
                          for (form, tag), lemma in sorted(exceptions.items())]),
        section(b"LEMK", [_text(lemma) for lemma in sorted(rules.lemmas) if len(lemma.encode()) < 65536]),
    ]
    if contexts:
        sections.append(section(b"LEMC", [_text(form) + struct.pack("<BB", tag, after) + _text(lemma)
                                          for (form, tag, after), lemma in sorted(contexts.items())]))
    data = MAGIC + struct.pack("<III", VERSION, classes, len(sections)) + b"".join(sections)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return len(data)


def read(path: Path) -> tuple[TaggerTables, lemma_rules.SuffixRules, dict[tuple[str, int], str],
                              dict[tuple[str, int, int], str]]:
    """The tagger's tables, the lemma rules, the lemma exceptions and the lemmas by the class
    after of a written model."""
    data = path.read_bytes()
    assert data[:8] == MAGIC
    version, classes, sections = struct.unpack_from("<III", data, 8)
    assert version == VERSION
    at = 20
    tables = TaggerTables([], {}, {})
    rules = lemma_rules.SuffixRules()
    scripts: list[lemma_rules.Script] = []
    exceptions: dict[tuple[str, int], str] = {}
    contexts: dict[tuple[str, int, int], str] = {}

    def unpack(layout):
        nonlocal at
        values = struct.unpack_from(layout, data, at)
        at += struct.calcsize(layout)
        return values

    def text():
        nonlocal at
        (size,) = unpack("<H")
        at += size
        return data[at - size:at].decode("utf-8")

    for _ in range(sections):
        name, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        at += 8
        end = at + size
        (count,) = unpack("<I")
        for _ in range(count):
            if name == b"TAGS":
                tables.classes.append(text())
            elif name == b"VOCB":
                form = text()
                tables.vocabulary[form] = [list(unpack(f"<{classes}h")) for _ in range(ROLE_COUNT)]
            elif name == b"FEAT":
                feature = text()
                tables.features[feature] = list(unpack(f"<{classes}h"))
            elif name == b"SCRP":
                scripts.append(lemma_rules.Script(text(), text(), text(), text()))
            elif name == b"SUFR":
                (tag,) = unpack("<B")
                suffix = text()
                rules.rules[(tag, suffix)] = scripts[unpack("<I")[0]]
            elif name == b"LEMX":
                form = text()
                (tag,) = unpack("<B")
                exceptions[(form, tag)] = text()
            elif name == b"LEMK":
                rules.lemmas.add(text())
            elif name == b"LEMC":
                form = text()
                tag, after = unpack("<BB")
                contexts[(form, tag, after)] = text()
        assert at == end, name
    return tables, rules, exceptions, contexts
