"""The plug-in bridge in a Python host: `plugin` driven through ctypes as the engine drives it.

The C++ host (tests/cpp/test_plugin_bridge.cpp) covers the conversions and error texts; these
tests cover what a Python host changes: its own interpreter, calls with the GIL released or
held, nested calls from Python code, and the end of a Python process.
"""

import importlib
import os
import subprocess
import sys
import textwrap
import threading
import types

import pytest

from plugin_driver import Plugin

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_HOST = b'{"rarediroda": "true", "language": "auto"}'


@pytest.fixture
def modules(tmp_path, monkeypatch):
    """A folder on sys.path for the test's rule modules; write(name, text) adds one."""
    monkeypatch.syspath_prepend(str(tmp_path))

    def write(name: str, text: str) -> None:
        (tmp_path / f"{name}.py").write_text(textwrap.dedent(text))
        importlib.invalidate_caches()

    yield write
    for name in [p.stem for p in tmp_path.glob("*.py")]:
        sys.modules.pop(name, None)


@pytest.fixture(params=[False, True], ids=["gil released", "gil held"])
def plugin(request, modules):
    driver = Plugin(gil_held=request.param)
    assert driver.initialize(PYTHON_HOST)
    yield driver
    driver.release_user_data()
    driver.clear_modules()


