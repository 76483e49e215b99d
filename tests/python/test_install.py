"""`pip install` of the source tree into a fresh virtual environment gives the whole product:
both modules, the engine library with its models, lexicons and bundled domains, the `kelvra`
package, the type stubs and the native host, working with no environment variable set and
from outside the source tree."""

import dataclasses
import importlib.metadata
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tomllib

import pytest
from packaging.requirements import Requirement

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = REPO / "build" / "local"

# What the checks must not inherit from the test's own process.
UNSET = {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONMALLOC"}

# The entries of the build tree's cache that the install keeps as `make build` set them.
KEPT_CACHE_ENTRIES = ("Python_EXECUTABLE", "Python3_EXECUTABLE", "PYTHON_EXECUTABLE", "CMAKE_MAKE_PROGRAM",
                      "KELVRA_BUILD_TESTS", "KELVRA_SANITIZE")

PEOPLE = "Dr. Jane Smith met Prof. Alan Turing and Mr Bean in Paris."


def clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_") and k not in UNSET}


def cache_entries(build: pathlib.Path) -> dict[str, str]:
    """NAME -> value of the CMake cache of a build tree."""
    entries = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line and not line.startswith(("#", "//")) and ":" in line and "=" in line:
            name, _, rest = line.partition(":")
            entries[name] = rest.partition("=")[2]
    return entries


def pinned_build_requirements() -> list[str]:
    """The build requirements of pyproject.toml, at the versions this interpreter has."""
    requirements = []
    for requirement in tomllib.loads((REPO / "pyproject.toml").read_text())["build-system"]["requires"]:
        name = Requirement(requirement).name
        try:
            requirements.append(f"{name}=={importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            requirements.append(requirement)
    return requirements


@dataclasses.dataclass
class Installed:
    python: pathlib.Path
    site: pathlib.Path      # its site-packages
    work: pathlib.Path      # an empty folder outside the source tree, where every check runs

    def run(self, *arguments: str | pathlib.Path, timeout: int = 120) -> subprocess.CompletedProcess[str]:
        ran = subprocess.run([str(a) for a in arguments], cwd=self.work, env=clean_environment(),
                             capture_output=True, text=True, timeout=timeout)
        assert ran.returncode == 0, f"{arguments}:\n{ran.stdout}\n{ran.stderr}"
        return ran

    def python_json(self, program: str, *arguments: str | pathlib.Path) -> dict:
        """What `program`, run by the installed interpreter, prints as JSON."""
        return json.loads(self.run(self.python, "-c", program, *arguments).stdout)


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> Installed:
    assert (BUILD / "CMakeCache.txt").exists(), f"{BUILD} is missing: run `make build` first"
    root = tmp_path_factory.mktemp("install")
    venv, tools, work = root / "venv", root / "tools", root / "work"
    tools.mkdir()
    work.mkdir()
    # The interpreter this test's environment was made from: pyenv's Python 3.13 under `make`.
    subprocess.run([sys._base_executable, "-m", "venv", str(venv)], check=True, env=clean_environment())
    python = venv / "bin" / "python"

    # `make build`'s tree is reused rather than built again (about ten minutes on two cores).
    # The build runs without isolation, after the build requirements are installed here: an
    # isolated build brings its own pybind11, and its headers, new in path and in time,
    # would recompile the 26 translation units that include them (about three minutes on
    # two cores), here and again at the next `make build`. For the same
    # reason CMake gets the interpreter, CMake and Ninja that configured the tree: the
    # compile commands stay the same, nothing is rebuilt, the tree is left as `make build`
    # left it, and the wheel holds what a build from scratch would put in it.
    cache = cache_entries(BUILD)
    (tools / "cmake").symlink_to(cache["CMAKE_COMMAND"])
    (tools / "ninja").symlink_to(cache["CMAKE_MAKE_PROGRAM"])
    environment = clean_environment()
    environment["PATH"] = f"{tools}{os.pathsep}{environment['PATH']}"
    pip = [str(python), "-m", "pip", "install", "-q"]
    subprocess.run([*pip, *pinned_build_requirements()], check=True, env=environment, timeout=600)
    defines = [f"-Ccmake.define.{name}={cache[name]}" for name in KEPT_CACHE_ENTRIES if name in cache]
    subprocess.run([*pip, "--no-build-isolation", f"-Cbuild-dir={BUILD}", *defines, str(REPO)],
                   check=True, env=environment, cwd=work, timeout=1200)

    site = venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    return Installed(python=python, site=site, work=work)


def test_the_modules_analyse_with_the_installed_models_and_domains(installed):
    found = installed.python_json("""
import json
import _kelvra_plugin, _kelvra_sdk as K, kelvra
text = "Dr. Jane Smith went from Paris to London."
result = K.analyzer(K.engine({}), {"pipeline": "english,english_entities"}).process_results(text, {})
document, metadata = json.loads(result.to_json()), json.loads(result.metadata())
paris = result.get_concept(25, 30, "City", False)
print(json.dumps({
    "files": [K.__file__, _kelvra_plugin.__file__, kelvra.__file__, metadata["model"], metadata["lexicon"]],
    "heads": {t["literal"]: t["head"] for s in document["sentences"] for t in s["tokens"]},
    "concepts": [[c["uri"], text[c["begin"]:c["end"]]] for s in document["sentences"] for c in s["concepts"]],
    "range": [type(paris).__qualname__, paris.uri, paris.text],
}))
""")
    site = installed.site
    assert found["files"] == [
        str(site / "_kelvra_sdk.cpython-313-x86_64-linux-gnu.so"),
        str(site / "_kelvra_plugin.cpython-313-x86_64-linux-gnu.so"),
        str(site / "kelvra" / "__init__.py"),
        str(site / "kelvra" / "models" / "english.bin"),
        str(site / "kelvra" / "lexicons" / "english.tsv"),
    ]
    assert found["heads"]["went"] == "go"
    assert ["Person", "Dr. Jane Smith"] in found["concepts"] and ["City", "London"] in found["concepts"]
    assert found["range"] == ["annotation_range", "City", "Paris"]


@pytest.fixture(scope="module")
def people(installed) -> pathlib.Path:
    """The domain of examples/rule_actions, compiled by the installed module, and its Python
    actions installed into the environment, where a user's own modules would be."""
    shutil.copy(REPO / "examples" / "rule_actions" / "people_actions.py", installed.site)
    folder = installed.work / "domains"
    folder.mkdir()
    installed.run(installed.python, "-c",
                  "import sys, _kelvra_sdk as K; K.compile_domain('', {'source': sys.argv[1], 'output': sys.argv[2]})",
                  REPO / "examples" / "rule_actions" / "people.rules", folder / "people.kdom")
    (installed.work / "people.txt").write_text(PEOPLE)
    return folder


ANALYSE_IN_PYTHON = """
import sys, _kelvra_sdk as K
engine = K.engine({"domain_path": sys.argv[1]})
print(K.analyzer(engine, {"pipeline": "english,people"}).process(open("people.txt").read(), {}))
"""


@pytest.mark.parametrize("host", ["python", "native"])
def test_a_rule_calls_its_python_action(installed, people, host):
    if host == "python":
        document = installed.python_json(ANALYSE_IN_PYTHON, people)
    else:
        # The native host brings Python in itself: its libpython, the plug-in and the
        # `kelvra` package beside it, found from where they are installed.
        ran = installed.run(installed.site / "kelvra" / "bin" / "kelvra-analyze",
                            "--engine-option", f"domain_path={people}", "--pipeline", "english,people", "people.txt")
        document = json.loads(ran.stdout)
    sentence, = document["sentences"]
    assert {t["literal"]: t["head"] for t in sentence["tokens"]}["met"] == "meet"
    people_found = [(PEOPLE[c["begin"]:c["end"]], c["attributes"]["surname"], c["attributes"]["language"])
                    for c in sentence["concepts"] if c["uri"] == "Person"]
    assert people_found == [("Jane Smith", "Smith", "english"), ("Alan Turing", "Turing", "english"),
                            ("Bean", "Bean", "english")]


STUBS = {"_kelvra_sdk": REPO / "sdk" / "python" / "_kelvra_sdk.pyi",
         "_kelvra_plugin": REPO / "plugin" / "python" / "_kelvra_plugin.pyi"}

USES_THE_STUBS = """
from typing import assert_type
import _kelvra_plugin, _kelvra_sdk, kelvra
assert_type(_kelvra_sdk.engine({}).languages(), str)
assert_type(_kelvra_plugin.match_info().capture(), _kelvra_plugin.annotation_range)
assert_type(kelvra.library_folder, str)
"""


def test_type_checkers_find_the_stubs_and_the_typed_package(installed):
    for module, committed in STUBS.items():
        for stub in (installed.site / f"{module}.pyi", installed.site / f"{module}-stubs" / "__init__.pyi"):
            assert stub.read_text() == committed.read_text(), stub
    assert (installed.site / "kelvra" / "py.typed").exists()
    # mypy from the test's environment, looking for the packages of the installed one.
    installed.run(sys.executable, "-m", "mypy", "--strict", "--python-executable", installed.python,
                  "-c", USES_THE_STUBS)


# --- the command line ---------------------------------------------------------------------

def test_the_command_line_runs(installed):
    """The console script and `python -m kelvra` analyse with the installed engine and domain."""
    for command in ([installed.python.parent / "kelvra"], [installed.python, "-m", "kelvra"]):
        out = installed.run(*command, "analyse", "-p", "english,english_entities", "--text",
                            "Dr. Jane Smith went to Paris.").stdout
        line = json.loads(out)
        assert line["source"] == "<text 1>"
        concepts = {(c["uri"], c["begin"]) for s in line["sentences"] for c in s["concepts"]}
        assert ("Person", 0) in concepts and ("City", 23) in concepts
