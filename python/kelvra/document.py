"""A result of the engine as Python objects: a document of sentences, tokens and concepts.

Offsets count characters (code points) like Python's `str`, ends exclusive, so
`document.text[token.begin:token.end] == token.text`. A document holds its analysis as
flat records; tokens, spans and sequences of tokens are views of them, made when asked for.
"""

from __future__ import annotations

import json
import struct
from bisect import bisect_left, bisect_right
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal, overload

import orjson

from . import _documents
from ._documents import Token, Tokens
from .universal_tags import universal_tag

if TYPE_CHECKING:
    import _kelvra_sdk

__all__ = ["Concept", "Document", "Sentence", "Span", "Token", "Tokens"]

Sequence.register(Tokens)


class Span:
    """The tokens `start` to `stop` (excluded) of a document: `document[start:stop]`.

    Iterating gives its tokens; `begin` and `end` are its offsets in characters. Two spans
    are equal when they cover the same tokens of equal documents.
    """

    __slots__ = ("document", "start", "stop")

    def __init__(self, document: Document, start: int, stop: int) -> None:
        if not 0 <= start <= stop <= len(document):
            raise IndexError(f"tokens {start} to {stop} are not a span of a document of {len(document)} tokens")
        self.document, self.start, self.stop = document, start, stop

    @property
    def tokens(self) -> Tokens:
        return self.document._tokens_between(self.start, self.stop)

    @property
    def begin(self) -> int:
        """Offset of its first character; for an empty span, where its place is."""
        if self.start < self.stop or self.start < len(self.document):
            return self.document[self.start].begin
        return len(self.document.text)

    @property
    def end(self) -> int:
        """Offset after its last character."""
        return self.document[self.stop - 1].end if self.start < self.stop else self.begin

    @property
    def text(self) -> str:
        return self.document.text[self.begin:self.end]

    @property
    def concepts(self) -> tuple[Concept, ...]:
        """The concepts that lie within it, in the document's order."""
        begin, end = self.begin, self.end
        return tuple(c for c in self.document.concepts if begin <= c.begin and c.end <= end and c.begin < c.end)

    @property
    def sentences(self) -> tuple[Sentence, ...]:
        """The sentences it has tokens of."""
        if self.start == self.stop:
            return ()
        first, last = self.document[self.start].sentence_index, self.document[self.stop - 1].sentence_index
        return self.document.sentences[first:last + 1]

    def __iter__(self) -> Iterator[Token]:
        return iter(self.tokens)

    def __len__(self) -> int:
        return self.stop - self.start

    @overload
    def __getitem__(self, key: int) -> Token: ...
    @overload
    def __getitem__(self, key: slice) -> Span: ...
    def __getitem__(self, key: int | slice) -> Token | Span:
        if isinstance(key, slice):
            part = self.tokens[key]
            return Span(self.document, part.start, part.stop)
        return self.tokens[key]

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Span):
            return NotImplemented
        return (self.start, self.stop) == (other.start, other.stop) and self.document == other.document

    def __hash__(self) -> int:
        return hash((self.start, self.stop, self.document))

    def __repr__(self) -> str:
        return f"Span({self.text!r}, begin={self.begin}, end={self.end}, start={self.start}, stop={self.stop})"


@dataclass(frozen=True, slots=True)
class Concept:
    """A span a domain annotated: its URI, offsets, attributes and the tokens it covers."""

    uri: str
    begin: int
    end: int
    text: str
    attributes: Mapping[str, str] = field(hash=False)
    """Names and values the rule or lexicon gave it, e.g. `{"country": "France"}`."""
    tokens: Tokens = field(repr=False, hash=False)
    """The tokens it covers."""
    sentence_index: int
    """Position of its sentence in the document's sentences, from 0."""

    @property
    def span(self) -> Span:
        """Its tokens as a `Span` of the document."""
        return Span(self.tokens.document, self.tokens.start, self.tokens.stop)

    @property
    def sentence(self) -> Sentence:
        sentences: tuple[Sentence, ...] = self.tokens.document.sentences
        return sentences[self.sentence_index]


