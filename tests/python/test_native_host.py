"""The native host kelvra-analyze run as a user runs it, in a child process: what it reads and
refuses, and how Ctrl-C and a closed output end it, with no Python in the process and with a
domain whose rules call Python (the plug-in then starts its interpreter in the host)."""

import json
import os
import platform
import signal
import subprocess
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest

from child_process import in_own_group, wait_for
from fifos import writing
from python_rules import napping, naps_domain
import kelvra

HOST = Path(kelvra.library_folder, "bin", "kelvra-analyze")

WITHOUT_PYTHON = "english"
WITH_PYTHON = "english,naps"


@pytest.fixture(scope="module")
def domains(tmp_path_factory):
    with naps_domain(tmp_path_factory.mktemp("native_host")) as folder:
        yield folder


def host_command(domains: Path, pipeline: str, *arguments: str) -> list[str]:
    return [str(HOST), "--engine-option", f"domain_path={domains}", "--pipeline", pipeline,
            *arguments]


def host_environment(domains: Path, record: Path) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_")}
    env.update(PYTHONPATH=str(domains), KELVRA_TEST_RECORD=str(record))
    return env


def run_host(domains: Path, pipeline: str, *arguments: str, cwd: Path, input: str | None = None,
             stdin: object = subprocess.DEVNULL,
             stdout: object = subprocess.PIPE) -> subprocess.CompletedProcess[str]:
    return subprocess.run(host_command(domains, pipeline, *arguments), cwd=cwd, text=True,
                          env=host_environment(domains, cwd / "record"), timeout=120,
                          input=input, stdin=None if input is not None else stdin,
                          stdout=stdout, stderr=subprocess.PIPE)


@contextmanager
def started(domains: Path, pipeline: str, *arguments: str, cwd: Path,
            **options: object) -> Iterator[subprocess.Popen[bytes]]:
    """The host running in a process group of its own, killed if the test fails early."""
    with in_own_group(host_command(domains, pipeline, *arguments), cwd=cwd,
                      env=host_environment(domains, cwd / "record"), stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, **options) as child:
        yield child


READ = {"x86_64": 0, "aarch64": 63}[platform.machine()]  # the system call's number


def reading_standard_input(pid: int) -> bool:
    # The main thread blocked in read(0, ...).
    return Path(f"/proc/{pid}/syscall").read_text().startswith(f"{READ} 0x0 ")


def python_in(pid: int) -> bool:
    return "libpython" in Path(f"/proc/{pid}/maps").read_text()


# --- what it reads --------------------------------------------------------------------------

@pytest.mark.parametrize("pipeline", [WITHOUT_PYTHON, WITH_PYTHON])
def test_a_folder_or_a_failed_read_is_refused_and_the_others_are_analysed(domains, tmp_path,
                                                                          pipeline):
    (tmp_path / "folder").mkdir()
    (tmp_path / "a.txt").write_text("A mark.")
    ran = run_host(domains, pipeline, "folder", "a.txt", cwd=tmp_path)
    assert ran.returncode == 1
    assert ran.stderr == "kelvra-analyze: folder: cannot read it: Is a directory\n"
    alone = run_host(domains, pipeline, "a.txt", cwd=tmp_path)
    assert alone.returncode == 0 and json.loads(alone.stdout)
    assert ran.stdout == alone.stdout

    # Standard input that cannot be read is no empty document. Python refuses to start with
    # it: the plug-in says so, and the host goes on (rule functions could not run).
    descriptor = os.open(tmp_path / "folder", os.O_RDONLY)
    try:
        ran = run_host(domains, pipeline, cwd=tmp_path, stdin=descriptor)
    finally:
        os.close(descriptor)
    assert (ran.returncode, ran.stdout) == (1, "")
    refused = ("Error:[kelvra_plugin] Could not start Python: <stdin> is a directory, cannot "
               "continue\n") if pipeline == WITH_PYTHON else ""
    assert ran.stderr == refused + "kelvra-analyze: standard input: cannot read it: Is a directory\n"


