"""The handles of a document: tokens by index, spans by slice or by characters, a token's
sentence, whitespace and Universal tag, concepts by URI and without overlaps, equality."""

import pickle

import pytest

import kelvra

TEXT = "Dr. Jane Smith flew from Paris to New York because Zoë paid.  She and I stayed."


@pytest.fixture(scope="module")
def document():
    with kelvra.load("english,english_entities") as pipeline:
        yield pipeline(TEXT)


def texts(tokens):
    return [token.text for token in tokens]


def test_tokens_by_index_count_from_either_end(document):
    assert document[0].text == "Dr." and document[-1].text == "."
    assert document[-1] == document[len(document) - 1] == document.tokens[-1]
    assert document[3].position == 3 and document[3].document is document
    with pytest.raises(IndexError, match=f"token index {len(document)} is out of range for a document of"):
        document[len(document)]
    with pytest.raises(IndexError):
        document[-len(document) - 1]
    with pytest.raises(TypeError, match="indexed by integers or slices, not str"):
        document["Paris"]


def test_a_slice_is_a_span_of_tokens(document):
    span = document[1:3]
    assert isinstance(span, kelvra.Span)
    assert (span.text, span.begin, span.end, span.start, span.stop, len(span)) == ("Jane Smith", 4, 14, 1, 3, 2)
    assert texts(span) == texts(span.tokens) == ["Jane", "Smith"]
    assert span[0].text == "Jane" and span[-1].text == "Smith" and span[1:].text == "Smith"
    assert document[-2:].text == "stayed." and document[:2].text == "Dr. Jane"
    assert [c.uri for c in document[0:3].concepts] == ["Person", "Title", "Name", "GivenName"]
    assert [c.uri for c in document[1:3].concepts] == ["Name", "GivenName"]
    empty = document[5:2]
    assert (len(empty), empty.text, empty.begin) == (0, "", document[5].begin)
    assert document[2:4] == document[2:4] and document[2:4] != document[2:5]
    assert document[1:3].sentences == document.sentences[:1]


@pytest.mark.parametrize("key, error, message", [
    (slice(2, 1000), IndexError, "reaches beyond a document of"),
    (slice(-1000, 2), IndexError, "reaches beyond a document of"),
    (slice(0, 4, 2), ValueError, "its step must be 1"),
])
def test_bad_slices_are_refused(document, key, error, message):
    with pytest.raises(error, match=message):
        document[key]


@pytest.mark.parametrize("begin, end, alignment, expected", [
    (4, 14, "exact", "Jane Smith"),
    (5, 14, "exact", None),          # begins inside "Jane"
    (4, 13, "exact", None),          # ends inside "Smith"
    (5, 14, "contract", "Smith"),
    (5, 13, "contract", None),       # no token lies wholly within
    (5, 13, "expand", "Jane Smith"),
    (8, 9, "expand", None),          # only the space between two tokens
    (4, 4, "exact", None),
])
def test_char_span_aligns_to_tokens_as_asked(document, begin, end, alignment, expected):
    span = document.char_span(begin, end, alignment=alignment)
    assert (span.text if span is not None else None) == expected


def test_char_span_refuses_what_is_not_a_range(document):
    with pytest.raises(IndexError, match="not a range of the text"):
        document.char_span(5, len(TEXT) + 1)
    with pytest.raises(IndexError, match="not a range of the text"):
        document.char_span(6, 5)
    with pytest.raises(ValueError, match="alignment is 'exact', 'contract' or 'expand'"):
        document.char_span(4, 14, alignment="strict")


def test_a_token_knows_its_sentence_whitespace_and_universal_tag(document):
    paid = next(t for t in document if t.text == "paid")
    assert paid.sentence is document.sentences[0] and paid.sentence_index == 0
    assert document[-1].sentence.text == "She and I stayed."
    # The text between tokens as written: two spaces after the first sentence, none before ".".
    assert paid.whitespace == "" and document[paid.position + 1].whitespace == "  "
    assert "".join(t.text + t.whitespace for t in document) == TEXT
    tags = {t.text: t.upos for t in document}
    assert (tags["because"], tags["and"], tags["Paris"], tags["paid"], tags["."]) == (
        "SCONJ", "CCONJ", "PROPN", "VERB", "PUNCT")


def test_sentences_and_concepts_have_spans(document):
    first = document.sentences[0]
    assert first.span.text == first.text and first.span.tokens == first.tokens
    city = document.concepts_of("City")[0]
    assert (city.span.text, city.span.start, city.sentence) == ("Paris", 5, first)
    assert city.span == document.char_span(city.begin, city.end)


def test_concepts_by_uri_and_without_overlaps(document):
    assert [c.text for c in document.concepts_of("City")] == ["Paris", "New York"]
    assert [c.uri for c in document.concepts_of("City", "Title")] == ["Title", "City", "City"]
    assert document.concepts_of("NoSuchConcept") == ()
    outermost = document.outermost_concepts
    # The title and the name lie inside the person: only the person is kept.
    assert [c.uri for c in outermost] == ["Person", "City", "City"]
    assert all(a.end <= b.begin for a, b in zip(outermost, outermost[1:]))
    assert set(outermost) <= set(document.concepts)


def test_equal_documents_have_equal_handles(document):
    again = kelvra.Document.from_json(TEXT, document.to_json())
    assert again == document and hash(again) == hash(document)
    assert again[3] == document[3] and hash(again[3]) == hash(document[3]) and again[3] != document[4]
    assert again.tokens == document.tokens == tuple(document.tokens) and list(again) == list(document)
    assert again[1:3] == document[1:3] and again.sentences == document.sentences
    assert {document[0], again[0], document[1]} == {document[0], document[1]}
    with kelvra.load("english") as plain:
        assert plain(TEXT) != document  # the same text without the concepts
        assert plain("Another text.") != document
    assert document[1] < document[2] and not document[2] <= document[1]
    with pytest.raises(TypeError):
        document[1] < again[2]


def test_a_token_pickles_with_its_document(document):
    token = pickle.loads(pickle.dumps(document[6]))
    assert token == document[6] and token.document == document
