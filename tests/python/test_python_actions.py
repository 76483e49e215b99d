"""Rules that call Python functions, end to end: from a Python program (the engine's plug-in
runs in this interpreter) and from the native host kelvra-analyze (the plug-in starts its
own interpreter)."""

import json
import os
import pathlib
import subprocess
import sys
import threading
import traceback
import types

import pytest

import _kelvra_sdk as K
from python_rules import domain_with_module
import kelvra

MODULE = "kelvra_test_actions"

ACTIONS = f"""\
import ctypes
import os
import sys
import threading

calls = []          # (function, language, document_id, thread, user data items)
nested_analyzer = None
nested_text = "one tick"


def note(name, user_data):
    calls.append((name, user_data.get("language"), user_data.get("document_id"),
                  threading.get_ident(), dict(user_data)))


def shout(user_data):
    note("shout", user_data)
    return True


def veto(user_data):
    note("veto", user_data)
    return False


def boom(user_data):
    raise ValueError(os.environ.get("KELVRA_TEST_MESSAGE", "bad value"))


def tick(user_data):
    user_data["ticks"] = user_data.get("ticks", 0) + 1
    note("tick", user_data)
    return "true"


def nest(user_data):
    # Another document analysed inside this action, on the same thread.
    before = context_words()
    inner = nested_analyzer.process_results(nested_text, {{"id": "inner"}})
    note("nest", user_data)
    contexts.append((before, context_words()))
    return inner.to_json() != ""


def nest_raising(user_data):
    # Another document analysed inside this action, which raises afterwards.
    nested_analyzer.process_results(nested_text, {{"id": "inner"}})
    raise LookupError("after the inner analysis")


def nest_failing(user_data):
    # Another document analysed inside this action, whose own action raises.
    try:
        nested_analyzer.process_results(nested_text, {{"id": "inner"}})
    except RuntimeError:
        note("nest_failing", user_data)
    return True


contexts = []       # (before, after) the nested analysis
released = []


class Sentinel:
    def __del__(self):
        released.append(True)


def keep(user_data):
    user_data["sentinel"] = Sentinel()
    contexts.append((context_words(), None))
    return True


def context_words():
    # The match context that the plug-in holds for this thread.
    import _kelvra_plugin
    image = ctypes.CDLL(_kelvra_plugin.__file__)
    current = image._ZN3kel6python21current_match_contextEv
    current.restype = ctypes.POINTER(ctypes.c_void_p * 4)
    return tuple(current().contents)


def where(user_data):
    # In the native host, the plug-in's own image must answer this import.
    import _kelvra_plugin
    with open(os.environ["KELVRA_TEST_RECORD"], "a") as record:
        record.write(f"{{user_data['language']}} {{_kelvra_plugin.__spec__.origin}}\\n")
    return True
"""

RULES = f"""\
rule: {{ "silly" {{ "person" }} = ::python::{MODULE}::shout }} = rule_context;
lexicon: {{ clown }} = ::python::{MODULE}::veto;
lexicon: {{ bomb }} = ::python::{MODULE}::boom;
lexicon: {{ tick }} = ::python::{MODULE}::tick;
lexicon: {{ nest }} = ::python::{MODULE}::nest;
lexicon: {{ nestfail }} = ::python::{MODULE}::nest_failing;
lexicon: {{ where }} = ::python::{MODULE}::where;
lexicon: {{ keep }} = ::python::{MODULE}::keep;
lexicon: {{ ghost }} = ::python::kelvra_test_no_such_module::anything;
lexicon: {{ nestraise }} = ::python::{MODULE}::nest_raising;
"""


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    with domain_with_module(tmp_path_factory.mktemp("python_actions"), "jokes", RULES, MODULE, ACTIONS) as folder:
        yield folder


@pytest.fixture
def actions(folder):
    import kelvra_test_actions as module
    for kept in (module.calls, module.contexts, module.released):
        kept.clear()
    yield module
    module.calls.clear()
    module.nested_analyzer = None
    module.nested_text = "one tick"


@pytest.fixture
def analyzer(folder):
    engine = K.engine({"domain_path": str(folder), "rarediroda": "true"})
    return K.analyzer(engine, {"pipeline": "english,jokes"})


def concepts(results):
    return [(c["uri"], c["begin"], c["end"])
            for s in json.loads(results.to_json())["sentences"] for c in s["concepts"]]


def test_a_python_target_annotates_and_false_takes_its_concept_out(analyzer, actions):
    results = analyzer.process_results("A silly person met a clown.", {"id": "doc-1"})
    assert concepts(results) == [("rule_context", 2, 14), ("shout", 8, 14)]
    assert [(name, language, doc) for name, language, doc, _, _ in actions.calls] == [
        ("veto", "english", "doc-1"), ("shout", "english", "doc-1")]


