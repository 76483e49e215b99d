"""A result of the engine as Python objects: a document of sentences, tokens and concepts.

Offsets count characters (code points) like Python's `str`, ends exclusive, so
`document.text[token.begin:token.end] == token.text`.
"""

from __future__ import annotations

import json
import struct
from bisect import bisect_left, bisect_right
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, NamedTuple

import orjson

from . import _documents

if TYPE_CHECKING:
    import _kelvra_sdk

__all__ = ["Concept", "Document", "Sentence", "Token"]


class Token(NamedTuple):
    """A word or punctuation mark: its text, offsets, part of speech, lemma and stem.

    A named tuple: its place in the document is `position`, since `index` is the tuple's
    own method.
    """

    text: str
    begin: int
    """Offset of its first character in the document's text."""
    end: int
    """Offset after its last character: `document.text[token.begin:token.end] == token.text`."""
    pos: str
    """Part of speech: `Noun Prop Verb Aux Adj Adv Det Pron Prep Conj Num Part Intj Punct Sym X`."""
    lemma: str
    stem: str
    position: int
    """Position in the document's tokens, from 0."""
    sentence_index: int
    """Position of its sentence in the document's sentences, from 0."""


@dataclass(frozen=True, slots=True)
class Concept:
    """A span a domain annotated: its URI, offsets, attributes and the tokens it covers."""

    uri: str
    begin: int
    end: int
    text: str
    attributes: Mapping[str, str] = field(hash=False)
    """Names and values the rule or lexicon gave it, e.g. `{"country": "France"}`."""
    tokens: tuple[Token, ...] = field(repr=False)
    """The tokens it covers."""
    sentence_index: int
    """Position of its sentence in the document's sentences, from 0."""


@dataclass(frozen=True, slots=True)
class Sentence:
    """One sentence: its offsets, text, tokens and concepts; iterating gives its tokens."""

    begin: int
    end: int
    text: str
    tokens: tuple[Token, ...] = field(repr=False)
    concepts: tuple[Concept, ...] = field(repr=False)
    """The concepts of this sentence, an outer one before those inside it."""
    position: int
    """Position in the document's sentences, from 0."""

    def __iter__(self) -> Iterator[Token]:
        return iter(self.tokens)

    def __len__(self) -> int:
        return len(self.tokens)


