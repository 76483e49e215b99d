"""Documents as HTML, to look at their annotations: one self-contained page, or the
fragment a notebook shows.

The text keeps its line breaks; each concept is a framed box with a label of its URI and
attributes, a concept inside another is a box inside it, and each token shows its part of
speech, Universal tag and lemma on hover (`title`). Two concepts that overlap without one
holding the other cannot both be boxes in HTML: the later one is cut where the earlier
ends, its pieces framed with dashed sides where they were cut, labelled on the first and
linked by `data-concept`. Everything from the document is escaped. No script, no file or
address outside the page.
"""

from __future__ import annotations

import zlib
from collections.abc import Iterable
from html import escape

from .document import Concept, Document, Sentence, Token

__all__ = ["PAGE_END", "document_html", "page_start", "render"]

STYLE = """\
.kelvra-render{font:16px/2.6 system-ui,sans-serif;color:#1d1d1f}
.kelvra-render section{margin:0 0 2em}
.kelvra-render h2{font-size:1.05em;line-height:1.4;margin:0 0 .3em}
.kelvra-render .about{font-size:.8em;line-height:1.4;color:#666;margin:0 0 .6em}
.kelvra-render .text{white-space:pre-wrap;overflow-wrap:anywhere}
.kelvra-render .concept{background:hsl(var(--hue) 85% 55% / .14);
 border:1.5px solid hsl(var(--hue) 60% 42%);border-radius:5px;padding:2px 3px;margin:0 1px}
.kelvra-render .concept.cut{border-right-style:dashed;border-radius:5px 0 0 5px;margin-right:0}
.kelvra-render .concept.continued{border-left-style:dashed;border-radius:0 5px 5px 0;margin-left:0}
.kelvra-render .concept.cut.continued{border-radius:0}
.kelvra-render .label{font-size:.62em;font-weight:600;color:hsl(var(--hue) 70% 28%);
 margin-right:.35em;vertical-align:.15em;user-select:none}
.kelvra-render .label .attribute{font-weight:400}
.kelvra-render .token:hover{background:#ffe27a;border-radius:2px}
.kelvra-render .empty{color:#666;font-style:italic}
"""

#: What closes a page begun with `page_start`.
PAGE_END = "</div>\n</body>\n</html>\n"


def render(documents: Document | Iterable[Document], *, title: str = "kelvra") -> str:
    """A self-contained HTML page of one document or several, in order, with their concepts
    and tokens marked (see the module's description)."""
    given: list[object] = [documents] if isinstance(documents, Document) else list(documents)
    sections = []
    for number, document in enumerate(given, 1):
        if not isinstance(document, Document):
            raise TypeError(f"kelvra.render takes a Document or an iterable of them, "
                            f"not one of {type(document).__name__}")
        sections.append(document_html(document, f"Document {number}", style=False))
    return page_start(title) + "".join(sections) + PAGE_END


def page_start(title: str) -> str:
    """The head of a page and the opening of its body, for `document_html(..., style=False)`
    sections to follow and `PAGE_END` to close."""
    return ("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{escape(title)}</title>\n<style>\n{STYLE}</style>\n</head>\n<body>\n"
            "<div class=\"kelvra-render\">\n")


def document_html(document: Document, caption: str | None = None, *, style: bool = True) -> str:
    """One document as a `<section>`: a heading (`caption`, else its id), its language and
    counts, and its marked text; with `style` wrapped with the page's style, for a notebook
    or any page of one's own."""
    heading = escape(caption if caption is not None else f"Document {document.id}")
    about = (f"{escape(document.language)} · sentences {len(document.sentences)} · "
             f"tokens {len(document)} · concepts {len(document.concepts)} · id {escape(document.id)}")
    text = _marked_text(document) if document.text else '<span class="empty">(empty text)</span>'
    section = (f"<section>\n<h2>{heading}</h2>\n<p class=\"about\">{about}</p>\n"
               f"<div class=\"text\">{text}</div>\n</section>\n")
    if not style:
        return section
    return f"<div class=\"kelvra-render\">\n<style>\n{STYLE}</style>\n{section}</div>\n"