def test_a_domain_object_runs_the_actions_too(folder, actions):
    engine = K.engine({"domain_path": str(folder), "rarediroda": "true"})
    results = K.analyzer(engine, {"language": "english"}).process_results("A silly clown.", {"id": "d"})
    K.domain(engine, "jokes", {}).process(results)
    assert concepts(results) == []
    assert [c[:3] for c in actions.calls] == [("veto", "english", "d")]


def test_user_data_lives_for_one_document(analyzer, actions):
    first = analyzer.process_results("tick tick. And tick.", {"id": "first"})
    analyzer.process_results("tick", {"id": "second"})
    assert [(doc, items["ticks"]) for _, _, doc, _, items in actions.calls] == [
        ("first", 1), ("first", 2), ("first", 3), ("second", 1)]
    assert json.loads(first.to_json())["id"] == "first"


def test_an_engine_without_the_host_key_shares_this_interpreter(folder, actions):
    """Built from Python without "rarediroda", the plug-in must still use the running
    interpreter: a second one would break this process."""
    engine = K.engine({"domain_path": str(folder)})
    results = K.analyzer(engine, {"pipeline": "english,jokes"}).process_results("A silly person.", {})
    assert ("shout", 8, 14) in concepts(results)
    assert actions.calls[0][3] == threading.get_ident()


@pytest.mark.parametrize("message", ["bad value", "é" * 600])
def test_a_function_that_raises_fails_the_analysis_with_its_report(analyzer, actions, monkeypatch, message):
    monkeypatch.setenv("KELVRA_TEST_MESSAGE", message)
    with pytest.raises(RuntimeError) as raised:
        analyzer.process_results("The bomb.", {})
    report = str(raised.value)
    assert report.startswith("Python error: <class 'ValueError'>: ")
    assert message.startswith(report[len("Python error: <class 'ValueError'>: "):])
    assert len(report.encode()) <= 1023
    # The engine goes on working after the failure.
    assert concepts(analyzer.process_results("A silly person.", {})) == [("rule_context", 2, 14),
                                                                        ("shout", 8, 14)]


def test_a_module_that_is_missing_is_reported_once(analyzer, actions, capfd):
    capfd.readouterr()
    for _ in range(2):
        results = analyzer.process_results("A ghost.", {})
        assert concepts(results) == [("anything", 2, 7)], "no result keeps the capture"
    err = capfd.readouterr().err
    assert err.count("Error:[kelvra_plugin] Could not import kelvra_test_no_such_module module\n") == 1


# --- the exception handed to the kelvra package ------------------------------------------------

class NoteStandIn(types.ModuleType):
    """Stands in for the package's kelvra._action_errors: keeps what note() receives."""

    def __init__(self, raises=None):
        super().__init__("kelvra._action_errors")
        self.noted = []
        self.raises = raises

    def note(self, exception, module, function, file, line, domain):
        self.noted.append((exception, module, function, file, line, domain))
        if self.raises is not None:
            raise self.raises


@pytest.fixture
def noting(monkeypatch):
    stand_in = NoteStandIn()
    monkeypatch.setitem(sys.modules, "kelvra._action_errors", stand_in)
    return stand_in


BAD_VALUE = "Python error: <class 'ValueError'>: bad value"


def test_a_raising_function_is_noted_with_its_rule(analyzer, actions, noting):
    with pytest.raises(RuntimeError) as raised:
        analyzer.process_results("The bomb.", {})
    assert str(raised.value) == BAD_VALUE
    [(exception, *where)] = noting.noted
    assert where == [MODULE, "boom", "jokes.rules", 3, "jokes"]
    assert type(exception) is ValueError and exception.args == ("bad value",)
    assert traceback.extract_tb(exception.__traceback__)[-1].name == "boom"


def test_only_a_function_that_raises_is_noted(analyzer, actions, noting):
    results = analyzer.process_results("A silly person met a clown. tick", {})
    assert [name for name, *_ in actions.calls] == ["veto", "shout", "tick"]
    assert concepts(results)
    assert noting.noted == []


def test_a_domain_object_notes_its_rule_too(folder, actions, noting):
    engine = K.engine({"domain_path": str(folder), "rarediroda": "true"})
    results = K.analyzer(engine, {"language": "english"}).process_results("The bomb.", {})
    with pytest.raises(RuntimeError, match="bad value"):
        K.domain(engine, "jokes", {}).process(results)
    assert [where for _, *where in noting.noted] == [[MODULE, "boom", "jokes.rules", 3, "jokes"]]


