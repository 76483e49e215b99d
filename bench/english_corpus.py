"""The English corpus of the analysis benchmarks: manual-page prose (man_pages.py), as
documents of about 2 KB cut on paragraph boundaries or as one large document.

Documents are joined from paragraphs with a blank line between them, so the 2 KB documents
and the one large document hold the same words.
"""

from man_pages import english_prose

SEED = 7
DOCUMENT_BYTES = 2048
PARAGRAPH_BREAK = "\n\n"


def paragraphs(megabytes: float) -> list[str]:
    """Paragraphs of the pages in a fixed order until they make `megabytes` of UTF-8 once
    joined; the pages start over when there are fewer."""
    wanted = int(megabytes * 1024 * 1024)
    kept, size = [], 0
    while True:
        size_before = size
        for prose in english_prose(SEED):
            for paragraph in prose:
                kept.append(paragraph)
                size += len(paragraph.encode()) + len(PARAGRAPH_BREAK)
                if size >= wanted:
                    return kept
        if size == size_before:
            raise SystemExit("no English prose under /usr/share/man (man-db and manpages install it)")


def documents_of_about(texts: list[str], size: int = DOCUMENT_BYTES) -> list[str]:
    """Consecutive paragraphs joined until each document reaches `size` bytes; a paragraph
    is never cut, so a long one makes a longer document."""
    documents, current, length = [], [], 0
    for paragraph in texts:
        current.append(paragraph)
        length += len(paragraph.encode()) + len(PARAGRAPH_BREAK)
        if length >= size:
            documents.append(PARAGRAPH_BREAK.join(current))
            current, length = [], 0
    if current:
        documents.append(PARAGRAPH_BREAK.join(current))
    return documents


def one_document(texts: list[str]) -> str:
    return PARAGRAPH_BREAK.join(texts)


def word_count(texts: list[str]) -> int:
    """Whitespace-separated words: the count that every speed is given in."""
    return sum(len(text.split()) for text in texts)
