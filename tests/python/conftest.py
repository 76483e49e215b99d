import gc

import pytest

from engine_control import EngineControl


@pytest.fixture(scope="session")
def engine_control() -> EngineControl:
    control = EngineControl()
    control.keep_counters(True)
    return control


@pytest.fixture(autouse=True)
def no_leaked_handles(engine_control):
    """Every engine handle a test creates is released by its end, and no override leaks."""
    engine_control.reset()
    before = engine_control.live_handles()
    yield
    engine_control.reset()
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