class Document:
    """The analysis of one text; iterating gives its tokens.

    The engine's result is read into flat tables when the document is made (the engine's
    JSON, for a document made from JSON), and into sentences, tokens and concepts when one
    of them is first asked for. `results` is the engine's result, for domains and filters to
    process further: they change it in place, not this document (analyse again, or make a
    new one with `Document.from_results`). A document that was pickled and loaded again has
    none.
    """

    __slots__ = ("_text", "_json", "_tables", "_results", "_tokens", "_read", "_language_source")
    _json: str | None

    def __init__(self, text: str, json_text: str, results: _kelvra_sdk.results | None = None,
                 language_source: str | None = None) -> None:
        self._text, self._json, self._results = text, json_text, results
        self._tables: _Tables | None = None
        self._language_source = language_source
        self._tokens: tuple[Token, ...] | None = None
        self._read: _Contents | None = None

    @classmethod
    def from_results(cls, text: str, results: _kelvra_sdk.results) -> Document:
        """The document of an engine result of `text` (the text it analysed)."""
        # The engine is walked now, without the GIL, so that later processing of `results`
        # leaves this document as it is; the JSON is written from the tables when asked for.
        document = cls(text, "", results)
        document._json = None
        document._tables = _documents.read(text, results)
        return document

    @classmethod
    def from_json(cls, text: str, json_text: str) -> Document:
        """The document of the JSON of a result (`results.to_json()`, `Document.to_json()`)
        of `text`, read at once so that a JSON of another text is refused here."""
        document = cls(text, json_text)
        document._contents()
        return document

    @property
    def text(self) -> str:
        """The text that was analysed."""
        return self._text

    @property
    def results(self) -> _kelvra_sdk.results | None:
        """The engine's result, for `_kelvra_sdk` domains and filters; None after pickling."""
        return self._results

    @property
    def id(self) -> str:
        """The result's id: the one given to the call, else derived from the text and options."""
        return self._tables[0] if self._tables is not None else self._contents().id

    @property
    def language(self) -> str:
        return self._tables[1] if self._tables is not None else self._contents().language

    @property
    def language_source(self) -> str | None:
        """How the language was found: "named" (by the pipeline or the call), "identified",
        or "fallback" (none identified: analysed in the default language); None for a
        document read from JSON, which does not say."""
        if self._language_source is None and self._results is not None:
            # Asked of the engine when first wanted: its metadata costs a third of a short
            # text's analysis.
            source = orjson.loads(self._results.metadata()).get("language_source")
            self._language_source = _LANGUAGE_SOURCES.get(source, source)
        return self._language_source

    @property
    def sentences(self) -> tuple[Sentence, ...]:
        return self._contents().sentences

    @property
    def tokens(self) -> tuple[Token, ...]:
        """Every token of the document, in order."""
        # Read from the tables alone when it has them: iterating the tokens builds no
        # sentence or concept.
        if self._tokens is None:
            self._tokens = (self._contents().tokens if self._tables is None
                            else _tokens_of_tables(self._text, self._tables))
        return self._tokens

    @property
    def concepts(self) -> tuple[Concept, ...]:
        """Every concept of the document, sentence by sentence (an outer one first)."""
        return self._contents().concepts

    def metadata(self) -> dict[str, Any]:
        """The engine's metadata of the analysis (language source, counts, options)."""
        if self._results is None:
            raise ValueError("a document loaded from a pickle or from JSON has no engine result")
        metadata: dict[str, Any] = json.loads(self._results.metadata())
        return metadata

    def to_json(self) -> str:
        """The result's JSON as the engine wrote it when this document was made."""
        if self._json is None:
            assert self._tables is not None
            self._json = _json_of_tables(self._text, self._tables)
        return self._json

    def to_conllu(self) -> str:
        """The document in CoNLL-U, the Universal Dependencies format (`kelvra.conllu.to_conllu`)."""
        from .conllu import to_conllu

        return to_conllu(self)

    def _repr_html_(self) -> str:
        # A notebook shows the fragment inside its own page: a whole page there would bring a
        # second <html> and <body>.
        from .rendering import document_html

        return document_html(self)

    def __iter__(self) -> Iterator[Token]:
        return iter(self.tokens)

    def __len__(self) -> int:
        return len(self.tokens)

    def __repr__(self) -> str:
        shown = self.text if len(self.text) <= 40 else self.text[:37] + "..."
        return (f"<kelvra.Document {self.language}, {len(self.sentences)} sentences, {len(self)} tokens, "
                f"{len(self.concepts)} concepts: {shown!r}>")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Document):
            return NotImplemented
        return self._text == other._text and self.to_json() == other.to_json()

    def __hash__(self) -> int:
        return hash((self._text, self.to_json()))

    # The engine's result cannot travel; the text and JSON rebuild the rest, read when first
    # asked for like any document's.
    def __reduce__(self) -> tuple[Any, ...]:
        return (Document, (self._text, self.to_json(), None, self.language_source))

    def _contents(self) -> _Contents:
        # Two threads reading at once both build the same objects; either result is kept.
        if self._read is None:
            if self._tables is not None:
                self._read = _read_tables(self._text, self._tables, self.tokens)
            else:
                assert self._json is not None, "a document has its tables or its JSON"
                self._read = _read(self._text, self._json)
        return self._read


# What kelvra._documents reads of a result: id, language, the packed int32 records of its
# sentences, tokens, concepts and attributes, and the texts that their fields name by number.
_Tables = tuple[str, str, bytes, bytes, bytes, bytes, list[str]]

# The engine's words for how it found a document's language, in the package's.
_LANGUAGE_SOURCES = {"option": "named"}


class _Contents(NamedTuple):
    """What a document reads from its JSON once; the flat tuples are kept so that indexing
    `document.tokens` in a loop does not rebuild them."""

    id: str
    language: str
    sentences: tuple[Sentence, ...]
    tokens: tuple[Token, ...]
    concepts: tuple[Concept, ...]


