"""Tells whether a Python thread ran while another thread's call was inside the engine.

Run as a script (so that KELVRA_LOCK_GIL can be set before _kelvra_sdk loads): prints
"released" when the main thread ran Python code during the paused engine call, and
"held" when the call kept the GIL until its pause ran out.
"""

import pathlib
import sys
import threading

import _kelvra_sdk
import kelvra
from engine_control import EngineControl

PAUSE_MS = 1500


def bundled_domain_name() -> str:
    return sorted(pathlib.Path(kelvra.library_folder, "domains").glob("*.kdom"))[0].stem


def call_to_probe(name: str):
    """The bound method, its arguments, and the engine function it pauses in."""
    engine = _kelvra_sdk.engine({})
    analyzer = _kelvra_sdk.analyzer(engine, {"language": "english"})
    if name in ("process_results", "process"):
        return getattr(analyzer, name), ("Some text.", {}), "dax_api_analyze_document"
    results = analyzer.process_results("Some text.", {})
    if name == "domain.process":
        domain = _kelvra_sdk.domain(engine, bundled_domain_name(), {})
        return domain.process, (results,), "dax_api_domain_process"
    if name == "filter.process":
        return _kelvra_sdk.filter({"City"}).process, (results,), "dax_api_filter_process"
    raise ValueError(name)


def probe(name: str, control: EngineControl) -> str:
    call, arguments, engine_function = call_to_probe(name)
    control.pause_next(engine_function, PAUSE_MS)
    worker = threading.Thread(target=call, args=arguments)
    worker.start()
    assert control.wait_paused(10_000), "the call never reached the engine"
    # Running this line needs the GIL: while the paused call holds it, this thread waits
    # for the pause to run out.
    control.resume()
    worker.join()
    return "held" if control.pause_timed_out() else "released"


if __name__ == "__main__":
    print(probe(sys.argv[1], EngineControl()))
