"""Analyses a few sentences with the kelvra engine and prints what it found."""

import json
import sys
import tempfile
from pathlib import Path

import _kelvra_sdk as kelvra

TEXTS = [
    "Dr. Watson arrived in London on Tuesday. He was tired, but the city welcomed him "
    "with 3 cups of tea and a warm fire!",
    "Die Kinder spielten im Garten, während ihre Eltern über das Wetter sprachen.",
]


def show(result: kelvra.results) -> None:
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


ENTITIES = ("Dr. Jane Smith of Initech Inc flew from Paris to New York on 12 March 2024, "
            "and the trip cost $1,250.00.")


def show_concepts(result: kelvra.results, text: str) -> None:
    for sentence in json.loads(result.to_json())["sentences"]:
        for found in sentence["concepts"]:
            attributes = ", ".join(f"{k}={v}" for k, v in found.get("attributes", {}).items())
            covered = text[found["begin"]:found["end"]]
            print(f"    {found['uri']:<14}{found['begin']:>4}-{found['end']:<5}{covered:<18}"
                  f"{attributes}".rstrip())
    print()


RULE_ACTIONS = Path(__file__).parent / "rule_actions"
PEOPLE = "Dr. Jane Smith met Prof. Alan Turing and Mr Bean in Paris."


def rule_actions() -> None:
    """A rule whose Python function reads its match and adds a concept with attributes."""
    sys.path.insert(0, str(RULE_ACTIONS))  # where the engine imports people_actions from
    with tempfile.TemporaryDirectory() as folder:
        kelvra.compile_domain("", {"source": str(RULE_ACTIONS / "people.rules"),
                                   "output": f"{folder}/people.kdom"})
        analyzer = kelvra.analyzer(kelvra.engine({"domain_path": folder}), {"pipeline": "english,people"})
    result = analyzer.process_results(PEOPLE, {})
    print(f"> {PEOPLE}\n  concepts of examples/rule_actions/people.rules (Person added by Python):")
    show_concepts(result, PEOPLE)


def main() -> None:
    engine = kelvra.engine({"language": "auto"})
    print(f"kelvra engine {engine.property('version')}, languages: {engine.languages()}\n")
    analyzer = kelvra.analyzer(engine, {})
    for text in TEXTS:
        print(f"> {text}")
        show(analyzer.process_results(text, {}))

    # The bundled English domain, applied by the analyzer's pipeline in the same call.
    print(f"> {ENTITIES}\n  concepts of the bundled domain english_entities:")
    with_domain = kelvra.analyzer(engine, {"pipeline": "english,english_entities"})
    result = with_domain.process_results(ENTITIES, {})
    show_concepts(result, ENTITIES)
    print("  kept by a filter of {Person, City}:")
    show_concepts(kelvra.filter({"Person", "City"}).process(result), ENTITIES)

    mixed = TEXTS[0] + "\n\n" + TEXTS[1]
    sections = json.loads(kelvra.lid(engine, {}).language_identification_section(mixed))
    print("  language of each paragraph:",
          ", ".join(f"{s['begin']}-{s['end']} {s['language']}" for s in sections))
    print()

    rule_actions()


if __name__ == "__main__":
    main()
