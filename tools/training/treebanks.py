"""Reads the annotated treebanks (CoNLL-U, gzip) that train and measure the engine's models.

Each sentence comes with its text and its surface tokens: the spans of that text, in code
points, that a tokenizer should find. A token that stands for several syntactic words (French
"du" = "de le") is one surface token; it carries the part of speech and lemma of its first
word, which is what the engine gives such a token.

The split into training and held-out text is fixed here, so that the training tools and the
benchmarks agree (KELVRA_TREEBANKS names another folder of the files): English trains on its training file and is measured on its development
file; every other language keeps one sentence in ten of each file for measuring.
"""

import gzip
import os
from dataclasses import dataclass, field
from pathlib import Path

TREEBANKS = Path(os.environ.get("KELVRA_TREEBANKS",
                                Path(__file__).resolve().parents[3] / "shared" / "treebanks"))
FILES = {  # language -> (training files, held-out files); None: one sentence in ten held out
    "english": (["en_ewt-train"], ["en_ewt-dev"]),
    "german": (["de_gsd-dev", "de_pud"], None),
    "french": (["fr_gsd-dev", "fr_sequoia-train"], None),
    "spanish": (["es_gsd-dev"], None),
    "italian": (["it_pud"], None),
    "dutch": (["nl_alpino-dev", "nl_lassysmall-dev"], None),
}
HELD_OUT_EVERY = 10
# The Dutch treebanks write a compound's lemma with its parts marked ("om_keren" for
# "omgekeerd"); the engine's lemma is the whole word, so the marks go.
COMPOUND_MARKS = {"dutch": "_"}


@dataclass
class Token:
    form: str
    begin: int  # code points into the sentence's text
    end: int
    upos: str
    lemma: str
    words: int = 1  # syntactic words it stands for


@dataclass
class Sentence:
    text: str
    tokens: list[Token] = field(default_factory=list)
    new_document: bool = False
    new_paragraph: bool = False


def _place(sentence: Sentence, forms: list[tuple[str, str, str, int]]) -> bool:
    """Finds each surface form in the text in turn; False when one does not fit."""
    at = 0
    for form, upos, lemma, words in forms:
        while at < len(sentence.text) and sentence.text[at].isspace():
            at += 1
        if not sentence.text.startswith(form, at):
            return False
        sentence.tokens.append(Token(form, at, at + len(form), upos, lemma, words))
        at += len(form)
    return sentence.text[at:].strip() == ""


def read(path: Path) -> list[Sentence]:
    """The sentences of one CoNLL-U file whose tokens can be placed in their text."""
    sentences = []
    with gzip.open(path, "rt", encoding="utf-8") as lines:
        block: list[str] = []
        for line in lines:
            line = line.rstrip("\n")
            if line:
                block.append(line)
                continue
            if block:
                if (sentence := _sentence(block)) is not None:
                    sentences.append(sentence)
                block = []
        if block and (sentence := _sentence(block)) is not None:
            sentences.append(sentence)
    return sentences


def _sentence(block: list[str]) -> Sentence | None:
    sentence = Sentence(text="")
    forms: list[tuple[str, str, str, int]] = []
    covered_until = 0  # words inside a multi-word token are not surface tokens
    pending_range: tuple[str, int] | None = None
    for line in block:
        if line.startswith("#"):
            key, _, value = line[1:].partition("=")
            key = key.strip()
            if key == "text":
                sentence.text = value.strip()
            elif key.startswith("newdoc"):
                sentence.new_document = True
            elif key.startswith("newpar"):
                sentence.new_paragraph = True
            continue
        columns = line.split("\t")
        if len(columns) < 4 or "." in columns[0]:
            continue  # empty nodes
        if "-" in columns[0]:
            first, last = (int(number) for number in columns[0].split("-"))
            pending_range = (columns[1], last - first + 1)
            covered_until = last
            continue
        number = int(columns[0])
        if pending_range is not None:
            form, words = pending_range
            forms.append((form, columns[3], columns[2], words))
            pending_range = None
        elif number > covered_until:
            forms.append((columns[1], columns[3], columns[2], 1))
    if not sentence.text or not _place(sentence, forms):
        return None
    return sentence


def split(language: str) -> tuple[list[Sentence], list[Sentence]]:
    """The training and the held-out sentences of a language."""
    training_files, held_out_files = FILES[language]
    training: list[Sentence] = []
    held_out: list[Sentence] = []
    for name in training_files:
        sentences = read(TREEBANKS / f"{name}.conllu.gz")
        if held_out_files is None:
            for index, sentence in enumerate(sentences):
                (held_out if index % HELD_OUT_EVERY == HELD_OUT_EVERY - 1 else training).append(sentence)
        else:
            training += sentences
    for name in held_out_files or []:
        held_out += read(TREEBANKS / f"{name}.conllu.gz")
    if mark := COMPOUND_MARKS.get(language):
        for sentence in training + held_out:
            for token in sentence.tokens:
                if token.lemma != mark:
                    token.lemma = token.lemma.replace(mark, "")
    return training, held_out


@dataclass
class Document:
    text: str
    sentences: list[tuple[int, int]]  # code-point spans of the gold sentences
    tokens: list[Token]               # offsets into the document's text


def documents(sentences: list[Sentence], size: int = 2000) -> list[Document]:
    """Running text of about `size` characters per document: sentences joined by a space,
    paragraphs by a blank line, a new document of the treebank starting a new one."""
    found: list[Document] = []
    current: Document | None = None
    for sentence in sentences:
        if current is None or sentence.new_document or len(current.text) >= size:
            current = Document("", [], [])
            found.append(current)
        elif current.text:
            current.text += "\n\n" if sentence.new_paragraph else " "
        offset = len(current.text)
        current.text += sentence.text
        current.sentences.append((offset, offset + len(sentence.text)))
        current.tokens += [Token(t.form, t.begin + offset, t.end + offset, t.upos, t.lemma, t.words)
                           for t in sentence.tokens]
    return found
