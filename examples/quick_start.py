"""The README's quick start: a pipeline, one document, its sentences, tokens and concepts."""

import logging

import kelvra

logging.basicConfig(level=logging.INFO, format="%(name)s %(levelname)s: %(message)s")
kelvra.enable_logging()  # the engine's own messages, through the standard logging module

with kelvra.load("english,english_entities") as nlp:
    document = nlp("Dr. Jane Smith visited Paris and New York on 12 March 2024.")
    for token in document:
        print(f"{token.text:<8} {token.pos:<6} {token.lemma:<8} {token.begin}-{token.end}")
    for concept in document.concepts:
        print(concept.uri, repr(concept.text), dict(concept.attributes))

# Many texts at once, each in the language identified: the engine works on several threads
# without the GIL.
texts = ["The children went home.", "Die Kinder gingen nach Hause.", "Les enfants sont rentrés chez eux."]
with kelvra.load() as nlp:
    for analysed in nlp.pipe(texts, threads=2):
        print(analysed.language, [token.lemma for token in analysed])
