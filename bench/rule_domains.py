"""Generated rule text compiled into domains, and matching timed apart from the analysis,
for the rule benchmarks (bench_matchers.py, bench_rule_constructs.py).

A domain changes a result in place, so every timed pass gets results analysed for it
beforehand, outside the timed part.
"""

import json
import time
from collections import Counter
from collections.abc import Callable, Iterable
from pathlib import Path

import _kelvra_sdk as K
import kelvra


def engine_and_analyzer(folder: Path) -> tuple[K.engine, K.analyzer]:
    """An engine that finds the domains compiled into `folder`, and its English analyzer."""
    engine = K.engine({"domain_path": str(folder)})
    return engine, K.analyzer(engine, {"pipeline": "english"})


def load_domain(engine: K.engine, folder: Path, name: str, rules: str) -> K.domain:
    """Compiles `rules` into FOLDER/NAME.kdom and loads it; the engine's domain path holds
    `folder`."""
    source = folder / f"{name}.rules"
    source.write_text(rules)
    kelvra.compile_rules(source, folder / f"{name}.kdom", name=name)
    return K.domain(engine, name, {})


def processor_seconds(work: Callable[[], object]) -> float:
    start = time.process_time()
    work()
    return time.process_time() - start


def matching_seconds(domain: K.domain, analyzer: K.analyzer, texts: Iterable[str]) -> float:
    """One pass of the domain over fresh results of `texts`; only the matching is timed."""
    results = [analyzer.process_results(text, {}) for text in texts]

    def match() -> None:
        for result in results:
            domain.process(result)

    return processor_seconds(match)


def concepts_and_tokens(domain: K.domain | None, analyzer: K.analyzer, texts: Iterable[str],
                        ) -> tuple[Counter[str], int, int]:
    """What the domain finds in `texts` (concepts by URI; none without a domain), their
    tokens and sentences."""
    found: Counter[str] = Counter()
    tokens = sentences = 0
    for text in texts:
        result = analyzer.process_results(text, {})
        if domain is not None:
            domain.process(result)
        for sentence in json.loads(result.to_json())["sentences"]:
            sentences += 1
            tokens += len(sentence["tokens"])
            found.update(concept["uri"] for concept in sentence.get("concepts", []))
    return found, tokens, sentences