def test_a_fifo_named_is_read_like_standard_input(domains, tmp_path):
    os.mkfifo(tmp_path / "named.txt")
    with (started(domains, WITH_PYTHON, "named.txt", cwd=tmp_path) as child,
          writing(tmp_path / "named.txt", "A mark.")):
        stdout, stderr = child.communicate(timeout=60)
    assert (child.returncode, stderr) == (0, b"")
    concepts = json.loads(stdout)["sentences"][0]["concepts"]
    assert [(c["uri"], c["begin"], c["end"]) for c in concepts] == [("mark", 2, 6)]


# --- how it ends ----------------------------------------------------------------------------
# Ctrl-C and a closed output end the host as their signals end any program (a shell shows 130
# and 141), whether or not a domain called Python: the interpreter that the plug-in starts must
# not take SIGINT (it would turn up as KeyboardInterrupt in a rule function, or nowhere) nor
# ignore SIGPIPE (the rest of the output would be lost unseen).

CTRL_C = [
    # pipeline, arguments, what the host is doing when Ctrl-C comes
    (WITHOUT_PYTHON, [], "reading standard input"),
    (WITH_PYTHON, [], "reading standard input"),
    (WITH_PYTHON, ["nap.txt"], "in a rule function"),
    (WITH_PYTHON, ["--threads", "4", "nap.txt", "nap.txt", "nap.txt", "nap.txt"],
     "in a rule function"),
]


@pytest.mark.parametrize("pipeline, arguments, doing", CTRL_C)
def test_ctrl_c_ends_the_host(domains, tmp_path, pipeline, arguments, doing):
    (tmp_path / "nap.txt").write_text("A mark, then a nap.")
    # Standard input stays open: a read of it waits.
    with started(domains, pipeline, *arguments, cwd=tmp_path, stdin=subprocess.PIPE) as child:
        if doing == "reading standard input":
            wait_for(lambda: reading_standard_input(child.pid), doing)
        else:
            wait_for(lambda: napping(tmp_path / "record", arguments.count("nap.txt")), doing)
        assert python_in(child.pid) == (pipeline == WITH_PYTHON)
        os.killpg(child.pid, signal.SIGINT)  # as Ctrl-C does: to the whole process group
        stdout, stderr = child.communicate(timeout=60)
    assert (child.returncode, stdout, stderr) == (-signal.SIGINT, b"", b"")


CLOSED_OUTPUT = [
    # pipeline, threads, SIGPIPE ignored by whoever started the host, exit status
    (WITHOUT_PYTHON, "1", False, -signal.SIGPIPE),
    (WITH_PYTHON, "1", False, -signal.SIGPIPE),
    (WITH_PYTHON, "4", False, -signal.SIGPIPE),
    # Ignored, SIGPIPE cannot end it: the failed write does, with the status it would show.
    (WITHOUT_PYTHON, "1", True, 141),
    (WITH_PYTHON, "4", True, 141),
]


@pytest.mark.parametrize("pipeline, threads, ignored, status", CLOSED_OUTPUT)
def test_a_closed_output_ends_the_host(domains, tmp_path, pipeline, threads, ignored, status):
    # Far more output than a pipe holds: the host cannot finish before the reader goes.
    (tmp_path / "long.txt").write_text("A mark. " * 2000)
    # This process ignores SIGPIPE, as every Python program does; a child started without
    # restore_signals inherits that.
    with started(domains, pipeline, "--threads", threads, *["long.txt"] * 8, cwd=tmp_path,
                 stdin=subprocess.DEVNULL, restore_signals=not ignored) as child:
        assert child.stdout.read(1) == b"{"
        child.stdout.close()
        _, stderr = child.communicate(timeout=60)
    assert (child.returncode, stderr) == (status, b"")


@pytest.mark.parametrize("pipeline", [WITHOUT_PYTHON, WITH_PYTHON])
def test_an_output_that_cannot_be_written_is_a_failure(domains, tmp_path, pipeline):
    with open("/dev/full", "w") as full:
        ran = run_host(domains, pipeline, cwd=tmp_path, input="A mark.", stdout=full)
    assert ran.returncode == 1
    assert ran.stderr == "kelvra-analyze: standard output: No space left on device\n"