@dataclass(frozen=True, slots=True)
class Sentence:
    """One sentence: its offsets, text, tokens and concepts; iterating gives its tokens."""

    begin: int
    end: int
    text: str
    tokens: Tokens = field(repr=False, hash=False)
    concepts: tuple[Concept, ...] = field(repr=False, hash=False)
    """The concepts of this sentence, an outer one before those inside it."""
    position: int
    """Position in the document's sentences, from 0."""

    @property
    def span(self) -> Span:
        """Its tokens as a `Span` of the document."""
        return Span(self.tokens.document, self.tokens.start, self.tokens.stop)

    def __iter__(self) -> Iterator[Token]:
        return iter(self.tokens)

    def __len__(self) -> int:
        return len(self.tokens)


Alignment = Literal["exact", "contract", "expand"]


class Document(_documents.DocumentCore):
    """The analysis of one text; iterating gives its tokens.

    `doc[i]` is a token (negative indices count from the end), `doc[a:b]` a `Span`; `len`
    counts tokens. The analysis is read from the engine when the document is made, so that
    `results`, the engine's result, may be processed further by domains and filters without
    changing this document (analyse again, or make a new one with `Document.from_results`).
    Documents are equal when their texts and analyses are.
    """

    __slots__ = ("_read", "_json", "_language_source")

    def __init__(self, text: str, json_text: str, results: _kelvra_sdk.results | None = None,
                 language_source: str | None = None) -> None:
        """The document of the engine's JSON `json_text` of `text` (`Document.from_json`)."""
        self._set_packed(text, _packed_of_json(text, json_text), results)
        self._json = json_text
        self._language_source = language_source

    @classmethod
    def from_results(cls, text: str, results: _kelvra_sdk.results) -> Document:
        """The document of an engine result of `text` (the text it analysed)."""
        document: Document = _documents.from_results(cls, text, results)
        return document

    @classmethod
    def from_json(cls, text: str, json_text: str) -> Document:
        """The document of the JSON of a result (`results.to_json()`, `Document.to_json()`)
        of `text`; a JSON of another text is refused."""
        return cls(text, json_text)

    @property
    def language_source(self) -> str | None:
        """How the language was found: "named" (by the pipeline or the call), "identified",
        or "fallback" (none identified: analysed in the default language); None for a
        document read from JSON, which does not say."""
        source: str | None = getattr(self, "_language_source", None)
        if source is not None:
            return source
        results = self.results
        if results is None:
            # Read from a pickle or a file, which holds it; None for JSON, which does not.
            return self._recorded_language_source
        # Asked of the engine when first wanted: its metadata costs a third of a short
        # text's analysis.
        found = orjson.loads(results.metadata()).get("language_source")
        source = self._language_source = _LANGUAGE_SOURCES.get(found, found)
        return source

    @property
    def sentences(self) -> tuple[Sentence, ...]:
        return self._contents()[0]

    @property
    def concepts(self) -> tuple[Concept, ...]:
        """Every concept of the document, sentence by sentence (an outer one first)."""
        return self._contents()[1]

    def concepts_of(self, *uris: str) -> tuple[Concept, ...]:
        """The concepts of these URIs, in the document's order."""
        wanted = set(uris)
        return tuple(c for c in self.concepts if c.uri in wanted)

    @property
    def outermost_concepts(self) -> tuple[Concept, ...]:
        """The concepts without overlaps, as lists of entities are: of concepts that overlap,
        the one that begins first is kept (the longest, when they begin together), so a
        concept nested in another is left out. In the order of the text."""
        kept: list[Concept] = []
        for concept in sorted(self.concepts, key=lambda c: (c.begin, -c.end)):
            if not kept or concept.begin >= kept[-1].end:
                kept.append(concept)
        return tuple(kept)

    def char_span(self, begin: int, end: int, *, alignment: Alignment = "exact") -> Span | None:
        """The span of the tokens covering characters `begin` to `end` (excluded).

        With `alignment` "exact", None unless those characters begin and end on token
        borders; "contract" takes the tokens that lie wholly within, "expand" every token
        that has characters within; either gives None when no token does.
        """
        if alignment not in ("exact", "contract", "expand"):
            raise ValueError(f"alignment is 'exact', 'contract' or 'expand', not {alignment!r}")
        if not 0 <= begin <= end <= len(self.text):
            raise IndexError(f"characters {begin} to {end} are not a range of the text's {len(self.text)}")
        tokens = self.tokens
        # The first token that ends after `begin`, and the tokens that begin before `end`.
        first = bisect_right(tokens, begin, key=_token_end)
        stop = bisect_left(tokens, end, key=_token_begin)
        if alignment == "contract":
            first = bisect_left(tokens, begin, key=_token_begin)
            stop = bisect_right(tokens, end, key=_token_end)
        if first >= stop:
            return None
        if alignment == "exact" and (tokens[first].begin != begin or tokens[stop - 1].end != end):
            return None
        return Span(self, first, stop)

    def metadata(self) -> dict[str, Any]:
        """The engine's metadata of the analysis (language source, counts, options)."""
        if self.results is None:
            raise ValueError("a document read from JSON, a pickle or a file has no engine result")
        metadata: dict[str, Any] = json.loads(self.results.metadata())
        return metadata

    def to_json(self) -> str:
        """The result's JSON as the engine writes it."""
        written: str | None = getattr(self, "_json", None)
        if written is None:
            written = self._json = _json_of_records(self)
        return written

    def to_bytes(self) -> bytes:
        """The document in a compact binary form (a few times the size of its text, far
        smaller than its JSON) that `Document.from_bytes` reads back equal: what pickling a
        document and `kelvra.write_documents` write."""
        return self._to_block(self.language_source or "")

    @classmethod
    def from_bytes(cls, data: bytes) -> Document:
        """The document that `to_bytes` wrote. ValueError for bytes that are not one, of
        another format version, or damaged."""
        document: Document = _documents.from_block(cls, data)
        return document

    def to_conllu(self) -> str:
        """The document in CoNLL-U, the Universal Dependencies format (`kelvra.conllu.to_conllu`)."""
        from .conllu import to_conllu

        return to_conllu(self)

    def _repr_html_(self) -> str:
        # A notebook shows the fragment inside its own page: a whole page there would bring a
        # second <html> and <body>.
        from .rendering import document_html

        return document_html(self)

    def __repr__(self) -> str:
        shown = self.text if len(self.text) <= 40 else self.text[:37] + "..."
        return (f"<kelvra.Document {self.language}, {len(self.sentences)} sentences, {len(self)} tokens, "
                f"{len(self.concepts)} concepts: {shown!r}>")

    # The engine's result cannot travel; the compact form holds the rest.
    def __reduce__(self) -> tuple[Any, ...]:
        return (_document_of_bytes, (self.to_bytes(),))

    def _span(self, start: int, stop: int) -> Span:
        return Span(self, start, stop)

    def _upos_of(self, token: Token) -> str:
        return universal_tag(token.pos, token.text, self.language)

    def _contents(self) -> tuple[tuple[Sentence, ...], tuple[Concept, ...]]:
        # Two threads reading at once both build the same objects; either result is kept.
        read: tuple[tuple[Sentence, ...], tuple[Concept, ...]] | None = getattr(self, "_read", None)
        if read is None:
            read = self._read = _sentences_and_concepts(self)
        return read


