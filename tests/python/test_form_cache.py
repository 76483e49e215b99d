"""Word forms described once per thread and kept across documents: whatever the cache holds,
each document's JSON is the one it gets with no cache at all."""

import json
import threading

import pytest

from _kelvra_sdk import analyzer, engine

# The same spellings in different roles and cases, so that a form's lemma per part of
# speech and its letter case are put to the test when they come from the cache.
DOCUMENTS = [
    ("english", "Apple sells apples. An apple a day keeps Dr. Smith away. They run; the run ended."),
    ("english", "The runs were long and the children ran home. Smith runs 3.5 km at 8:00 every day!"),
    ("english", "apples, APPLES and Apples: the mice saw 12 mice. May I? In May it rains."),
    ("german", "Die Kinder gingen nach Hause. Das Laufen macht Spaß, wir laufen gern."),
    ("german", "Kinder laufen schnell. Haus und Häuser, das Haus am See. Im Mai regnet es."),
]


def json_of(analysing, language: str, text: str) -> dict:
    return json.loads(analysing[language].process_results(text, {}).to_json())


def analysers(options: dict) -> dict:
    made = engine(options)
    return {language: analyzer(made, {"language": language}) for language in ("english", "german")}


@pytest.fixture(scope="module")
def expected() -> list[dict]:
    uncached = analysers({"form_cache_megabytes": "0"})
    return [json_of(uncached, language, text) for language, text in DOCUMENTS]


def test_cold_warm_and_disabled_caches_give_the_same_json_on_every_thread(expected):
    cached, uncached = analysers({}), analysers({"form_cache_megabytes": "0"})
    failures = []

    def work(rotation: int) -> None:
        # Each thread starts cold and meets the documents in its own order, three times.
        order = DOCUMENTS[rotation:] + DOCUMENTS[:rotation]
        for _ in range(3):
            for language, text in order:
                index = DOCUMENTS.index((language, text))
                for name, analysing in (("cached", cached), ("uncached", uncached)):
                    if json_of(analysing, language, text) != expected[index]:
                        failures.append((name, rotation, index))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_a_full_cache_starts_afresh_and_earlier_results_keep_their_words(expected):
    small = analysers({"form_cache_megabytes": "1"})
    kept = small["english"].process_results(DOCUMENTS[0][1], {})
    # Thousands of new forms fill the thread's megabyte within the document, which forgets
    # them between its sentences; the next document starts a new store.
    many_forms = " ".join(f"Zorp{n}x runs. The zorp{n}x ran." for n in range(3000))
    assert json_of(small, "english", many_forms) == json_of(analysers({"form_cache_megabytes": "0"}),
                                                           "english", many_forms)
    for index, (language, text) in enumerate(DOCUMENTS):
        assert json_of(small, language, text) == expected[index]
    assert json.loads(kept.to_json()) == expected[0]


def test_the_cache_size_is_an_engine_option_in_whole_megabytes():
    assert engine({}).property("form_cache_megabytes") == "32"
    assert engine({"form_cache_megabytes": "0"}).property("form_cache_megabytes") == "0"
    for wrong in ("", "-1", "1.5", "lots", "4194304"):
        with pytest.raises(RuntimeError, match="form_cache_megabytes.*whole number of megabytes"):
            engine({"form_cache_megabytes": wrong})
