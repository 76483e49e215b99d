"""The repaired wheel of `make wheel` is self-contained: installed into a fresh virtual
environment, its modules, engine and native host run with the system's ICU, RE2, PCRE2,
CLD2 and libstemmer out of reach, and every ELF in it needs nothing outside the wheel but
glibc, libstdc++ and libgcc (and, for the native host's Python actions, a libpython found
at run time)."""

import glob
import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import zipfile

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
WHEELHOUSE = REPO / "build" / "wheelhouse"
RULE_ACTIONS = REPO / "examples" / "rule_actions"

# The libraries of the system base that a manylinux wheel may leave outside itself.
SYSTEM_BASE = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
               "ld-linux-x86-64.so.2", "libstdc++.so.6", "libgcc_s.so.1"}

# The system libraries the wheel grafts, as the loader finds them (file name patterns in
# the system's library folder), and one soname of each that a program would load.
GRAFTED = {
    "ICU": (["libicuuc.so.*", "libicui18n.so.*", "libicudata.so.*"], "libicuuc.so.72"),
    "RE2": (["libre2.so.*"], "libre2.so.9"),
    "PCRE2": (["libpcre2-8.so.*"], "libpcre2-8.so.0"),
    "CLD2": (["libcld2.so*"], "libcld2.so.0"),
    "libstemmer": (["libstemmer.so*"], "libstemmer.so.0d"),
}
SYSTEM_LIBRARIES = pathlib.Path("/usr/lib/x86_64-linux-gnu")

# What the checks must not inherit from the test's own process.
UNSET = {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONMALLOC"}

QUICK_START = """
import json, kelvra
nlp = kelvra.load("english,english_entities")
doc = nlp("Dr. Jane Smith visited Paris on 12 March 2024.")
print(json.dumps({
    "tokens": [(token.text, token.pos, token.lemma) for token in doc],
    "concepts": [(concept.uri, concept.text) for concept in doc.concepts],
    "maps": open("/proc/self/maps").read(),
}))
"""

RULE_IN_PYTHON = """
import json, pathlib, sys, kelvra
folder = pathlib.Path(sys.argv[1])
folder.mkdir()
kelvra.compile_rules(sys.argv[2], folder / "people.kdom")
doc = kelvra.load("english,people", domain_path=folder)(pathlib.Path("people.txt").read_text())
print(json.dumps([(c.text, c.attributes["surname"]) for c in doc.concepts if c.uri == "Person"]))
"""

PEOPLE = "Dr. Jane Smith met Prof. Alan Turing and Mr Bean in Paris."
PEOPLE_FOUND = [["Jane Smith", "Smith"], ["Alan Turing", "Turing"], ["Bean", "Bean"]]


def clean_environment(**extra: str) -> dict[str, str]:
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_") and k not in UNSET}
    environment.update(extra)
    return environment


@pytest.fixture(scope="session")
def wheel() -> pathlib.Path:
    wheels = sorted(WHEELHOUSE.glob("kelvra-*.whl"))
    assert len(wheels) == 1, f"expected one repaired wheel in {WHEELHOUSE}, found {wheels}: run `make wheel`"
    return wheels[0]


@pytest.fixture(scope="session")
def unpacked(wheel, tmp_path_factory) -> pathlib.Path:
    folder = tmp_path_factory.mktemp("unpacked")
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(folder)
        # zipfile drops the mode bits: put back those the archive records.
        for info in archive.infolist():
            mode = info.external_attr >> 16
            if mode:
                (folder / info.filename).chmod(stat.S_IMODE(mode))
    return folder


def dynamic_section(elf: pathlib.Path) -> tuple[list[str], list[str]]:
    """The NEEDED entries and the RPATH/RUNPATH folders of an ELF file, read by readelf."""
    out = subprocess.run(["readelf", "-d", str(elf)], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", out)
    paths = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.+)\]", out)
    return needed, [folder for entry in paths for folder in entry.split(":")]


def elf_files(folder: pathlib.Path) -> list[pathlib.Path]:
    return [path for path in sorted(folder.rglob("*"))
            if path.is_file() and path.open("rb").read(4) == b"\x7fELF"]


def test_the_wheel_holds_our_images_and_the_grafted_libraries(unpacked):
    ours = {path.relative_to(unpacked).as_posix() for path in elf_files(unpacked)}
    for expected in ("_kelvra_sdk.cpython-313-x86_64-linux-gnu.so", "_kelvra_plugin.cpython-313-x86_64-linux-gnu.so",
                     "kelvra/libkelvra.so", "kelvra/bin/kelvra-analyze"):
        assert expected in ours
    assert os.access(unpacked / "kelvra" / "bin" / "kelvra-analyze", os.X_OK)
    grafted = [name for name in ours if name.startswith("kelvra.libs/")]
    for library in ("libicuuc", "libicudata", "libre2", "libpcre2-8", "libcld2", "libstemmer"):
        assert any(pathlib.PurePath(name).name.startswith(library + "-") for name in grafted), (library, grafted)


