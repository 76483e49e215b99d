# Generated from the module by tools/generate_stubs.py: do not edit.
from __future__ import annotations
import _kelvra_sdk
import typing
__all__: list[str] = ['read', 'token_records']
def read(text: str, results: _kelvra_sdk.results) -> tuple[str, str, bytes, bytes, bytes, bytes, list[str]]:
    """
    The result of `text` as tables: (id, language, sentences, tokens, concepts, attributes, texts).
    
    Records of native int32 fields: a sentence's begin, end, first token, token count, first
    concept, concept count; a token's begin, end, part of speech, lemma, stem; a concept's begin,
    end, uri, first token, token end, sentence, first attribute, attribute count; an attribute's
    name and value. Offsets count characters; other fields name an entry of `texts`.
    ValueError when the result is not one of `text`.
    """
def token_records(token_class: type[tuple[typing.Any, ...]], text: str, sentences: bytes, tokens: bytes, texts: list[str]) -> tuple[typing.Any, ...]:
    """
    The tokens of the records `read` gave, as instances of `token_class` (a tuple class that adds
    no fields): (text, begin, end, pos, lemma, stem, position, sentence index).
    """
