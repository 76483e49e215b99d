"""Objects whose __init__ or __setstate__ never ran raise TypeError naming their class,
as `self` of every method and as every argument, instead of handing C++ raw memory.

Each check runs in a child interpreter: before the guard these calls crashed it.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def run_python(script: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=HERE,
                          capture_output=True, text=True, timeout=120)


# A pickle that names the class and carries no state: unpickling never calls __setstate__.
STATELESS_ANALYZER = (b'\x80\x04\x95\x1f\x00\x00\x00\x00\x00\x00\x00\x8c\x0b_kelvra_sdk\x94'
                      b'\x8c\x08analyzer\x94\x93\x94)\x81\x94.')


@pytest.mark.parametrize("call, named", [
    ("pickle.dumps(K.engine.__new__(K.engine))", "engine"),
    ("K.analyzer.__new__(K.analyzer).process_results('x', {})", "analyzer"),
    ("K.results.__new__(K.results).to_json()", "results"),
    ("K.analyzer(K.engine.__new__(K.engine), {})", "engine"),
    (f"pickle.loads({STATELESS_ANALYZER!r}).process('x', {{}})", "analyzer"),
    # A failed __setstate__ leaves the instance as __new__ made it.
    ("a = K.analyzer.__new__(K.analyzer)\n"
     "try: a.__setstate__(None)\nexcept TypeError: pass\n"
     "a.filename()", "analyzer"),
])
def test_known_crashes_raise_type_error(call, named):
    run = run_python("import pickle\nimport _kelvra_sdk as K\ntry:\n"
                     + textwrap.indent(call, "    ")
                     + "\nexcept TypeError as error:\n    print(error)\n")
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == (f"_kelvra_sdk.{named} object is not initialised: "
                                  "its __init__ or __setstate__ never ran")


SWEEP = """
    import json, pathlib
    import _kelvra_sdk as K
    import kelvra

    # A live instance of each class, to fill the arguments that are not under test.
    def live(name):
        if name == "engine": return K.engine({})
        if name == "analyzer": return K.analyzer(K.engine({}), {})
        if name == "results": return live("analyzer").process_results("Some text.", {})
        if name == "lid": return K.lid(K.engine({}), {})
        if name == "filter": return K.filter({"City"})
        if name == "domain":
            bundled = pathlib.Path(kelvra.library_folder, "domains")
            return K.domain(K.engine({}), sorted(bundled.glob("*.kdom"))[0].stem, {})
        raise KeyError(f"the sweep cannot build a {name}: add it to live()")

    SAMPLES = {"str": "x", "dict": {}, "bool": False,
               "typing.SupportsInt | typing.SupportsIndex": 0, "collections.abc.Set[str]": set()}

    def parameters(method):
        signature = method.__doc__.splitlines()[0]
        inner = signature[signature.index("(") + 1:signature.rindex(") ->")]
        return [p.split(": ", 1)[1] for p in inner.split(", ") if ": " in p]

    def sample(kind):
        return live(kind[len("_kelvra_sdk."):]) if kind.startswith("_kelvra_sdk.") else SAMPLES[kind]

    classes = {n: c for n, c in vars(K).items()
               if isinstance(c, type) and hasattr(c, "_pybind11_conduit_v1_")}
    outcomes = []
    for name, cls in classes.items():
        for attribute, method in vars(cls).items():
            if attribute in ("__init__", "__setstate__", "__new__", "_pybind11_conduit_v1_"):
                continue
            if not callable(method) or not (method.__doc__ or "").startswith(attribute + "("):
                continue
            kinds = parameters(method)
            # Each position in turn holds an instance that __new__ made and nothing initialised.
            for position, kind in enumerate(kinds):
                if not kind.startswith("_kelvra_sdk."):
                    continue
                arguments = [sample(k) for k in kinds]
                target = classes[kind[len("_kelvra_sdk."):]]
                arguments[position] = target.__new__(target)
                try:
                    method(*arguments)
                    outcome = "no error"
                except Exception as error:
                    outcome = f"{type(error).__name__}: {error}"
                outcomes.append([f"{name}.{attribute}", position, kind, outcome])
    print(json.dumps(outcomes))