def test_every_elf_finds_its_libraries_inside_the_wheel_or_the_system_base(unpacked):
    """No RPATH or RUNPATH names a folder of the build machine, and every NEEDED library is
    either of the system base or found through the image's $ORIGIN paths inside the wheel."""
    faults = []
    for elf in elf_files(unpacked):
        needed, folders = dynamic_section(elf)
        name = elf.relative_to(unpacked)
        for folder in folders:
            if not folder.startswith("$ORIGIN"):
                faults.append(f"{name}: search path {folder}")
        resolved = [pathlib.Path(folder.replace("$ORIGIN", str(elf.parent))).resolve() for folder in folders]
        for library in needed:
            if library in SYSTEM_BASE:
                continue
            inside = [folder / library for folder in resolved if (folder / library).is_file()]
            if not inside:
                faults.append(f"{name}: {library} is neither in the system base nor in {folders}")
            elif not inside[0].resolve().is_relative_to(unpacked.resolve()):
                faults.append(f"{name}: {library} found outside the wheel at {inside[0]}")
    assert not faults, "\n".join(faults)


def test_the_images_load_from_the_unpacked_wheel_with_ldd(unpacked):
    """The loader itself resolves every image's libraries (ldd): those outside the system
    base from inside the wheel, never from the system's copies."""
    for elf in elf_files(unpacked):
        out = subprocess.run(["ldd", str(elf)], capture_output=True, text=True, env=clean_environment()).stdout
        assert "not found" not in out, f"{elf}:\n{out}"
        for line in out.splitlines():
            if "=>" not in line:
                continue
            library, _, found = line.partition("=>")
            path = pathlib.Path(found.split("(")[0].strip())
            if library.strip() not in SYSTEM_BASE:
                assert path.resolve().is_relative_to(unpacked.resolve()), f"{elf}: {line.strip()}"


# --- installed into a fresh venv, with the system's copies hidden -----------------------

def hidden_files() -> list[pathlib.Path]:
    """The system's files of the grafted libraries, symbolic links resolved."""
    files = {pathlib.Path(os.path.realpath(path)) for patterns, _ in GRAFTED.values()
             for pattern in patterns for path in glob.glob(str(SYSTEM_LIBRARIES / pattern))}
    assert files, f"none of the grafted libraries is installed in {SYSTEM_LIBRARIES}"
    return sorted(files)


# Bind-mounts /dev/null over each file named in argv[1] (separated by ':'), then execs the
# rest of argv. Python makes the mount calls itself: mount(8) needs PCRE2, one of the hidden.
HIDE_AND_EXEC = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
MS_BIND = 4096
for path in sys.argv[1].split(":"):
    if libc.mount(b"/dev/null", path.encode(), None, MS_BIND, None) != 0:
        sys.exit(f"cannot hide {path}: {os.strerror(ctypes.get_errno())}")
