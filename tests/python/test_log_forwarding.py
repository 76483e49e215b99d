"""The engine's log messages reach one Python callable, from any thread, and nothing the
callable does travels back into the engine.

Registrations with the engine last for the process, so each scenario runs in a child
interpreter of its own.
"""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = """
import gc, sys, threading
import _kelvra_sdk as K

received = []
def keep(level, message):
    received.append((threading.current_thread().name, level, message))

def unknown_option(marker):
    # The engine names options it does not know in a debug line (level 10).
    K.engine({marker: "x"})

def seen(marker):
    return [r for r in received if marker in r[2]]
"""


def run_scenario(body: str) -> list[str]:
    run = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], cwd=HERE,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout.split("\n")[:-1] + ["stderr:" + line for line in run.stderr.splitlines()]


def test_messages_reach_the_callable_at_or_above_its_level():
    assert run_scenario("""
        K.add_logger(10, "test", keep)
        unknown_option("colour")
        [(thread, level, message)] = seen("colour")
        print(thread, level, message)
    """) == ["MainThread 10 engine options: ignoring unknown options colour"]
    assert run_scenario("""
        K.add_logger(20, "test", keep)
        unknown_option("colour")
        print(seen("colour"))
    """) == ["[]"]


def test_replacement_unset_and_a_second_add():
    """Every registration forwards to the newest callable; unset_logger silences all."""
    assert run_scenario("""
        first, second = [], []
        K.add_logger(10, "one", lambda level, message: first.append(message))
        K.add_logger(10, "two", lambda level, message: second.append(message))
        unknown_option("size")
        print(len([m for m in first if "size" in m]), len([m for m in second if "size" in m]))
        print(K.unset_logger(), K.unset_logger())
        unknown_option("shape")
        print([m for m in first + second if "shape" in m])
        K.add_logger(10, "three", keep)
        unknown_option("depth")
        print(len(seen("depth")))
    """) == ["0 2", "None None", "[]", "3"]


def test_the_callable_is_kept_alive_and_none_forwards_nothing():
    assert run_scenario("""
        import weakref
        class Logger:
            def __call__(self, level, message): received.append(("", level, message))
        logger = Logger()
        alive = weakref.ref(logger)
        K.add_logger(10, "test", logger)
        del logger
        gc.collect()
        unknown_option("kept")
        print(alive() is not None, len(seen("kept")))
        K.add_logger(10, "test", None)
        gc.collect()
        unknown_option("dropped")
        print(alive() is None, len(seen("dropped")))
    """) == ["True 1", "True 0"]


def test_what_the_callable_raises_is_reported_as_unraisable():
    assert run_scenario("""
        def failing(level, message):
            raise ValueError("logger broke on " + message)
        caught = []
        sys.unraisablehook = lambda report: caught.append(str(report.exc_value))
        K.add_logger(10, "test", failing)
        e = K.engine({"colour": "x"})          # the engine call itself succeeds
        print(e.property("colour"), [c for c in caught if "colour" in c])
    """) == ["x ['logger broke on engine options: ignoring unknown options colour']"]


def test_a_message_logged_inside_the_callable_is_not_forwarded_into_it():
    lines = run_scenario("""
        def reentrant(level, message):
            received.append(message)
            if "outer" in message:
                unknown_option("inner")        # logs while this thread forwards
        K.add_logger(10, "test", reentrant)
        unknown_option("outer")
        print([m for m in received if "inner" in m], len([m for m in received if "outer" in m]))
    """)
    assert lines == ["[] 1"]


def test_messages_from_a_thread_that_runs_the_engine_without_the_gil():
    """The analysis runs with the GIL released; its log message takes the GIL to forward."""
    assert run_scenario("""
        K.add_logger(20, "test", keep)
        analyzer = K.analyzer(K.engine({}), {"language": "english"})
        worker = threading.Thread(name="worker", target=lambda: analyzer.process_results(
            "word " * 300_000, {}))
        worker.start()
        worker.join()
        print([(thread, level) for thread, level, message in received
               if "analysing a long document" in message])
    """) == ["[('worker', 20)]"]


def test_a_logger_replaced_from_its_own_finaliser():
    """Dropping the old callable runs its __del__ outside the slot's lock."""
    assert run_scenario("""
        class Replaces:
            def __call__(self, level, message): pass
            def __del__(self): K.add_logger(10, "from __del__", keep)
        K.add_logger(10, "test", Replaces())
        K.add_logger(10, "test", lambda level, message: None)
        unknown_option("after")
        print(len(seen("after")) > 0)
    """) == ["True"]
