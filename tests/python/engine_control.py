"""The engine's test-control interface, reached through ctypes.

It loads the very libkelvra.so that _kelvra_sdk uses (the same file gives the same image),
so overrides queued here are taken by the module's calls.
"""

import ctypes
import json
import os

import kelvra

TEXT, NULL = 1, 2


class EngineControl:
    def __init__(self) -> None:
        lib = ctypes.CDLL(os.path.join(kelvra.library_folder, "libkelvra.so"))
        lib.kelvra_test_fail_next.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p]
        lib.kelvra_test_fail_after_next.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p]
        lib.kelvra_test_reply_next.argtypes = [
            ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t,
            ctypes.c_int64, ctypes.c_int32,
        ]
        lib.kelvra_test_keep_counters.argtypes = [ctypes.c_bool]
        lib.kelvra_test_handle_counters.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_uint64)] * 3
        lib.kelvra_test_handle_counters.restype = ctypes.c_bool
        lib.kelvra_test_live_handles.restype = ctypes.c_char_p
        lib.kelvra_test_pause_next.argtypes = [ctypes.c_char_p, ctypes.c_int32]
        lib.kelvra_test_wait_paused.argtypes = [ctypes.c_int32]
        lib.kelvra_test_wait_paused.restype = ctypes.c_bool
        lib.kelvra_test_pause_timed_out.restype = ctypes.c_bool
        self._lib = lib

    def fail_next(self, function: str, code: int, message: str, *, after: bool = False) -> None:
        """The next call of `function` reports `code` and `message` (after doing its work)."""
        call = self._lib.kelvra_test_fail_after_next if after else self._lib.kelvra_test_fail_next
        call(function.encode(), code, message.encode())

    def reply_next(self, function: str, text: bytes | None = None, *, null: bool = False,
                   size: int = -1, boolean: int = -1) -> None:
        """The next call of `function` does no work and answers with what is given."""
        mode = NULL if null else (TEXT if text is not None else 0)
        data = text or b""
        self._lib.kelvra_test_reply_next(function.encode(), mode, data, len(data), size, boolean)

    def pause_next(self, function: str, timeout_ms: int) -> None:
        """The next call of `function` waits inside the engine until resume() or the timeout."""
        self._lib.kelvra_test_pause_next(function.encode(), timeout_ms)

    def wait_paused(self, timeout_ms: int) -> bool:
        """Waits (without the GIL, as ctypes calls do) until a call is paused."""
        return self._lib.kelvra_test_wait_paused(timeout_ms)

    def resume(self) -> None:
        self._lib.kelvra_test_resume()

    def pause_timed_out(self) -> bool:
        return self._lib.kelvra_test_pause_timed_out()

    def reset(self) -> None:
        self._lib.kelvra_test_reset()

    def keep_counters(self, on: bool) -> None:
        self._lib.kelvra_test_keep_counters(on)

    def counters(self, handle: int) -> tuple[int, int, int]:
        """(construct, add_ref, dec_ref) of a handle the engine knows."""
        values = [ctypes.c_uint64() for _ in range(3)]
        known = self._lib.kelvra_test_handle_counters(handle, *(ctypes.byref(v) for v in values))
        assert known, f"the engine never knew handle {handle:#x}"
        return tuple(v.value for v in values)

    def live_handles(self) -> dict[int, str]:
        """Live handle -> its kind."""
        return {h["handle"]: h["kind"] for h in json.loads(self._lib.kelvra_test_live_handles())}
