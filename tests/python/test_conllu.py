"""`Document.to_conllu` and `kelvra.universal_tag`: CoNLL-U that the Universal Dependencies
tools read, checked by a small reader of the format's rules that cover the columns we fill."""

import json
import pickle
import re
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import kelvra
from kelvra.conllu import to_conllu

UPOS = {"ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON",
        "PROPN", "PUNCT", "SCONJ", "SYM", "VERB", "X"}


@dataclass
class Sentence:
    comments: dict[str, str] = field(default_factory=dict)
    rows: list[list[str]] = field(default_factory=list)


def read_conllu(text: str) -> list[Sentence]:
    """The sentences of a CoNLL-U text, failing on what the format and the treebanks'
    validation forbid in the columns we fill."""
    assert text == "" or text.endswith("\n\n"), "the last sentence must end with a blank line"
    sentences: list[Sentence] = []
    for block in text.split("\n\n")[:-1]:
        sentence = Sentence()
        for line in block.split("\n"):
            assert line and line == line.strip(" "), f"an empty or padded line: {line!r}"
            if line.startswith("#"):
                key, equals, value = line[1:].partition(" = ")
                assert equals, f"a comment that is not '# key = value': {line!r}"
                assert key.strip() not in sentence.comments, f"a second {line!r}"
                sentence.comments[key.strip()] = value
                continue
            columns = line.split("\t")
            assert len(columns) == 10, f"not ten columns: {line!r}"
            for number, value in enumerate(columns):
                assert value and value == value.strip(), f"an empty or padded field: {line!r}"
                assert not re.search(r"[\t\n\r]", value)
                if number not in (1, 2):  # only FORM and LEMMA may hold a blank
                    assert " " not in value, f"a blank in column {number + 1}: {line!r}"
            assert columns[3] in UPOS, columns
            assert columns[9] in ("_", "SpaceAfter=No"), columns
            sentence.rows.append(columns)
        assert sentence.rows, "a sentence without words"
        assert [row[0] for row in sentence.rows] == [str(n) for n in range(1, len(sentence.rows) + 1)]
        assert "sent_id" in sentence.comments and "text" in sentence.comments
        assert not re.search(r"[\s/]", sentence.comments["sent_id"])
        # The text is the forms, each followed by one blank unless SpaceAfter=No.
        rebuilt = "".join(row[1] + ("" if row[9] == "SpaceAfter=No" else " ") for row in sentence.rows)
        assert rebuilt.rstrip() == sentence.comments["text"]
        sentences.append(sentence)
    ids = [sentence.comments["sent_id"] for sentence in sentences]
    assert len(set(ids)) == len(ids), "sentence ids repeat"
    return sentences


@pytest.fixture(scope="module")
def english():
    with kelvra.load("english,english_entities") as nlp:
        yield nlp(" Dr. Jane Smith flew to Paris because it rained, and she stayed.\n\n"
                  "Was it  cold?She  didn't say\n(not a word).")


def test_each_token_is_a_line_of_its_sentence(english):
    sentences = read_conllu(english.to_conllu())
    assert len(sentences) == len(english.sentences)
    for sentence, read in zip(english.sentences, sentences):
        assert read.comments["sent_id"] == f"{english.id}-{sentence.position + 1}"
        assert read.comments["text"] == " ".join(sentence.text.split())
        assert [row[1:3] + row[4:5] for row in read.rows] == [
            [token.text, token.lemma, token.pos] for token in sentence.tokens]
        assert all(row[5:9] == ["_"] * 4 for row in read.rows)
    rows = {row[1]: row for sentence in sentences for row in sentence.rows}
    assert (rows["because"][3], rows["and"][3], rows["Paris"][3], rows["to"][3]) == (
        "SCONJ", "CCONJ", "PROPN", "ADP")


def test_space_after_follows_the_text_not_the_sentence(english):
    misc = {(row[1], row[9]) for sentence in read_conllu(english.to_conllu()) for row in sentence.rows}
    # "rained," and "cold?She": no white space after; "say\n(": a line break is white space.
    assert {("rained", "SpaceAfter=No"), ("cold", "SpaceAfter=No"), ("?", "SpaceAfter=No"),
            ("say", "_"), ("(", "SpaceAfter=No"), ("stayed", "SpaceAfter=No"), (".", "_")} <= misc