def _document_of_bytes(data: bytes) -> Document:
    return Document.from_bytes(data)


def _token_begin(token: Token) -> int:
    return token.begin


def _token_end(token: Token) -> int:
    return token.end


# The engine's words for how it found a document's language, in the package's.
_LANGUAGE_SOURCES = {"option": "named"}


def _sentences_and_concepts(document: Document) -> tuple[tuple[Sentence, ...], tuple[Concept, ...]]:
    text, tokens_between = document.text, document._tokens_between
    concepts = tuple(
        Concept(uri, begin, end, text[begin:end], attributes, tokens_between(first, token_end), sentence)
        for begin, end, uri, first, token_end, sentence, attributes in document._concept_records())
    sentences = tuple(
        Sentence(begin, end, text[begin:end], tokens_between(first, first + count),
                 concepts[first_concept:first_concept + concept_count], number)
        for number, (begin, end, first, count, first_concept, concept_count)
        in enumerate(document._sentence_records()))
    return sentences, concepts


def _json_of_records(document: Document) -> str:
    """The engine's JSON of the document: the same members in the same order, as compact."""
    text, tokens, concepts = document.text, document._token_records(), document._concept_records()
    sentences = []
    for begin, end, first, count, first_concept, concept_count in document._sentence_records():
        sentences.append({
            "begin": begin, "end": end,
            "tokens": [{"begin": b, "end": e, "literal": text[b:e], "stem": stem, "head": lemma, "pos": pos}
                       for b, e, pos, lemma, stem in tokens[first:first + count]],
            "concepts": [{"begin": b, "end": e, "uri": uri, "attributes": attributes}
                         for b, e, uri, _, _, _, attributes in concepts[first_concept:first_concept + concept_count]]})
    written = {"id": document.id, "language": document.language, "length": len(text), "sentences": sentences}
    return orjson.dumps(written).decode()


