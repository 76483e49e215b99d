"""Inputs built to break the engine: a domain file nested a hundred thousand levels deep, an
action that adds a concept to every sentence of a long text, a rule target with a hundred
thousand attributes. Each runs in a child process with a generous timeout, so that a crash or
a run that never ends fails its test rather than the suite; the child also checks what it got."""

import subprocess
import sys
import textwrap

import _kelvra_sdk as K

# Seconds for runs that take a few seconds (the action's, ten on a busy machine) and took
# minutes or never ended before: a test of finishing, not of speed.
GENEROUS = 120


def run_child(script: str, folder) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), str(folder)], cwd=folder,
                          capture_output=True, text=True, timeout=GENEROUS)


def compile_domain(folder, name: str, rules: str) -> None:
    (folder / f"{name}.rules").write_text(rules)
    K.compile_domain("", {"source": str(folder / f"{name}.rules"), "output": str(folder / f"{name}.kdom")})


def test_a_deeply_nested_domain_file_is_refused_with_its_name(tmp_path):
    levels = 100_000
    (tmp_path / "deep.kdom").write_text('{"format": "kelvra-domain", "version": '
                                        + "[" * levels + "]" * levels + "}")
    run = run_child("""
        import sys, kelvra
        try:
            kelvra.load("english,deep", domain_path=sys.argv[1])
        except RuntimeError as error:
            print(str(error)[:2000])
        else:
            print("loaded")
    """, tmp_path)
    assert run.returncode == 0, run.stderr[-2000:]
    message = run.stdout.strip()
    assert f"domain file {tmp_path / 'deep.kdom'} is damaged: its JSON nests deeper than" in message
    assert len(message) < 1000


ADDER = """\
from kelvra.package.lib.kelvra_plugin import match_info


def add(user_data):
    match_info().capture().add_concept("Added")
    return True
"""


def test_an_action_adding_a_concept_to_every_sentence_of_a_long_text_finishes(tmp_path):
    """Each added concept was compared with every concept of the document before it."""
    (tmp_path / "kelvra_hostile_adder.py").write_text(ADDER)
    compile_domain(tmp_path, "adder", "lexicon: { tick } = ::python::kelvra_hostile_adder::add;\n")
    run = run_child("""
        import collections, json, sys
        sys.path.insert(0, sys.argv[1])
        import _kelvra_sdk as K
        analyzer = K.analyzer(K.engine({"domain_path": sys.argv[1]}), {"pipeline": "english,adder"})
        result = json.loads(analyzer.process_results("A tick. " * 200_000, {}).to_json())
        concepts = [c for sentence in result["sentences"] for c in sentence["concepts"]]
        counts = collections.Counter(c["uri"] for c in concepts)
        spans = {(c["begin"], c["end"]) for c in concepts if c["uri"] == "Added"}
        print(dict(counts), len(spans), min(spans), max(spans))
    """, tmp_path)
    assert run.returncode == 0, run.stderr[-2000:]
    # One "add" concept per tick and one "Added" over the same token, none twice.
    assert run.stdout.split() == ["{'add':", "200000,", "'Added':", "200000}", "200000",
                                  "(2,", "6)", f"({8 * 199_999 + 2},", f"{8 * 199_999 + 6})"]


def test_a_target_with_a_hundred_thousand_attributes_annotates_each_match(tmp_path):
    """Each attribute of a target was looked for among those the concept had already."""
    count, matches = 100_000, 20
    attributes = ", ".join(f'a{i}: "{i}"' for i in range(count))
    # A name given twice keeps its first place and takes the value given last.
    compile_domain(tmp_path, "wide", f'lexicon: {{ tick }} = Wide({attributes}, a7: "again");\n')
    run = run_child(f"""
        import sys
        import kelvra
        nlp = kelvra.load("english,wide", domain_path=sys.argv[1])
        doc = nlp("tick " * {matches} + "tock.")
        expected = [(f"a{{i}}", "again" if i == 7 else str(i)) for i in range({count})]
        print(len(doc.concepts), sum(list(c.attributes.items()) == expected for c in doc.concepts),
              {{c.text for c in doc.concepts}})
    """, tmp_path)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split() == [str(matches), str(matches), "{'tick'}"]
