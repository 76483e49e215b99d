"""Which calls let other Python threads run while the engine works."""

import os
import subprocess
import sys

import pytest

from gil_probe import probe

HERE = os.path.dirname(os.path.abspath(__file__))


def probe_in_process(method: str, lock_gil: str | None) -> str:
    env = {k: v for k, v in os.environ.items() if k != "KELVRA_LOCK_GIL"}
    if lock_gil is not None:
        env["KELVRA_LOCK_GIL"] = lock_gil
    run = subprocess.run([sys.executable, os.path.join(HERE, "gil_probe.py"), method],
                         env=env, cwd=HERE, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


@pytest.mark.parametrize("call, outcome", [
    ("process_results", "released"),
    ("domain.process", "released"),
    ("process", "held"),
    ("filter.process", "held"),
])
def test_which_calls_let_other_threads_run(engine_control, call, outcome):
    """While these calls work in the engine, another Python thread takes the GIL and runs;
    the others keep it until the engine is done."""
    assert probe(call, engine_control) == outcome


@pytest.mark.parametrize("value, outcome", [
    ("true", "held"),
    ("True", "held"),
    ("TRUE", "released"),
    ("1", "released"),
    ("", "released"),
    (None, "released"),
])
def test_kelvra_lock_gil_read_at_load(value, outcome):
    """KELVRA_LOCK_GIL set to exactly "true" or "True" before the module loads keeps the GIL."""
    assert probe_in_process("process_results", value) == outcome
    assert probe_in_process("domain.process", value) == outcome


def test_lock_gil_is_read_once_at_load(engine_control, monkeypatch):
    """Setting the variable after the module loaded changes nothing."""
    monkeypatch.setenv("KELVRA_LOCK_GIL", "true")
    assert probe("process_results", engine_control) == "released"



EXIT_SCRIPT = """
import threading, time
import _kelvra_sdk
from engine_control import EngineControl

control = EngineControl()
analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": "english"})
control.pause_next("dax_api_analyze_document", 10_000)
threading.Thread(target=analyzer.process_results, args=("Some text.", {}), daemon=True).start()
assert control.wait_paused(10_000)

class ResumeWhileFinalising:
    def __del__(self):
        # Runs while the interpreter finalises: the paused analysis now returns.
        control.resume()
        time.sleep(0.5)

resumer = ResumeWhileFinalising()
print("exiting", flush=True)
"""


def test_a_daemon_thread_back_from_the_engine_at_exit_does_not_abort():
    """The thread that comes back while the interpreter finalises never runs Python again,
    and the process ends normally."""
    run = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], cwd=HERE, capture_output=True,
                         text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "exiting\n"), run.stderr
    assert "terminate" not in run.stderr