"""


def sweep(script: str) -> list:
    """[method, position, kind, outcome] for every uninitialised instance the script tried."""
    run = run_python(script)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def assert_all_refused(outcomes: list) -> None:
    for method, position, kind, outcome in outcomes:
        assert outcome == (f"TypeError: {kind} object is not initialised: "
                           "its __init__ or __setstate__ never ran"), (method, position)


def test_every_method_refuses_an_uninitialised_self_or_argument():
    outcomes = sweep(SWEEP)
    assert {"engine.info", "analyzer.process_document", "results.to_json", "domain.process",
            "filter.process", "lid.language_identification"} <= {o[0] for o in outcomes}
    assert_all_refused(outcomes)


def test_unpickling_still_initialises_a_new_instance():
    import pickle
    import _kelvra_sdk as K

    restored = pickle.loads(pickle.dumps(K.analyzer(K.engine({}), {"language": "english"})))
    assert restored.__getstate__() == {"language": "english"}
    assert restored.process_results("Some text.", {}).language() == "english"


PLUGIN_SWEEP = """
    import json, re
    import _kelvra_plugin as P

    # Live instances for the arguments that are not under test.
    LIVE = {"annotation_range": lambda: P.annotation_range(None), "match_info": P.match_info}
    SAMPLES = {"str": "x", "int": 0, "tuple": ("x",), "types.CapsuleType | None": None}

    def signatures(name, method):
        # One line per overload: "name(...) -> ..." or "1. name(...) -> ...".
        pattern = re.compile(r"^(?:\\d+\\. )?" + re.escape(name) + r"\\((.*)\\) -> ")
        for line in (method.__doc__ or "").splitlines():
            found = pattern.match(line)
            if found:
                yield [p.split(": ", 1)[1].split(" = ")[0] for p in found.group(1).split(", ") if ": " in p]

    def sample(kind):
        if kind.startswith("_kelvra_plugin."):
            return LIVE[kind[len("_kelvra_plugin."):]]()
        return SAMPLES[kind]

    def attempt(call):
        try:
            call()
            return "no error"
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    classes = {n: c for n, c in vars(P).items() if isinstance(c, type)}
    outcomes = []
    for name, cls in classes.items():
        for attribute, member in vars(cls).items():
            if attribute in ("__init__", "__doc__", "__module__", "_pybind11_conduit_v1_"):
                continue
            if isinstance(member, property):
                outcomes.append([f"{name}.{attribute}", 0, f"_kelvra_plugin.{name}",
                                 attempt(lambda: member.fget(cls.__new__(cls)))])
                continue
            for kinds in signatures(attribute, member):
                for position, kind in enumerate(kinds):
                    if not kind.startswith("_kelvra_plugin."):
                        continue
                    arguments = [sample(k) if not k.startswith("_kelvra_plugin.") or k[15:] in LIVE else None
                                 for k in kinds]
                    target = classes[kind[len("_kelvra_plugin."):]]
                    arguments[position] = target.__new__(target)
                    outcomes.append([f"{name}.{attribute}", position, kind,
                                     attempt(lambda: member(*arguments))])
    # The iterator over an Attributes object: a class that __new__ cannot make half-built.
    iterator = type(iter(P.annotation_range(None).attributes()))
    outcomes.append(["iterator", 0, "", attempt(lambda: next(iterator.__new__(iterator)))])
    print(json.dumps(outcomes))
"""


def test_every_plugin_member_refuses_an_uninitialised_self_or_argument():
    *members, (_, _, _, iterator) = sweep(PLUGIN_SWEEP)
    assert {"python_token.pos", "python_token.literal", "annotation_range.tokens", "annotation_range.__getitem__",
            "annotation_range.find", "annotation_range.__bool__", "match_info.range", "Attributes.__iter__",
            "attributes_vp.name"} <= {o[0] for o in members}
    assert ["match_info.range", 2, "_kelvra_plugin.annotation_range"] in [o[:3] for o in members]
    assert_all_refused(members)
    assert iterator.startswith("TypeError: "), iterator