def run_host(script: str, *, cwd=None) -> subprocess.CompletedProcess:
    """`script` in a Python process of its own, with this folder on its path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, str(cwd or HERE)]))
    env.pop("KELVRA_LOG_LEVEL", None)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, cwd=cwd or HERE,
                          capture_output=True, text=True, timeout=120)


def test_calls_in_a_python_host(plugin, modules):
    """Each call operation works from a Python thread whether the caller released the GIL
    or holds it, and a raising function reaches the caller as code 3 with a decodable text."""
    modules("rules_a", """
        def text(*args):
            return "|".join(repr(a) for a in args)
        def fails():
            raise ValueError("\u00e9" * 600)
    """)
    assert plugin.text("call", "rules_a", "text", "a", "b") == "'a'|'b'"
    plugin.set_user_data(b"k", b"v")
    assert plugin.text("call_with_user_data", "rules_a", "text", "a") == "{'k': 'v'}|'a'"
    assert plugin.text("call_with_new_user_data", "rules_a", "text") == "{}"
    assert plugin.text("call_and_release_user_data", "rules_a", "text") == "{}"

    outcome = plugin.run("call", "rules_a", "fails")
    assert outcome.text is None and outcome.code == 3
    message = outcome.message.decode()  # whole characters only
    assert message.startswith("Python error: <class 'ValueError'>: \u00e9\u00e9")
    assert len(outcome.message) == 1022


def test_user_data_is_per_thread(plugin, modules):
    modules("rules_b", """
        def items(data):
            return repr(sorted(data.items()))
    """)
    plugin.set_user_data(b"who", b"main")
    seen = {}

    def worker(name):
        plugin.set_user_data(b"who", name.encode())
        seen[name] = plugin.text("call_with_user_data", "rules_b", "items")
        plugin.release_user_data()

    threads = [threading.Thread(target=worker, args=(f"t{i}",)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == {f"t{i}": f"[('who', 't{i}')]" for i in range(3)}
    assert plugin.text("call_with_user_data", "rules_b", "items") == "[('who', 'main')]"


def test_a_failed_import_is_retried_after_clear_modules(plugin, modules, capfd):
    assert plugin.run("call", "rules_later", "f").text is None
    assert plugin.run("call", "rules_later", "f").text is None
    modules("rules_later", """
        def f():
            return "there now"
    """)
    assert plugin.run("call", "rules_later", "f").text is None, "the failure is remembered"
    error = capfd.readouterr().err
    assert error.count("Error:[kelvra_plugin] Could not import rules_later module\n") == 1, error
    plugin.clear_modules()
    assert plugin.text("call", "rules_later", "f") == "there now"
    assert capfd.readouterr().err == ""


def test_the_function_is_the_modules_attribute_at_each_call(plugin, modules, monkeypatch):
    """Each call runs what getattr(module, name) gives at that moment: a replaced function (from
    outside, through the dictionary, or by the function itself while it runs), one that only the module's __getattr__ gives, a property of the module's class over an entry
    of its dictionary, the module type's own attribute over an entry of the same name, and the
    attribute of an object that stands in sys.modules for a module."""
    modules("rules_lookup", """
        def f(*args):
            return "first"

        def __class__(*args):
            return "the dictionary's entry"

        def rebinds(*args):
            global rebinds
            rebinds = lambda *args: "rebound"
            return "before"
    """)
    module = importlib.import_module("rules_lookup")
    assert [plugin.text("call", "rules_lookup", "f") for _ in range(2)] == ["first", "first"]
    module.f = lambda: "replaced"
    assert plugin.text("call", "rules_lookup", "f") == "replaced"
    vars(module)["f"] = lambda: "through the dictionary"
    assert plugin.text("call", "rules_lookup", "f") == "through the dictionary"
    assert [plugin.text("call", "rules_lookup", "rebinds") for _ in range(3)] == ["before", "rebound", "rebound"]

    class Callable:
        def __call__(self):
            return "called"
    module.f = Callable()
    assert plugin.text("call", "rules_lookup", "f") == "called"
    del Callable.__call__  # the same object, no longer callable: no call, no result
    assert plugin.run("call", "rules_lookup", "f").text is None

    del module.f
    module.__getattr__ = lambda name: lambda: f"{name} from __getattr__"
    assert plugin.text("call", "rules_lookup", "f") == "f from __getattr__"

    # The module's type, called without its name argument, raises.
    outcome = plugin.run("call", "rules_lookup", "__class__")
    assert outcome.code == 3 and outcome.message.startswith(b"Python error: <class 'TypeError'>"), outcome

    class WithProperty(types.ModuleType):
        @property
        def f(self):
            return lambda: "from a property"

    module.f = lambda: "shadowed"
    module.__class__ = WithProperty
    assert plugin.text("call", "rules_lookup", "f") == "from a property"

    monkeypatch.setitem(sys.modules, "rules_lookup_object", types.SimpleNamespace(f=lambda: "an object's"))
    assert plugin.text("call", "rules_lookup_object", "f") == "an object's"


def test_a_nested_call_may_replace_the_user_data_of_the_call_around_it(modules):
    """Importing the module runs Python code before the dictionary is passed; that code calls
    the plug-in again on this thread and replaces the user data. The outer function still gets
    the dictionary it was called with."""
    modules("rules_nested", """
        from plugin_driver import Plugin
        Plugin(gil_held=True).run("call_with_new_user_data", "rules_nested_helper", "f")

        def check(data):
            return data.get("owner", "lost")
    """)
    modules("rules_nested_helper", """
        def f(data):
            data["owner"] = "inner"
    """)
    plugin = Plugin(gil_held=False)
    plugin.initialize(PYTHON_HOST)
    plugin.set_user_data(b"owner", b"outer")
    assert plugin.text("call_with_user_data", "rules_nested", "check") == "outer"
    assert plugin.text("call_with_user_data", "rules_nested", "check") == "inner"
    plugin.release_user_data()
    plugin.clear_modules()


def test_user_data_that_a_nested_call_released_comes_back_when_the_call_returns(modules):
    """A document analysed inside a rule action starts user data of its own on this thread
    and releases it at its end; the document around it goes on with its own dictionary."""
    modules("rules_nested_document", """
        from plugin_driver import Plugin

        def analyse_another(data):
            inner = Plugin(gil_held=True)
            inner.release_user_data()
            inner.set_user_data(b"owner", b"inner")
            seen = inner.text("call_with_user_data", "rules_nested_document", "owner")
            inner.release_user_data()
            return seen

        def owner(data):
            return data.get("owner", "none")
    """)
    plugin = Plugin(gil_held=False)
    plugin.initialize(PYTHON_HOST)
    plugin.set_user_data(b"owner", b"outer")
    assert plugin.text("call_with_user_data", "rules_nested_document", "analyse_another") == "inner"
    assert plugin.text("call_with_user_data", "rules_nested_document", "owner") == "outer"
    plugin.release_user_data()
    assert plugin.text("call_with_user_data", "rules_nested_document", "owner") == "none"
    plugin.release_user_data()
    plugin.clear_modules()


def test_initialize_without_the_key_leaves_the_hosts_interpreter_alone():
    """A Python host whose configuration lacks "rarediroda": the plug-in must not start,
    release or finalise the interpreter, whichever way it is called."""
    run = run_host("""
        import threading
        from plugin_driver import Plugin
        for gil_held in (False, True):
            plugin = Plugin(gil_held)
            assert plugin.initialize(b"{}")
            assert plugin.initialize(b"[]")
            assert plugin.text("call", "textwrap", "dedent", "  x") == "x"
        threading.Thread(target=print, args=("still running",)).start()
    """)
    assert (run.returncode, run.stdout, run.stderr) == (0, "still running\n", "")


def test_the_end_of_a_python_host(tmp_path):
    """The host finalises its interpreter before the plug-in's static objects and thread data
    go: nothing touches Python then. The annotation factory was released before that, while
    the interpreter ran."""
    (tmp_path / "rules_end.py").write_text(textwrap.dedent("""
        import os, _kelvra_plugin

        class Factory:
            def __call__(self, capsule):
                return "range"
            def __del__(self, write=os.write):
                write(1, b"factory released\\n")

        def install():
            _kelvra_plugin.annotation_range = Factory()
            return "installed"

        def take(data, value):
            del _kelvra_plugin.annotation_range  # the plug-in's reference is the last one
            data["kept"] = value
            return value
    """))
    run = run_host(f"""
        from plugin_driver import ANNOTATION_HANDLE, Plugin
        plugin = Plugin()
        plugin.initialize({PYTHON_HOST!r})
        assert plugin.text("call", "rules_end", "install") == "installed"
        handle = (ANNOTATION_HANDLE, 0x1234)
        assert plugin.text("call_with_user_data", "rules_end", "take", handle) == "range"
        print("exiting", flush=True)
    """, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (0, "exiting\nfactory released\n", "")


def test_a_daemon_thread_inside_a_rule_function_at_exit():
    """Python ends a daemon thread that wants the GIL back while the interpreter finalises.
    Inside a rule function that thread is within a slot of the plug-in, which is noexcept: it
    must stop there, not abort the process."""
    run = run_host("""
        import os, tempfile, textwrap, threading, sys
        folder = tempfile.mkdtemp()
        with open(os.path.join(folder, "rules_spin.py"), "w") as f:
            f.write(textwrap.dedent('''
                import threading, time
                entered = threading.Event()
                def spin():
                    entered.set()
                    while True:
                        time.sleep(0.001)
            '''))
        sys.path.insert(0, folder)
        import rules_spin
        from plugin_driver import Plugin
        plugin = Plugin()
        plugin.initialize(b'{"rarediroda": "true"}')
        threading.Thread(target=plugin.run, args=("call", "rules_spin", "spin"), daemon=True).start()
        assert rules_spin.entered.wait(30)
        print("exiting", flush=True)
    """)
    assert (run.returncode, run.stdout, run.stderr) == (0, "exiting\n", "")

