"""A document as CoNLL-U, the Universal Dependencies treebanks' format.

Each sentence with tokens gets `# sent_id` and `# text`, then a line of ten tab-separated
columns per token: ID FORM LEMMA UPOS XPOS FEATS HEAD DEPREL DEPS MISC, with the Universal
tag as UPOS, the engine's part of speech as XPOS and `_` where the engine has nothing (it
does not parse dependencies). MISC has `SpaceAfter=No` where the next character of the text
is not white space. A field may hold no tab or line break, and the `# text` line must match
the forms, so each run of white space inside a form, a lemma or the text is one blank there.
"""

from __future__ import annotations

import re

from .document import Document, Sentence, Token

__all__ = ["sentence_id_prefix", "to_conllu"]

_WHITE_SPACE = re.compile(r"\s+")
# The treebanks' tools split a sentence id at white space, and a slash is theirs to mark
# the parts of a parallel treebank.
_NOT_IN_IDS = re.compile(r"[\s/]+")


def to_conllu(document: Document, sentence_ids: str | None = None) -> str:
    """The CoNLL-U of `document`: its sentences one after another, each ended by a blank line.

    Sentence ids are `<sentence_ids>-1`, `-2`, ...; `sentence_ids` defaults to the
    document's id, so that documents of different texts written into one file keep their
    sentences apart. A sentence without tokens is left out (the format has no empty sentence),
    so an empty document gives "".
    """
    prefix = sentence_id_prefix(document.id if sentence_ids is None else sentence_ids)
    return "".join(_sentence(document, sentence, f"{prefix}-{sentence.position + 1}")
                   for sentence in document.sentences if sentence.tokens)


def sentence_id_prefix(name: str) -> str:
    """A name (a document's id, a file's path) as a prefix of CoNLL-U sentence ids: each run
    of white space or slashes as one underscore."""
    return _NOT_IN_IDS.sub("_", name.strip()) or "_"


def _sentence(document: Document, sentence: Sentence, sentence_id: str) -> str:
    lines = [f"# sent_id = {sentence_id}", f"# text = {_one_line(sentence.text)}"]
    lines += [_token_line(document, token, number) for number, token in enumerate(sentence.tokens, 1)]
    return "\n".join(lines) + "\n\n"


def _token_line(document: Document, token: Token, number: int) -> str:
    following = document.text[token.end:token.end + 1]
    misc = "SpaceAfter=No" if following and not following.isspace() else "_"
    return "\t".join([str(number), _field(token.text), _field(token.lemma),
                      token.upos, token.pos,
                      "_", "_", "_", "_", misc])


def _field(text: str) -> str:
    return _one_line(text) or "_"


def _one_line(text: str) -> str:
    return _WHITE_SPACE.sub(" ", text).strip()
