"""Analyses a few sentences with the kelvra engine and prints what it found."""

import json

import _kelvra_sdk as kelvra

TEXTS = [
    "Dr. Watson arrived in London on Tuesday. He was tired, but the city welcomed him "
    "with 3 cups of tea and a warm fire!",
    "Die Kinder spielten im Garten, während ihre Eltern über das Wetter sprachen.",
]


def show(result) -> None:
    doc = json.loads(result.to_json())
    meta = json.loads(result.metadata())
    print(f"language {doc['language']} ({meta['language_source']}), id {doc['id']}, "
          f"{meta['sentences']} sentences, {meta['tokens']} tokens")
    for number, sentence in enumerate(doc["sentences"], 1):
        print(f"\n  sentence {number} [{sentence['begin']}:{sentence['end']}]")
        print(f"    {'literal':<14}{'pos':<7}{'stem':<12}{'head':<12}offsets")
        for token in sentence["tokens"]:
            print(f"    {token['literal']:<14}{token['pos']:<7}{token['stem']:<12}"
                  f"{token['head']:<12}{token['begin']}-{token['end']}")
    print()


def main() -> None:
    engine = kelvra.engine({"language": "auto"})
    print(f"kelvra engine {engine.property('version')}, languages: {engine.languages()}\n")
    analyzer = kelvra.analyzer(engine, {})
    for text in TEXTS:
        print(f"> {text}")
        show(analyzer.process_results(text, {}))


if __name__ == "__main__":
    main()
