"""Analyses many documents on worker processes with `concurrent.futures`, and shows that
pipelines, documents, domains and filters travel between processes.

A `kelvra.Pipeline` pickles as its recipe (the pipeline text and engine options), never as
its engine: a worker that unpickles one builds an engine of its own. Documents travel back
in their compact binary form (`Document.to_bytes`, about twice the size of the text).
`_kelvra_sdk.domain` and `filter` pickle by recipe too (a domain by its name, found again
in the worker; a filter by its concept names).

Run: python examples/scale_out_processes.py
"""

from __future__ import annotations

import multiprocessing
from collections import Counter
from concurrent.futures import ProcessPoolExecutor
from functools import partial

import _kelvra_sdk
import kelvra

PEOPLE = ["Dr. Jane Smith", "Prof. Alan Turing", "Ms Ada Lovelace", "Mr John Brown"]
CITIES = ["Paris", "London", "New York", "Berlin", "Tokyo", "Warsaw"]


def documents(count: int) -> list[str]:
    """Short, different texts with people, cities, dates and sums of money."""
    return [f"{PEOPLE[i % len(PEOPLE)]} flew from {CITIES[i % len(CITIES)]} to "
            f"{CITIES[(i + 1) % len(CITIES)]} on {i % 28 + 1} March {1990 + i % 30}. "
            f"The ticket cost ${1000 + 7 * i:,}.00 and the hotel was fine."
            for i in range(count)]


# Each worker process keeps the pipeline it was started with. The initializer runs once per
# worker, so the engine is built once per worker, not once per document: building one
# costs more than analysing a short document.
_pipeline: kelvra.Pipeline | None = None


def start_worker(pipeline: kelvra.Pipeline) -> None:
    global _pipeline
    _pipeline = pipeline  # already rebuilt: unpickling it built this worker's engine


def analyse(text: str) -> kelvra.Document:
    """The document goes back whole here, to compare it; a large job would send back only
    what it keeps, since the caller reads every document it is sent on one core."""
    assert _pipeline is not None, "the pool's initializer sets the pipeline"
    return _pipeline(text)


def annotate(domain: _kelvra_sdk.domain, keep: _kelvra_sdk.filter, text: str) -> kelvra.Document:
    """Analyses in the worker, then applies a domain and a filter that came from the parent."""
    made_here = analyse(text).results
    assert made_here is not None, "a document made in this process has its engine result"
    domain.process(made_here)  # adds the domain's concepts to the result, in place
    keep.process(made_here)  # then drops every concept the filter does not name
    return kelvra.Document.from_results(text, made_here)


def worker_pool(pipeline: kelvra.Pipeline) -> ProcessPoolExecutor:
    # "spawn" starts each worker as a fresh interpreter. Python 3.13's default on Linux,
    # "fork", copies this process as it is: a lock that another thread holds at that moment
    # (an analysis in `pipe`, a logging handler) stays held for ever in the copy, and the
    # worker hangs. "forkserver" is safe too.
    return ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn"),
                               initializer=start_worker, initargs=(pipeline,))


def main() -> None:
    texts = documents(400)

    # 1. A pipeline of a language and a bundled domain, sent to 2 workers. `chunksize` sends
    #    the texts 25 at a time, so there are few messages between the processes.
    with kelvra.load("english,english_entities") as nlp:
        with worker_pool(nlp) as pool:
            travelled = list(pool.map(analyse, texts, chunksize=25))
        here = [nlp(text) for text in texts]
    found = Counter(concept.uri for document in travelled for concept in document.concepts)
    print(f"{len(travelled)} documents analysed by 2 worker processes; concepts found: "
          + ", ".join(f"{uri} {count}" for uri, count in sorted(found.items())))
    # Documents compare equal by their text and analysis: the workers found what this process finds.
    print(f"the same documents as analysing them here: {travelled == here}")

    # 2. A domain and a filter travel with each task: `partial` binds them to the function,
    #    and each task (a chunk of 50 texts) carries them once. In the worker the domain is
    #    rebuilt over the module's default engine, which finds bundled domains and those on
    #    KELVRA_DOMAIN_PATH (set it for a domain of your own, or put it in the pipeline with
    #    `kelvra.load(..., domain_path=...)`, which travels with the pipeline).
    entities = _kelvra_sdk.domain(_kelvra_sdk.engine({}), "english_entities", {})
    people_and_cities = _kelvra_sdk.filter({"Person", "City"})
    with kelvra.load("english") as language_only, worker_pool(language_only) as pool:
        kept = list(pool.map(partial(annotate, entities, people_and_cities), texts, chunksize=50))
    kept_uris = Counter(concept.uri for document in kept for concept in document.concepts)
    print("a domain and a filter applied in the workers kept only: "
          + ", ".join(f"{uri} {count}" for uri, count in sorted(kept_uris.items())))


# Needed with "spawn": each worker imports this file, and must not start pools of its own.
if __name__ == "__main__":
    main()