@pytest.mark.parametrize("text", [
    "", "   \n\t ", "<script>alert('x')</script> & more", "Zoë\tflew\r\nto\u00a0Zürich.\n\n\nIt    rained.",
    "Der Hund schläft, weil es regnet, und die Katze auch.", "東京に行きました。", "_ \\ # = 1\t2",
])
def test_any_text_gives_valid_conllu(text):
    with kelvra.load() as nlp:
        document = nlp(text)
    sentences = read_conllu(document.to_conllu())
    assert [row[1] for s in sentences for row in s.rows] == [
        " ".join(t.text.split()) for t in document.tokens]


def test_white_space_inside_a_token_or_lemma_is_one_blank(english):
    # The engine keeps "Jane" and "Smith" apart, but a document read from JSON may join them.
    text = english.text.replace("Jane Smith", "Jane\tSmith")
    data = json.loads(english.to_json())
    tokens = data["sentences"][0]["tokens"]
    jane = next(n for n, token in enumerate(tokens) if token["literal"] == "Jane")
    tokens[jane:jane + 2] = [{**tokens[jane], "literal": "Jane\tSmith", "head": "Jane\n Smith",
                              "end": tokens[jane + 1]["end"]}]
    joined = kelvra.Document.from_json(text, json.dumps(data))
    sentences = read_conllu(joined.to_conllu())
    row = next(row for row in sentences[0].rows if row[1].startswith("Jane"))
    assert row[1:3] == ["Jane Smith", "Jane Smith"]
    assert sentences[0].comments["text"].startswith("Dr. Jane Smith flew")


def test_the_document_read_again_gives_the_same_conllu(english):
    again = kelvra.Document.from_json(english.text, english.to_json())
    assert pickle.loads(pickle.dumps(english)).to_conllu() == again.to_conllu() == english.to_conllu()


@pytest.mark.parametrize("given, shown", [
    ("corpus/a b.txt", "corpus_a_b.txt"), ("<text 1>", "<text_1>"), ("  ", "_"), ("x//\ny", "x_y")])
def test_sentence_ids_take_a_name_without_blanks_or_slashes(english, given, shown):
    ids = [s.comments["sent_id"] for s in read_conllu(to_conllu(english, sentence_ids=given))]
    assert ids == [f"{shown}-{n}" for n in range(1, len(english.sentences) + 1)]


@pytest.mark.parametrize("pos, word, language, tag", [
    ("Conj", "because", "english", "SCONJ"),
    ("Conj", "Because", "english", "SCONJ"),
    ("Conj", "and", "english", "CCONJ"),
    ("Conj", "dass", "german", "SCONJ"),
    ("Conj", "und", "german", "CCONJ"),
    ("Conj", "que", "french", "SCONJ"),
    ("Conj", "omdat", "dutch", "SCONJ"),
    ("Conj", "porque", "spanish", "SCONJ"),
    ("Conj", "perché", "italian", "SCONJ"),
    ("Conj", "because", "klingon", "CCONJ"),  # no treebank: the more frequent tag
    ("Prep", "of", "english", "ADP"),
    ("Prop", "Paris", "english", "PROPN"),
    ("Punct", ".", "english", "PUNCT"),
])
def test_universal_tags(pos, word, language, tag):
    assert kelvra.universal_tag(pos, word, language) == tag


def test_a_part_of_speech_the_engine_does_not_have_is_refused():
    with pytest.raises(ValueError, match=r"^'NOUN' is not a part of speech of the engine; "
                                         r"expected one of Noun, Prop, .*, X, Conj$"):
        kelvra.universal_tag("NOUN", "dog", "english")


def test_the_installed_package_carries_the_conjunctions():
    # The package as installed, not the source folder.
    assert Path(kelvra.library_folder) != Path(__file__).parents[2] / "python" / "kelvra"
    data = Path(kelvra.library_folder) / "data" / "subordinating_conjunctions.json"
    document = json.loads(data.read_text(encoding="utf-8"))
    assert set(document["languages"]) == {"english", "german", "french", "spanish", "italian", "dutch"}
    assert "CC BY-SA" in document["attribution"]
