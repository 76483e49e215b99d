"""Prints how many engine calls per second a Python program makes through _kelvra_sdk.

Run with the project's venv: .venv/bin/python bench/bench_engine_calls.py
"""

import time

import _kelvra_sdk


def rate(label: str, call, seconds: float = 1.0) -> None:
    count, start = 0, time.perf_counter()
    while (elapsed := time.perf_counter() - start) < seconds:
        for _ in range(1000):
            call()
        count += 1000
    print(f"{label:<40} {count / elapsed:>12,.0f} calls/s  {elapsed / count * 1e6:8.2f} us/call")


def main() -> None:
    engine = _kelvra_sdk.engine({"language": "english"})
    rate("engine.property('language')", lambda: engine.property("language"))
    rate("engine.languages()", engine.languages)
    rate("engine.info()", engine.info)
    rate("engine({}) and its release", lambda: _kelvra_sdk.engine({}))


if __name__ == "__main__":
    main()