def _marked_text(document: Document) -> str:
    parts: list[str] = []
    at = 0
    for sentence in document.sentences:
        parts.append(escape(document.text[at:sentence.begin]))
        parts.append(_SentenceWriter(document, sentence).html())
        at = sentence.end
    parts.append(escape(document.text[at:]))
    return "".join(parts)


class _SentenceWriter:
    """Writes a sentence piece by piece, between every place where a token or a concept
    starts or ends, with the concepts over each piece open around it, outer ones first.
    A concept closed while it goes on (another crossed it) is opened again as a continued
    piece."""

    def __init__(self, document: Document, sentence: Sentence) -> None:
        self.document, self.sentence = document, sentence
        self.concepts = sorted(sentence.concepts, key=lambda c: (c.begin, -c.end))
        self.parts: list[str] = []
        self.open: list[tuple[Concept, int]] = []  # with the index of its opening tag in parts
        self.numbers = {id(concept): number for number, concept in enumerate(self.concepts)}
        self.pieces: dict[int, int] = {}  # id of a concept -> pieces opened

    def html(self) -> str:
        sentence, text = self.sentence, self.document.text
        places = {sentence.begin, sentence.end}
        places.update(place for c in self.concepts for place in (c.begin, c.end))
        places.update(place for t in sentence.tokens for place in (t.begin, t.end))
        cuts = sorted(place for place in places if sentence.begin <= place <= sentence.end)
        tokens = iter(sentence.tokens)
        token = next(tokens, None)
        for begin, end in zip(cuts, cuts[1:]):
            self._open_only([c for c in self.concepts if c.begin <= begin and end <= c.end], begin)
            while token is not None and token.end <= begin:
                token = next(tokens, None)
            piece = escape(text[begin:end])
            if token is not None and token.begin <= begin and end <= token.end:
                piece = f'<span class="token" title="{escape(self._token_title(token))}">{piece}</span>'
            self.parts.append(piece)
        self._open_only([], sentence.end)
        return '<span class="sentence">' + "".join(self.parts) + "</span>"

    def _open_only(self, wanted: list[Concept], at: int) -> None:
        kept = 0
        while kept < min(len(self.open), len(wanted)) and self.open[kept][0] is wanted[kept]:
            kept += 1
        while len(self.open) > kept:
            concept, opening = self.open.pop()
            if concept.end > at:  # closed before its end: marked as cut
                self.parts[opening] = self.parts[opening].replace('class="concept', 'class="concept cut', 1)
            self.parts.append("</span>")
        for concept in wanted[kept:]:
            self.open.append((concept, len(self.parts)))
            self.parts.append(self._opening(concept))

    def _opening(self, concept: Concept) -> str:
        piece = self.pieces.get(id(concept), 0)
        self.pieces[id(concept)] = piece + 1
        number = self.numbers[id(concept)]
        attributes = (f'class="concept{" continued" if piece else ""}" '
                      f'data-concept="s{self.sentence.position}c{number}" '
                      f'data-uri="{escape(concept.uri)}" style="--hue:{_hue(concept.uri)}" '
                      f'title="{escape(_concept_title(concept))}"')
        if piece:
            return f"<span {attributes}>"
        label = "".join(f' <span class="attribute">{escape(key)}={escape(value)}</span>'
                        for key, value in concept.attributes.items())
        return (f'<span {attributes}><span class="label"><span class="uri">{escape(concept.uri)}'
                f"</span>{label}</span>")

    def _token_title(self, token: Token) -> str:
        return f"{token.pos} · {token.upos} · lemma {token.lemma}"


def _concept_title(concept: Concept) -> str:
    attributes = "".join(f"\n{key} = {value}" for key, value in concept.attributes.items())
    return f"{concept.uri} [{concept.begin}:{concept.end}]{attributes}"


def _hue(uri: str) -> int:
    # The same URI takes the same colour on every page and in every run.
    return zlib.crc32(uri.encode("utf-8")) % 360
