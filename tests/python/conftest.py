import gc
import pickle

import pytest

import _kelvra_sdk

from engine_control import EngineControl


@pytest.fixture(scope="session")
def engine_control() -> EngineControl:
    control = EngineControl()
    control.keep_counters(True)
    return control


@pytest.fixture(scope="session", autouse=True)
def default_engine_built():
    """Unpickling builds the module's default engine, which lives until the module goes:
    built once here, it is not counted against the first test that unpickles."""
    pickle.loads(pickle.dumps(_kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {})))


@pytest.fixture(autouse=True)
def no_leaked_handles(request, engine_control, default_engine_built):
    """Every engine handle a test creates is released by its end, and no override leaks."""
    engine_control.reset()
    before = engine_control.live_handles()
    yield
    engine_control.reset()
    # The other fixtures of the test are torn down by now; their values go too.
    request.node.funcargs.clear()
    gc.collect()
    left = {h: kind for h, kind in engine_control.live_handles().items() if h not in before}
    assert not left, f"the test left engine objects alive: {left}"


@pytest.fixture
def new_handles(engine_control):
    """Returns, when called, the handles created since the fixture started, with their kinds."""
    before = set(engine_control.live_handles())

    def created() -> dict[int, str]:
        return {h: k for h, k in engine_control.live_handles().items() if h not in before}

    return created
