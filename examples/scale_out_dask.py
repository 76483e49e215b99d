"""Analyses many documents on a Dask cluster: here a local one of 2 worker processes, the
same code as on a cluster of many machines.

Install Dask with the package's extra: pip install "kelvra[dask]".
Run: python examples/scale_out_dask.py
"""

from __future__ import annotations

import os
from collections import Counter
from itertools import product

import dask.bag
from dask.distributed import Client, Future, LocalCluster

import kelvra

SENTENCES = [
    "{person} opened an office in {city} in {year}.",
    "In {year}, {person} wrote to a friend in {city} about the weather.",
]


def documents() -> list[str]:
    """Short, different texts: every sentence with every person, city and year."""
    people = ["Dr. Jane Smith", "Prof. Alan Turing", "Mr John Brown", "Ms Ada Lovelace"]
    cities = ["Paris", "London", "Berlin", "Tokyo", "Warsaw"]
    return [sentence.format(person=person, city=city, year=year)
            for sentence, person, city, year
            in product(SENTENCES, people, cities, range(1990, 2010))]


def analyse_partition(texts: list[str], nlp: kelvra.Pipeline) -> list[tuple[kelvra.Document, int]]:
    """Runs in a worker: its partition of the texts through the worker's own pipeline. Each
    document goes back with the worker's process id, to show who did what.

    A document travels in its compact binary form (about twice the size of the text) and
    is read into a document again on arrival, on the caller's one core. A large job sends
    back only what it keeps (its concepts, counts), or stores the results from the worker
    (`kelvra.write_documents`)."""
    return [(nlp(text), os.getpid()) for text in texts]


def main() -> None:
    texts = documents()
    # Worker processes, not threads: each has its own interpreter, so Python's work around
    # the analysis (building the documents) runs in parallel too. Dask starts them with
    # "spawn", a fresh interpreter each: safe in a process that already runs engines.
    # Dask's status pages listen on port 8787 of every network interface by default; here
    # they take a free port of this machine only.
    with (LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                       dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client):
        # `scatter(..., broadcast=True)` sends the pipeline to every worker once. It travels
        # as its recipe, and each worker, unpickling it, builds its own engine and keeps it
        # for every task that names the future. Passing `nlp` itself to `map_partitions`
        # works too, but then each partition would carry the recipe and build an engine.
        with kelvra.load("english,english_entities") as nlp:
            on_each_worker: Future[kelvra.Pipeline] = client.scatter(nlp, broadcast=True)
            here = [nlp(text) for text in texts]

        # 8 partitions of 100 texts, each one task: a worker gets a few, one at a time.
        bag = dask.bag.from_sequence(texts, npartitions=8)
        analysed = bag.map_partitions(analyse_partition, on_each_worker).compute()

    travelled = [document for document, _ in analysed]
    found = Counter(concept.uri for document in travelled for concept in document.concepts)
    per_worker = Counter(pid for _, pid in analysed)
    print(f"{len(travelled)} documents analysed on {len(per_worker)} Dask workers "
          f"({', '.join(str(count) for count in sorted(per_worker.values()))} documents each)")
    print("concepts found: " + ", ".join(f"{uri} {count}" for uri, count in sorted(found.items())))
    # Documents come back in the order of the texts, equal to those analysed here.
    print(f"the same documents as analysing them here: {travelled == here}")


# Needed: Dask's worker processes import this file, and must not start clusters of their own.
if __name__ == "__main__":
    main()
