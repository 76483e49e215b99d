"""Pipelines and documents travel to worker processes: a process pool and a Dask cluster of
2 worker processes give exactly the documents of a local loop, with a bundled domain and
with a domain of a folder of the caller's, and without any environment variable."""

import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor
from functools import partial

import dask.bag
import pytest
from dask.distributed import Client, LocalCluster

import kelvra

TEXTS = [
    "Dr. Jane Smith flew from Paris to New York on 12 March 2024.",
    "Zoë 😀 met Prof. Alan Turing in Zanzibar.\n\nThen Mr John Brown paid $1,250.00 in Timbuktu.",
    "",
    "Nothing to find here, only words.",
    "Ms Ada Lovelace of Globex Corp wrote from London to Timbuktu and back.",
]

FAR_PLACES = "lexicon: { Zanzibar, Timbuktu } = FarPlace;\n"


@pytest.fixture(scope="module")
def far_places(tmp_path_factory):
    """A folder with a domain of its own, found only through a pipeline's `domain_path`."""
    folder = tmp_path_factory.mktemp("domains")
    (folder / "far_places.rules").write_text(FAR_PLACES)
    kelvra.compile_rules(folder / "far_places.rules", folder / "far_places.kdom")
    return folder


@pytest.fixture(scope="module")
def dask_client():
    """Two worker processes, started once for the module, with no domain path in their
    environment."""
    with pytest.MonkeyPatch.context() as patch:
        patch.delenv("KELVRA_DOMAIN_PATH", raising=False)
        with (LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client):
            client.wait_for_workers(2)
            yield client


# Run in the worker processes; module-level so that both transports find them by name.
_worker_pipeline = None


def start_worker(pipeline):
    global _worker_pipeline
    _worker_pipeline = pipeline


def analyse(text):
    return _worker_pipeline(text)


def analyse_partition(texts, pipeline):
    return [pipeline(text) for text in texts]


def on_a_process_pool(pipeline, texts):
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn"),
                             initializer=start_worker, initargs=(pipeline,)) as pool:
        return list(pool.map(analyse, texts, chunksize=2))


def on_dask(client, pipeline, texts):
    on_each_worker = client.scatter(pipeline, broadcast=True)
    try:
        bag = dask.bag.from_sequence(texts, npartitions=3)
        return bag.map_partitions(analyse_partition, on_each_worker).compute()
    finally:
        on_each_worker.release()


@pytest.fixture(params=["process pool", "dask"])
def distributed_map(request, monkeypatch):
    """Maps texts through a pipeline on 2 worker processes, giving their documents in order."""
    if request.param == "dask":
        return partial(on_dask, request.getfixturevalue("dask_client"))
    monkeypatch.delenv("KELVRA_DOMAIN_PATH", raising=False)  # the workers inherit the environment
    return on_a_process_pool


def concepts(documents):
    return [[(c.uri, c.begin, c.end, c.text, dict(c.attributes), c.tokens) for c in document.concepts]
            for document in documents]


@pytest.mark.parametrize("pipeline, own_domain, expected", [
    ("english,english_entities", None, {"Person", "City", "Money", "Date", "Organisation"}),
    ("english,far_places", "domain_path", {"FarPlace"}),
    ("english,english_entities", "rules", {"Person", "FarPlace"}),
], ids=["bundled domain", "domain_path", "rules"])
def test_workers_give_the_documents_of_a_local_loop(distributed_map, pipeline, own_domain, expected,
                                                    far_places):
    """Rules given as text travel in the recipe: the workers compile their own domain."""
    own = {"domain_path": {"domain_path": far_places}, "rules": {"rules": FAR_PLACES}}
    with kelvra.load(pipeline, **own.get(own_domain, {})) as nlp:
        here = [nlp(text) for text in TEXTS]
        travelled = distributed_map(nlp, TEXTS)
    assert [d.text for d in travelled] == TEXTS
    assert [d.to_json() for d in travelled] == [d.to_json() for d in here]
    assert [d.tokens for d in travelled] == [d.tokens for d in here]
    assert concepts(travelled) == concepts(here)
    assert travelled == here
    assert {c.uri for d in travelled for c in d.concepts} >= expected


@pytest.mark.parametrize("closed", [False, True], ids=["open", "closed"])
def test_a_pipeline_pickles_its_recipe_even_when_closed(closed, far_places):
    """A pickle says how to build the pipeline, not how this process's engine is: a closed
    pipeline still sends its recipe, and what is rebuilt from it is open."""
    text = TEXTS[1]
    nlp = kelvra.load("english,far_places", domain_path=far_places,
                      engine_options={"form_cache_megabytes": 8})
    expected = nlp(text)
    if closed:
        nlp.close()
    rebuilt = pickle.loads(pickle.dumps(nlp))
    with rebuilt:
        assert not rebuilt.closed
        assert (rebuilt.pipeline, rebuilt.engine_options) == (nlp.pipeline, nlp.engine_options)
        assert rebuilt.engine_options["domain_path"] == str(far_places)
        assert rebuilt(text) == expected
    assert nlp.closed == closed
    if closed:
        with pytest.raises(ValueError, match="closed"):
            nlp(text)
    nlp.close()


def test_a_document_travels_in_its_compact_form():
    with kelvra.load("english,english_entities") as nlp:
        document = nlp(TEXTS[1])
    sent = pickle.dumps(document)
    # The compact form, not the JSON, which is many times larger.
    assert document.to_bytes() in sent and document.to_json().encode() not in sent
    assert len(sent) < len(document.to_json().encode())
    back = pickle.loads(sent)
    assert back == document and hash(back) == hash(document)
    assert back.language_source == document.language_source == "named"
    assert (back.tokens, back.concepts, back.sentences) == (document.tokens, document.concepts,
                                                           document.sentences)
    assert document.metadata()["tokens"] == len(document)
    assert back.results is None
    with pytest.raises(ValueError, match="no engine result"):
        back.metadata()
