"""_cleanup releases the module's default engine; objects built over it keep it alive."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = textwrap.dedent("""
    import gc, pickle
    import _kelvra_sdk
    from engine_control import EngineControl

    control = EngineControl()
    control.keep_counters(True)
    rebuilt = pickle.loads(pickle.dumps(_kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {})))
    gc.collect()
    [default] = [h for h, kind in control.live_handles().items() if kind == "engine"]
    print(control.counters(default))       # the slot's reference and the analyzer's
    del _kelvra_sdk._cleanup
    print(control.counters(default), default in control.live_handles())
    del rebuilt
    gc.collect()
    print(control.counters(default), default in control.live_handles())
""")


def test_deleting_cleanup_releases_the_default_engine():
    run = subprocess.run([sys.executable, "-c", SCRIPT], cwd=HERE, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "(1, 1, 0)",
        "(1, 1, 1) True",
        "(1, 1, 2) False",
    ]
