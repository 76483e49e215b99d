"""Tells whether a Python thread ran while another thread's call was inside the engine.

Run as a script (so that KELVRA_LOCK_GIL can be set before _kelvra_sdk loads): prints
"released" when the main thread ran Python code during the paused engine call, and
"held" when the call kept the GIL until its pause ran out.
"""

import sys
import threading

import _kelvra_sdk
from engine_control import EngineControl

PAUSE_MS = 1500


def probe(method: str, control: EngineControl) -> str:
    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": "english"})
    control.pause_next("dax_api_analyze_document", PAUSE_MS)
    worker = threading.Thread(target=getattr(analyzer, method), args=("Some text.", {}))
    worker.start()
    assert control.wait_paused(10_000), "the analysis never reached the engine"
    # Running this line needs the GIL: while the paused call holds it, this thread waits
    # for the pause to run out.
    control.resume()
    worker.join()
    return "held" if control.pause_timed_out() else "released"


if __name__ == "__main__":
    print(probe(sys.argv[1], EngineControl()))
