# Generated from the module by tools/generate_stubs.py: do not edit.
from __future__ import annotations
import _kelvra_sdk
__all__: list[str] = ['read']
def read(text: str, results: _kelvra_sdk.results) -> tuple[str, str, bytes, bytes, list[str], list[str], list[tuple[str, int, int, dict[str, str], int, int, int]]]:
    """
    The result of `text` as tables: (id, language, sentences, tokens, pos_names, forms, concepts).
    
    `sentences` packs six int32 per sentence (begin, end, first token, token count, first concept,
    concept count), `tokens` five per token (begin, end, part of speech in `pos_names`, lemma and
    stem in `forms`); offsets count characters. A concept is (uri, begin, end, attributes,
    first token, token end, sentence). ValueError when the result is not one of `text`.
    """