os.execv(sys.argv[2], sys.argv[2:])
"""


class Hidden:
    """Runs commands in a mount namespace where /dev/null is bind-mounted over each system
    file of the grafted libraries, so that the loader finds an empty file there."""

    def __init__(self, work: pathlib.Path):
        self.work = work
        self.files = hidden_files()

    def run(self, *arguments: str | pathlib.Path, check: bool = True, **extra: str) -> subprocess.CompletedProcess[str]:
        command = ["unshare", "--mount", "--propagation", "private", "--", sys._base_executable, "-c",
                   HIDE_AND_EXEC, ":".join(map(str, self.files)), *(str(a) for a in arguments)]
        ran = subprocess.run(command, cwd=self.work, env=clean_environment(**extra),
                             capture_output=True, text=True, timeout=300)
        if check:
            assert ran.returncode == 0, f"{arguments}:\n{ran.stdout}\n{ran.stderr}"
        return ran


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory) -> pathlib.Path:
    """A fresh virtual environment of the base Python 3.13 with the wheel installed."""
    folder = tmp_path_factory.mktemp("venv") / "venv"
    subprocess.run([sys._base_executable, "-m", "venv", str(folder)], check=True, env=clean_environment())
    subprocess.run([folder / "bin" / "python", "-m", "pip", "install", "-q", str(wheel)],
                   check=True, env=clean_environment(), timeout=600)
    return folder


@pytest.fixture(scope="module")
def hidden(tmp_path_factory) -> Hidden:
    work = tmp_path_factory.mktemp("work")
    (work / "people.txt").write_text(PEOPLE)
    (work / "actions").mkdir()
    (work / "actions" / "people_actions.py").write_text((RULE_ACTIONS / "people_actions.py").read_text())
    return Hidden(work)


LOAD_BY_SONAME = "import ctypes, sys; ctypes.CDLL(sys.argv[1])"


@pytest.mark.parametrize("library", sorted(GRAFTED))
def test_the_namespace_hides_the_system_library(hidden, library):
    """The hiding works: a program that loads the system's library succeeds outside the
    namespace and fails inside it."""
    soname = GRAFTED[library][1]
    outside = subprocess.run([sys._base_executable, "-c", LOAD_BY_SONAME, soname], capture_output=True, text=True)
    assert outside.returncode == 0, outside.stderr
    inside = hidden.run(sys._base_executable, "-c", LOAD_BY_SONAME, soname, check=False)
    assert inside.returncode != 0 and soname in inside.stderr, inside.stderr


def test_the_quick_start_runs_on_the_wheel_alone(venv, hidden):
    found = json.loads(hidden.run(venv / "bin" / "python", "-c", QUICK_START).stdout)
    tokens = {text: (pos, lemma) for text, pos, lemma in found["tokens"]}
    assert tokens["visited"][1] == "visit" and tokens["Paris"][0] == "Prop"
    assert ["City", "Paris"] in found["concepts"]
    assert any(uri == "Person" and "Jane Smith" in text for uri, text in found["concepts"])
    # ICU came from the wheel's copy.
    icu = {line.split()[-1] for line in found["maps"].splitlines() if "libicuuc" in line}
    assert icu and all("/kelvra.libs/" in path for path in icu), icu


def test_a_rule_calls_python_through_the_package(venv, hidden):
    ran = hidden.run(venv / "bin" / "python", "-c", RULE_IN_PYTHON, hidden.work / "domains",
                     RULE_ACTIONS / "people.rules", PYTHONPATH=str(hidden.work / "actions"))
    assert json.loads(ran.stdout) == PEOPLE_FOUND


@pytest.fixture(scope="module")
def people_domain(venv, hidden) -> pathlib.Path:
    folder = hidden.work / "host-domains"
    folder.mkdir()
    hidden.run(venv / "bin" / "python", "-c", "import sys, kelvra; kelvra.compile_rules(sys.argv[1], sys.argv[2])",
               RULE_ACTIONS / "people.rules", folder / "people.kdom")
    return folder


def native_host(venv: pathlib.Path) -> pathlib.Path:
    site, = (venv / "lib").glob("python3.13/site-packages")
    return site / "kelvra" / "bin" / "kelvra-analyze"


def test_the_native_host_runs_the_quick_start(venv, hidden):
    (hidden.work / "quick.txt").write_text("Dr. Jane Smith visited Paris on 12 March 2024.")
    ran = hidden.run(native_host(venv), "--pipeline", "english,english_entities", "quick.txt")
    document = json.loads(ran.stdout)
    concepts = {(c["uri"], c["begin"]) for s in document["sentences"] for c in s["concepts"]}
    assert ("City", 23) in concepts


def test_the_native_host_calls_python_with_the_venvs_libpython(venv, hidden, people_domain):
    """The native host loads the libpython of the base installation of the venv it is
    installed in (pyvenv.cfg), with no variable naming it."""
    ran = hidden.run(native_host(venv), "--engine-option", f"domain_path={people_domain}",
                     "--pipeline", "english,people", "people.txt", PYTHONPATH=str(hidden.work / "actions"))
    document = json.loads(ran.stdout)
    people = [[PEOPLE[c["begin"]:c["end"]], c["attributes"]["surname"]]
              for s in document["sentences"] for c in s["concepts"] if c["uri"] == "Person"]
    assert people == PEOPLE_FOUND


def test_the_native_host_names_what_it_tried_when_no_libpython_loads(venv, hidden, people_domain, tmp_path):
    """Moved where no installation is around it (and with no libpython on the loader's
    path), the host's engine says which libraries it tried and what to set."""
    copy = tmp_path / "site"
    subprocess.run(["cp", "-a", str(native_host(venv).parents[2]), str(copy)], check=True)
    ran = hidden.run(copy / "kelvra" / "bin" / "kelvra-analyze", "--engine-option", f"domain_path={people_domain}",
                     "--pipeline", "english,people", "people.txt", check=False,
                     PYTHONPATH=str(hidden.work / "actions"))
    assert ran.returncode != 0
    assert "libpython3.13.so.1.0" in ran.stderr and "KELVRA_PYTHON_LIBRARY" in ran.stderr, ran.stderr
