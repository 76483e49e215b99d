"""The process ends cleanly while daemon threads are still inside the engine: in rule actions,
in nested analyses, in a logger. Python ends such a thread when it wants the GIL during
finalisation; the native code it is in must let it wait for the process to end rather than
abort or crash.

Each scenario is a child process, run several times: whether a thread is caught waiting for
the GIL at the moment of exit is a race."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import _kelvra_sdk as K
import kelvra

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = pathlib.Path(kelvra.library_folder, "bin", "kelvra-analyze")
RUNS = 6

MODULE = "exit_actions"
ACTIONS = """\
import threading
import _kelvra_sdk as K

analyzer = None
spinning = threading.Event()
options = {"id": "d"}


def analyse_for_ever(text):
    spinning.set()
    while True:
        analyzer.process_results(text, options)


def spawn(user_data):
    # A daemon thread that analyses without end, its documents running this domain's actions.
    if not spinning.is_set():
        spinning.set()
        threading.Thread(target=analyse_for_ever, args=("tick and tock and tick",), daemon=True).start()
    return True


def tick(user_data):
    user_data["ticks"] = user_data.get("ticks", 0) + 1
    return True


def log_to_python(user_data):
    K.add_logger(10, "exit", lambda level, message: None)
    return True


def start_native(user_data):
    # In the native host: this interpreter's own analyzer over the same domain.
    global analyzer
    if analyzer is None:
        import os
        engine = K.engine({"domain_path": os.environ["EXIT_DOMAIN_PATH"], "rarediroda": "true"})
        analyzer = K.analyzer(engine, {"pipeline": "english,exits"})
        options["bogus_option"] = "1"  # named in a debug line at every analysis
    return spawn(user_data)
"""

RULES = f"""\
lexicon: {{ spawn }} = ::python::{MODULE}::spawn;
lexicon: {{ tick }} = ::python::{MODULE}::tick;
lexicon: {{ logger }} = ::python::{MODULE}::log_to_python;
lexicon: {{ native }} = ::python::{MODULE}::start_native;
"""

PRELUDE = f"""
import sys, threading, time
import _kelvra_sdk as K
sys.path.insert(0, {{folder!r}})
import {MODULE} as actions
engine = K.engine({{{{"domain_path": {{folder!r}}, "rarediroda": "true"}}}})
actions.analyzer = K.analyzer(engine, {{{{"pipeline": "english,exits"}}}})
"""

# What the main thread does before it ends; the daemon threads are inside the engine then.
ENDINGS = {
    "returns": ("", 0),
    "sys.exit(3)": ("sys.exit(3)", 3),
    "raises": ("raise SystemExit('bye')", 1),
}

# How the daemon threads got into the engine.
STARTS = {
    "a thread started by an action": """
        actions.analyzer.process_results("spawn", {})
        assert actions.spinning.wait(30)
    """,
    "threads on a shared result through a domain": """
        domain = K.domain(engine, "exits", {})
        shared = actions.analyzer.process_results("tick tick tick", {})
        def again():
            while True:
                domain.process(shared)
        for _ in range(3):
            threading.Thread(target=again, daemon=True).start()
    """,
    "threads logging into Python": """
        # Long enough that threads are caught inside it, giving the GIL up and wanting it back.
        K.add_logger(10, "exit", lambda level, message: sum(range(2000)))
        def again():
            while True:
                actions.analyzer.process_results("tick", {"bogus_option": "1"})
        for _ in range(3):
            threading.Thread(target=again, daemon=True).start()
    """,
}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exits")
    (folder / f"{MODULE}.py").write_text(ACTIONS)
    (folder / "exits.rules").write_text(RULES)
    K.compile_domain("", {"source": str(folder / "exits.rules"), "output": str(folder / "exits.kdom")})
    return folder


def outcome(run: subprocess.CompletedProcess) -> tuple[int, str]:
    return run.returncode, run.stderr


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("start", STARTS)
def test_the_interpreter_ends_with_daemon_threads_inside_the_engine(folder, start, ending):
    statement, status = ENDINGS[ending]
    script = (PRELUDE.format(folder=str(folder)) + textwrap.dedent(STARTS[start])
              + "time.sleep(0.05)\n" + statement + "\n")
    expected_stderr = "bye\n" if ending == "raises" else ""
    for _ in range(RUNS):
        run = subprocess.run([sys.executable, "-c", script], cwd=HERE, capture_output=True,
                             text=True, timeout=120)
        assert outcome(run) == (status, expected_stderr)


def test_the_native_host_ends_with_a_logger_and_a_daemon_thread_analysing(folder):
    """One action registers a logger, another leaves a daemon thread analysing (and logging)
    in the host's interpreter; the host finalises it at exit."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_")}
    env.update(PYTHONPATH=os.pathsep.join([str(folder), os.path.dirname(K.__file__)]),
               EXIT_DOMAIN_PATH=str(folder))
    for _ in range(RUNS):
        run = subprocess.run([str(HOST), "--engine-option", f"domain_path={folder}",
                              "--pipeline", "english,exits"],
                             input="logger native", capture_output=True, text=True, env=env, timeout=120)
        assert (run.returncode, run.stderr) == (0, "")
        assert '"uri":"start_native"' in run.stdout.replace(" ", "")