def _read(text: str, json_text: str) -> _Contents:
    data = orjson.loads(json_text)
    if data.get("length") != len(text):
        raise ValueError(f"the result is of a text of {data.get('length')} characters, "
                         f"not of this one of {len(text)}")
    sentences = []
    index = 0
    # Tokens are most of a document: built as plain tuples, the cheapest immutable record.
    token = tuple.__new__
    for number, sentence in enumerate(data["sentences"]):
        tokens = tuple([
            token(Token, (t["literal"], t["begin"], t["end"], t["pos"], t["head"], t["stem"],
                          index + i, number))
            for i, t in enumerate(sentence["tokens"])])
        index += len(tokens)
        concepts = tuple(_concept(text, c, tokens, number) for c in sentence["concepts"])
        sentences.append(Sentence(sentence["begin"], sentence["end"],
                                  text[sentence["begin"]:sentence["end"]], tokens, concepts, number))
    return _Contents(str(data["id"]), str(data["language"]), tuple(sentences),
                     tuple(token for sentence in sentences for token in sentence.tokens),
                     tuple(concept for sentence in sentences for concept in sentence.concepts))


def _concept(text: str, found: dict[str, Any], tokens: tuple[Token, ...], sentence: int) -> Concept:
    begin, end = found["begin"], found["end"]
    first = bisect_left(tokens, begin, key=lambda token: token.begin)
    last = bisect_right(tokens, end, key=lambda token: token.end)
    return Concept(found["uri"], begin, end, text[begin:end],
                   dict(found.get("attributes", {})), tokens[first:last], sentence)


_SENTENCE_RECORD = struct.Struct("6i")
_TOKEN_RECORD = struct.Struct("5i")
_CONCEPT_RECORD = struct.Struct("8i")
_ATTRIBUTE_RECORD = struct.Struct("2i")


class _Records(NamedTuple):
    """The tables unpacked: one tuple of ints a record."""

    sentences: list[tuple[int, ...]]
    tokens: list[tuple[int, ...]]
    concepts: list[tuple[int, ...]]
    attributes: list[tuple[int, ...]]


def _unpacked(tables: _Tables, *, tokens: bool = True) -> _Records:
    """The records; without `tokens`, those of the tokens are left out (token_records reads them)."""
    return _Records(*(list(record.iter_unpack(packed)) if tokens or record is not _TOKEN_RECORD else []
                      for record, packed in zip(
                          (_SENTENCE_RECORD, _TOKEN_RECORD, _CONCEPT_RECORD, _ATTRIBUTE_RECORD), tables[2:6])))


def _attributes_of(records: _Records, texts: list[str], first: int, count: int) -> dict[str, str]:
    return {texts[name]: texts[value] for name, value in records.attributes[first:first + count]}


def _tokens_of_tables(text: str, tables: _Tables) -> tuple[Token, ...]:
    # Tokens are most of a document: made in one C loop.
    tokens: tuple[Token, ...] = _documents.token_records(Token, text, tables[2], tables[3], tables[6])
    return tokens


def _read_tables(text: str, tables: _Tables, tokens: tuple[Token, ...]) -> _Contents:
    records, texts = _unpacked(tables, tokens=False), tables[6]
    sentences = []
    for number, (begin, end, first, count, first_concept, concept_count) in enumerate(records.sentences):
        concepts = tuple(
            Concept(texts[uri], b, e, text[b:e], _attributes_of(records, texts, first_attribute, attribute_count),
                    tokens[first_token:token_end], number)
            for b, e, uri, first_token, token_end, _, first_attribute, attribute_count in
            records.concepts[first_concept:first_concept + concept_count])
        sentences.append(Sentence(begin, end, text[begin:end], tokens[first:first + count], concepts, number))
    return _Contents(tables[0], tables[1], tuple(sentences), tokens,
                     tuple(concept for sentence in sentences for concept in sentence.concepts))


def _json_of_tables(text: str, tables: _Tables) -> str:
    """The engine's JSON of the result the tables were read from: the same members in the
    same order, written as compactly."""
    records, texts = _unpacked(tables), tables[6]
    sentences = []
    for begin, end, first, count, first_concept, concept_count in records.sentences:
        sentences.append({
            "begin": begin, "end": end,
            "tokens": [{"begin": b, "end": e, "literal": text[b:e], "stem": texts[stem], "head": texts[lemma],
                        "pos": texts[pos]} for b, e, pos, lemma, stem in records.tokens[first:first + count]],
            "concepts": [{"begin": b, "end": e, "uri": texts[uri],
                          "attributes": _attributes_of(records, texts, first_attribute, attribute_count)}
                         for b, e, uri, _, _, _, first_attribute, attribute_count in
                         records.concepts[first_concept:first_concept + concept_count]]})
    document = {"id": tables[0], "language": tables[1], "length": len(text), "sentences": sentences}
    return orjson.dumps(document).decode()