@pytest.mark.parametrize("nested_text, noted", [
    ("tick", [(LookupError, "nest_raising", 10)]),
    # The inner rule while the inner analysis runs; the outer one again once it has ended.
    ("The bomb.", [(ValueError, "boom", 3), (RuntimeError, "nest_raising", 10)]),
])
def test_a_nested_analysis_notes_the_rule_acting_at_the_raise(analyzer, actions, noting, nested_text, noted):
    actions.nested_analyzer = analyzer
    actions.nested_text = nested_text
    with pytest.raises(RuntimeError):
        analyzer.process_results("nestraise", {})
    assert [(type(exception), function, line) for exception, _, function, _, line, _ in noting.noted] == noted


def test_an_inner_failure_that_the_action_catches_is_noted_once(analyzer, actions, noting):
    actions.nested_analyzer = analyzer
    actions.nested_text = "The bomb."
    analyzer.process_results("nestfail", {})
    assert [where for _, *where in noting.noted] == [[MODULE, "boom", "jokes.rules", 3, "jokes"]]


def no_note():
    return types.ModuleType("kelvra._action_errors")


def uncallable_note():
    module = types.ModuleType("kelvra._action_errors")
    module.note = "not a function"
    return module


@pytest.mark.parametrize("stand_in", [
    lambda: NoteStandIn(raises=RuntimeError("note failed")),
    lambda: NoteStandIn(raises=KeyboardInterrupt()),
    no_note,
    uncallable_note,
    lambda: None,
], ids=["raises", "interrupts", "no note", "uncallable note", "None"])
def test_a_note_that_fails_or_is_missing_changes_nothing(analyzer, actions, monkeypatch, stand_in):
    module = stand_in()
    monkeypatch.setitem(sys.modules, "kelvra._action_errors", module)
    with pytest.raises(RuntimeError) as raised:
        analyzer.process_results("The bomb.", {})
    assert str(raised.value) == BAD_VALUE
    if isinstance(module, NoteStandIn):
        assert len(module.noted) == 1, "the note was called"
    assert concepts(analyzer.process_results("A silly person.", {})) == [("rule_context", 2, 14),
                                                                        ("shout", 8, 14)]


def test_the_note_module_is_never_imported(analyzer, actions, monkeypatch):
    monkeypatch.delitem(sys.modules, "kelvra._action_errors", raising=False)
    with pytest.raises(RuntimeError):
        analyzer.process_results("The bomb.", {})
    assert "kelvra._action_errors" not in sys.modules


