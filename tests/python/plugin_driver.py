"""Drives the exported object `plugin` of _kelvra_plugin through ctypes, as the engine does.

The engine reads the object with dlsym and calls its virtual operations: the object's first
word points at its slots, in declaration order, and each slot takes the object first. It
loads the module's own file, so this is the image that Python imported.

`Plugin(gil_held=False)` calls like the engine inside an analysis that released the GIL;
`Plugin(gil_held=True)` calls with the GIL held, as a nested call from Python code does (and
then checks that no Python error is left pending).
"""

import ctypes

import _kelvra_plugin

TEXT, PYTHON_OBJECT, ANNOTATION_HANDLE = 1, 0x1000, 0x2000
UNTOUCHED_CODE, UNTOUCHED_MESSAGE = -7, b"untouched"


class ApiStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("message", ctypes.c_char * 1024)]


class PluginArgument(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("value", ctypes.c_void_p)]


class PluginArguments(ctypes.Structure):
    """A libstdc++ std::vector<PluginArgument>: begin, end, end of storage."""
    _fields_ = [("begin", ctypes.c_void_p), ("end", ctypes.c_void_p), ("capacity", ctypes.c_void_p)]


class MatchContext(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in ("engine", "sentence", "rule", "capture")]


class Outcome:
    def __init__(self, text: bytes | None, status: ApiStatus) -> None:
        self.text = text
        self.code = status.code
        self.message = status.message  # up to the first zero byte

    def __repr__(self) -> str:
        return f"Outcome({self.text!r}, {self.code}, {self.message[:80]!r})"


_CALLS = ("call_with_new_user_data", "call_and_release_user_data", "call", "call_with_user_data")


class Plugin:
    def __init__(self, gil_held: bool = False) -> None:
        self._library = (ctypes.PyDLL if gil_held else ctypes.CDLL)(_kelvra_plugin.__file__)
        prototype = ctypes.PYFUNCTYPE if gil_held else ctypes.CFUNCTYPE
        instance = ctypes.c_void_p.in_dll(self._library, "plugin")
        self._this = ctypes.addressof(instance)
        slots = ctypes.cast(instance.value, ctypes.POINTER(ctypes.c_void_p))

        def slot(index, result, *arguments):
            return prototype(result, ctypes.c_void_p, *arguments)(slots[index])

        self._initialize = slot(0, ctypes.c_bool, ctypes.c_char_p)
        call_arguments = (ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(PluginArguments),
                          ctypes.POINTER(ApiStatus))
        self._calls = {name: slot(1 + i, ctypes.c_void_p, *call_arguments) for i, name in enumerate(_CALLS)}
        self._release_user_data = slot(5, None)
        self._free_result = slot(6, None, ctypes.c_void_p)
        self._clear_modules = slot(7, None)
        self._set_match_context = slot(8, None, ctypes.POINTER(MatchContext))
        self._set_user_data = slot(9, None, ctypes.c_char_p, ctypes.c_char_p)

    def initialize(self, configuration: bytes | None) -> bool:
        return self._initialize(self._this, configuration)

    def run(self, operation: str, module: str, function: str, *arguments) -> Outcome:
        """One call operation; `arguments` are texts (str or bytes) or (kind, value) pairs."""
        entries = (PluginArgument * max(len(arguments), 1))()
        kept = []
        for entry, argument in zip(entries, arguments):
            if isinstance(argument, (str, bytes)):
                data = ctypes.create_string_buffer(argument.encode() if isinstance(argument, str) else argument)
                kept.append(data)
                entry.kind, entry.value = TEXT, ctypes.addressof(data)
            else:
                entry.kind, entry.value = argument
        begin = ctypes.addressof(entries)
        end = begin + ctypes.sizeof(PluginArgument) * len(arguments)
        vector = PluginArguments(begin, end, end)
        status = ApiStatus(UNTOUCHED_CODE, UNTOUCHED_MESSAGE)
        result = self._calls[operation](self._this, module.encode(), function.encode(),
                                        ctypes.byref(vector), ctypes.byref(status))
        text = ctypes.string_at(result) if result else None
        self._free_result(self._this, result)
        return Outcome(text, status)

    def text(self, operation: str, module: str, function: str, *arguments) -> str | None:
        outcome = self.run(operation, module, function, *arguments)
        return None if outcome.text is None else outcome.text.decode()

    def release_user_data(self) -> None:
        self._release_user_data(self._this)

    def clear_modules(self) -> None:
        self._clear_modules(self._this)

    def set_match_context(self, *words: int) -> None:
        self._set_match_context(self._this, ctypes.byref(MatchContext(*words)))

    def set_user_data(self, key: bytes | None, value: bytes | None) -> None:
        self._set_user_data(self._this, key, value)