def _packed_of_json(text: str, json_text: str) -> bytes:
    """The records of the engine's JSON of `text`, packed as the engine packs them."""
    data = orjson.loads(json_text)
    if not isinstance(data, dict) or data.get("length") != len(text):
        length = data.get("length") if isinstance(data, dict) else None
        raise ValueError(f"the result is of a text of {length} characters, not of this one of {len(text)}")
    texts: dict[str, int] = {}

    def number(value: object) -> int:
        return texts.setdefault(str(value), len(texts))

    number(data.get("id", "")), number(data.get("language", ""))
    sentences: list[int] = []
    tokens: list[int] = []
    concepts: list[int] = []
    attributes: list[int] = []
    try:
        for index, sentence in enumerate(data["sentences"]):
            first_token, first_concept = len(tokens) // 5, len(concepts) // 8
            for t in sentence["tokens"]:
                tokens += (t["begin"], t["end"], number(t["pos"]), number(t["head"]), number(t["stem"]))
            ends = tokens[first_token * 5 + 1::5]
            begins = tokens[first_token * 5::5]
            for c in sentence["concepts"]:
                # The tokens it covers, found by their offsets as the JSON does not name them.
                first = first_token + bisect_left(ends, c["begin"] + 1)
                stop = first_token + bisect_right(begins, c["end"] - 1) if c["end"] > c["begin"] else first
                pairs = dict(c.get("attributes", {})).items()
                concepts += (c["begin"], c["end"], number(c["uri"]), first, max(first, stop), index,
                             len(attributes) // 2, len(pairs))
                for name, value in pairs:
                    attributes += (number(name), number(value))
            sentences += (sentence["begin"], sentence["end"], first_token, len(tokens) // 5 - first_token,
                          first_concept, len(concepts) // 8 - first_concept)
    except (KeyError, TypeError) as error:
        raise ValueError(f"the JSON is not an analysis result: {error!r} is missing or malformed") from None
    encoded = [t.encode() for t in texts]
    header = struct.pack("7I", len(sentences) // 6, len(tokens) // 5, len(concepts) // 8, len(attributes) // 2,
                         len(encoded), len(text), len(text.encode("utf-8", "surrogatepass")))
    try:
        records = struct.pack(f"{len(sentences) + len(tokens) + len(concepts) + len(attributes)}i",
                              *sentences, *tokens, *concepts, *attributes)
    except struct.error as error:
        raise ValueError(f"the JSON is not an analysis result: {error}") from None
    return header + records + b"".join(struct.pack("I", len(e)) + e for e in encoded)