# Four threads meet the missing module at once: its import is slowed down so that each of
# them misses the module cache before the first import has failed.
MISSING_FROM_THREADS = """
import sys, threading, time
import _kelvra_sdk as K

class Slow:
    def find_spec(self, name, path=None, target=None):
        if name == "kelvra_test_no_such_module":
            time.sleep(0.3)
        return None

sys.meta_path.insert(0, Slow())
folder = sys.argv[1]
analyzer = K.analyzer(K.engine({"domain_path": folder, "rarediroda": "true"}), {"pipeline": "english,jokes"})
meet = threading.Barrier(4)

def work():
    meet.wait()
    for _ in range(3):
        analyzer.process_results("A ghost.", {})

threads = [threading.Thread(target=work) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""


def test_a_module_that_is_missing_is_named_once_by_many_threads(folder):
    ran = subprocess.run([sys.executable, "-c", MISSING_FROM_THREADS, str(folder)],
                         capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    assert ran.stderr.count("Could not import kelvra_test_no_such_module module") == 1, ran.stderr


def test_an_analysis_nested_in_an_action(analyzer, actions):
    actions.nested_analyzer = analyzer
    results = analyzer.process_results("nest tick", {"id": "outer"})
    assert [(name, doc) for name, _, doc, _, _ in actions.calls] == [
        ("tick", "inner"), ("nest", "outer"), ("tick", "outer")]
    # The outer document's own data again after the inner one ended.
    assert actions.calls[2][4] == {"language": "english", "document_id": "outer", "ticks": 1}
    assert ("nest", 0, 4) in concepts(results)
    # The outer match context again, once the inner analysis ended.
    [(before, after)] = actions.contexts
    assert before == after and all(before)


def test_the_outer_document_keeps_its_user_data_across_nested_analyses(analyzer, actions):
    """One dictionary for all the outer document's actions, before and after analyses nested
    in them, each of which has a dictionary of its own."""
    actions.nested_analyzer = analyzer
    actions.nested_text = "tick tick. And tick."
    analyzer.process_results("tick tick nest tick nest tick", {"id": "outer"})
    ticks = [(name, doc, items.get("ticks")) for name, _, doc, _, items in actions.calls]
    assert ticks == [("tick", "outer", 1), ("tick", "outer", 2),
                     ("tick", "inner", 1), ("tick", "inner", 2), ("tick", "inner", 3), ("nest", "outer", 2),
                     ("tick", "outer", 3),
                     ("tick", "inner", 1), ("tick", "inner", 2), ("tick", "inner", 3), ("nest", "outer", 3),
                     ("tick", "outer", 4)]
    # Nothing of an inner document leaks into the outer one's dictionary, or back.
    assert actions.calls[-1][4] == {"language": "english", "document_id": "outer", "ticks": 4}
    assert actions.calls[2][4] == {"language": "english", "document_id": "inner", "ticks": 1}
    # An inner analysis that fails gives the outer dictionary back all the same.
    actions.calls.clear()
    actions.nested_text = "tick. The bomb."
    analyzer.process_results("tick nestfail tick", {"id": "outer"})
    assert [(name, doc, items.get("ticks")) for name, _, doc, _, items in actions.calls] == [
        ("tick", "outer", 1), ("tick", "inner", 1), ("nest_failing", "outer", 1), ("tick", "outer", 2)]
    # The next document on this thread starts afresh.
    actions.calls.clear()
    analyzer.process_results("tick", {"id": "next"})
    assert [items for *_, items in actions.calls] == [{"language": "english", "document_id": "next", "ticks": 1}]


def test_an_action_leaves_no_context_and_no_user_data_behind(analyzer, actions):
    analyzer.process_results("Keep it.", {})
    [(during, _)] = actions.contexts
    assert all(during), "engine, sentence, rule and capture words set"
    assert during[2] == during[3], "a lexicon entry's whole match is its own concept"
    assert actions.context_words() == (None,) * 4
    assert actions.released == [True], "the document's user data was released at its end"


def test_threads_each_have_their_own_user_data(analyzer, actions):
    texts = [" ".join(["tick"] * (n % 5 + 1)) + f". Item {n}." for n in range(24)]
    alone = [analyzer.process_results(t, {"id": str(n)}).to_json() for n, t in enumerate(texts)]
    actions.calls.clear()
    together = [None] * len(texts)

    def work(part):
        for n in part:
            together[n] = analyzer.process_results(texts[n], {"id": str(n)}).to_json()

    threads = [threading.Thread(target=work, args=(range(k, len(texts), 4),)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone
    ticks = {}
    for _, _, doc, thread, items in actions.calls:
        ticks.setdefault(doc, []).append((thread, items["ticks"]))
    for n, seen in ticks.items():
        assert [count for _, count in seen] == list(range(1, int(n) % 5 + 2)), n
        assert len({thread for thread, _ in seen}) == 1


# --- the native host ------------------------------------------------------------------------

HOST = pathlib.Path(kelvra.library_folder, "bin", "kelvra-analyze")


def host(folder, tmp_path, *arguments, stdin=""):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_")}
    env.update(PYTHONPATH=str(folder), KELVRA_TEST_RECORD=str(tmp_path / "record"))
    return subprocess.run([str(HOST), "--engine-option", f"domain_path={folder}",
                           "--pipeline", "english,jokes", *arguments],
                          input=stdin, capture_output=True, text=True, env=env, timeout=120)


def test_the_native_host_links_no_python():
    linked = subprocess.run(["ldd", str(HOST)], capture_output=True, text=True, check=True).stdout
    assert "libkelvra" in linked and "libpython" not in linked


def test_the_native_host_runs_python_targets(folder, tmp_path):
    (tmp_path / "a.txt").write_text("A silly person met a clown.")
    (tmp_path / "b.txt").write_text("Look: where is it?")
    ran = host(folder, tmp_path, "--threads", "2", str(tmp_path / "a.txt"), str(tmp_path / "b.txt"), "-",
               stdin="tick tick")
    assert ran.returncode == 0, ran.stderr
    lines = [json.loads(line) for line in ran.stdout.splitlines()]
    found = [[c["uri"] for s in doc["sentences"] for c in s["concepts"]] for doc in lines]
    assert found == [["rule_context", "shout"], ["where"], ["tick", "tick"]]
    assert (tmp_path / "record").read_text() == "english built-in\n"


def test_the_native_host_reports_a_raising_function(folder, tmp_path):
    ran = host(folder, tmp_path, stdin="The bomb.")
    assert ran.returncode == 1 and ran.stdout == ""
    assert ran.stderr == ("kelvra-analyze: standard input: "
                          "Python error: <class 'ValueError'>: bad value\n")


def test_the_native_host_refuses_bad_usage(folder, tmp_path):
    ran = host(folder, tmp_path, "--threads", "0")
    assert ran.returncode == 2 and "--threads wants a number from 1 to 256" in ran.stderr
    missing = host(folder, tmp_path, str(tmp_path / "nothing.txt"))
    assert missing.returncode == 1
    assert missing.stderr.startswith(f"kelvra-analyze: {tmp_path / 'nothing.txt'}: cannot open it: ")
