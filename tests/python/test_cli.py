"""The `kelvra` command, run as a user runs it: `python -m kelvra ...` in a child process
(with this process's environment, so that it imports the same package)."""

import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import IO

import pytest

from child_process import in_own_group, wait_for
from fifos import writing
from python_rules import napping, naps_domain
import kelvra

PIPELINE = "english,english_entities"
TEXTS = {
    "a.txt": "Dr. Jane Smith flew from Paris to New York on 12 March 2024.",
    "corpus/b.txt": "Die Kinder spielten im Garten, während ihre Eltern über das Wetter sprachen.",
    "corpus/deeper/c.txt": "Acme Widget Inc paid $12.50 in Zürich.\r\nIt rained.",
    "corpus/d.txt": "",
}
SKIPPED = {"corpus/notes.md": "Not a text file.", "corpus/.hidden/e.txt": "Hidden."}
MIXED = ("Der Hund schläft im Garten und träumt von Katzen.\n\n"
         "The dog sleeps in the garden and dreams of cats.\n")


def kelvra_bytes(*args: str, cwd: Path, input: bytes | None = None,
                 **popen: object) -> subprocess.CompletedProcess[bytes]:
    options = {"capture_output": True, **popen}
    return subprocess.run([sys.executable, "-m", "kelvra", *args], cwd=cwd, input=input,
                          stdin=None if input is not None else subprocess.DEVNULL,
                          timeout=300, **options)


def kelvra_cli(*args: str, cwd: Path, input: bytes | None = None,
               **popen: object) -> subprocess.CompletedProcess[str]:
    run = kelvra_bytes(*args, cwd=cwd, input=input, **popen)
    return subprocess.CompletedProcess(run.args, run.returncode, run.stdout.decode(),
                                       run.stderr.decode())


def write(folder: Path, files: dict[str, str | bytes]) -> None:
    for name, content in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())


@pytest.fixture
def corpus(tmp_path: Path) -> Path:
    write(tmp_path, {**TEXTS, **SKIPPED})
    return tmp_path


def engine_json(texts: list[str], pipeline: str = PIPELINE) -> list[dict[str, object]]:
    with kelvra.load(pipeline) as nlp:
        return [json.loads(nlp(text).to_json()) for text in texts]


def test_texts_files_and_folders_give_the_engine_json_in_order(corpus):
    run = kelvra_cli("analyse", "-p", PIPELINE, "--text", MIXED, "a.txt", "corpus", cwd=corpus)
    assert (run.returncode, run.stderr) == (0, "")
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    # Folders give their *.txt files sorted, subfolders after the files, hidden ones never.
    expected = {"<text 1>": MIXED, "a.txt": TEXTS["a.txt"], "corpus/b.txt": TEXTS["corpus/b.txt"],
                "corpus/d.txt": "", "corpus/deeper/c.txt": TEXTS["corpus/deeper/c.txt"]}
    assert [line["source"] for line in lines] == list(expected)
    assert all(list(line)[0] == "source" for line in lines)
    # Offsets count the file's characters as they are, "\r\n" included.
    assert lines == [{"source": name, **result}
                     for name, result in zip(expected, engine_json(list(expected.values())))]

    run = kelvra_cli("analyse", "corpus", "--include", "*.md", "--include", "b.*", cwd=corpus)
    assert [json.loads(line)["source"] for line in run.stdout.splitlines()] == [
        "corpus/b.txt", "corpus/notes.md"]


@pytest.mark.parametrize("stdin_argument", [[], ["-"]])
def test_standard_input_is_one_text(tmp_path, stdin_argument):
    text = "Zoë went to Geneva.\nShe liked it."
    run = kelvra_cli("analyse", "-p", PIPELINE, *stdin_argument, cwd=tmp_path,
                     input=text.encode())
    assert (run.returncode, run.stderr) == (0, "")
    assert json.loads(run.stdout) == {"source": "<stdin>", **engine_json([text])[0]}


def test_the_table_shows_sentences_tokens_and_concepts(corpus):
    run = kelvra_cli("analyse", "-p", PIPELINE, "--format", "table", "a.txt", cwd=corpus)
    assert (run.returncode, run.stderr) == (0, "")
    rows = [line.split() for line in run.stdout.splitlines()]
    assert rows[0] == ["a.txt", "english,", "1", "sentence,", "14", "tokens,", "9", "concepts"]
    assert rows[1] == ["sentence", "1", "[0:60]", *TEXTS["a.txt"].split()]
    with kelvra.load(PIPELINE) as nlp:
        document = nlp(TEXTS["a.txt"])
    for token in document.tokens:
        assert [token.text, token.pos, token.lemma, str(token.begin), str(token.end)] in rows
    for concept in document.concepts:
        attributes = ", ".join(f"{key}={value}" for key, value in concept.attributes.items())
        assert re.search(rf"^ +{concept.uri} +{re.escape(concept.text)} +{concept.begin} +"
                         rf"{concept.end}(  {re.escape(attributes)})?$", run.stdout, re.M), concept
    assert re.search(r"^ +City +New York +34 +42  country=United States$", run.stdout, re.M)


@pytest.mark.parametrize("parallel", [["--workers", "2"], ["--threads", "3"]])
def test_parallel_runs_print_what_one_process_prints(tmp_path, parallel):
    sentences = ["Dr. Jane Smith flew from Paris to New York.", "Der Hund schläft.",
                 "Acme Widget Inc paid 12 euros.", "Le chat dort sur le canapé."]
    write(tmp_path, {f"corpus/{n:02d}.txt": sentences[n % 4] * (1 + n % 7) for n in range(24)})
    write(tmp_path, {"corpus/07.txt": b"broken \xc3( text", "corpus/15.txt": ""})
    args = ["analyse", "-p", PIPELINE, "corpus", "missing.txt", "--text", "Hello Paris."]
    alone, together = kelvra_cli(*args, cwd=tmp_path), kelvra_cli(*args, *parallel, cwd=tmp_path)
    assert alone.returncode == together.returncode == 1
    assert together.stdout == alone.stdout and together.stderr == alone.stderr
    assert len(alone.stdout.splitlines()) == 24
    assert alone.stderr == ("kelvra: corpus/07.txt: not UTF-8: invalid continuation byte, "
                            "byte 0xc3 at offset 7\n"
                            "kelvra: missing.txt: No such file or directory\n"
                            "kelvra: 2 of 26 inputs failed\n")


def test_compile_then_analyse_with_the_domain(tmp_path):
    write(tmp_path, {"rules/people.rules": "lexicon: { Ada, Grace } = GivenName;\n",
                     "rules/more.rules": 'rule: { GivenName (Prop) } = Person(kind: "full");\n'})
    (tmp_path / "domains").mkdir()
    run = kelvra_cli("compile", "rules/people.rules", "rules/more.rules", "-o", "domains/people.kdom",
                     cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == ("compiled people from 2 rule files into domains/people.kdom: 1 rule, "
                          "1 lexicon (2 entries), 2 concepts\n")
    run = kelvra_cli("analyse", "-p", "english,people", "-d", "domains", "--text",
                     "Grace Hopper met Ada.", cwd=tmp_path)
    concepts = json.loads(run.stdout)["sentences"][0]["concepts"]
    assert [(c["uri"], c["begin"], c["end"], c["attributes"]) for c in concepts] == [
        ("Person", 0, 12, {"kind": "full"}), ("GivenName", 0, 5, {}), ("GivenName", 17, 20, {})]


@pytest.mark.parametrize("rules, shown", [
    (["./rules/good.rules", "./rules/bad.rules"], "./rules/bad.rules"),
    # The engine names files by their base name: the one that failed is still told apart.
    (["other/bad.rules", "rules/bad.rules"], "rules/bad.rules"),
    (["rules/bad.rules", "other/bad.rules"], "rules/bad.rules"),
])
def test_a_rule_error_names_the_file_as_typed(tmp_path, rules, shown):
    write(tmp_path, {"rules/good.rules": "lexicon: { Paris } = City;\n",
                     "other/bad.rules": "lexicon: { Rome } = City;\n",
                     "rules/bad.rules": "# places\nrule: { (Prop) \"in\" } = ;\n"})
    run = kelvra_cli("compile", *rules, "-o", "out.kdom", cwd=tmp_path)
    assert run.returncode == 1 and run.stdout == ""
    assert run.stderr == (f"{shown}:2:25: expected a concept URI or ::python::module::function, "
                          "found ';'\n")
    assert not (tmp_path / "out.kdom").exists()


def test_identify_languages_and_sections(tmp_path):
    write(tmp_path, {"mixed.txt": MIXED})
    run = kelvra_cli("identify", "--text", "Der Hund schläft im Garten und träumt.", "--text", "ok",
                     "mixed.txt", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == "<text 1>: german\n<text 2>: none\nmixed.txt: german\n"

    run = kelvra_cli("identify", "--sections", "mixed.txt", cwd=tmp_path)
    assert run.stdout == ("mixed.txt [0:49] german (confidence 100, reliable)\n"
                          "mixed.txt [51:99] english (confidence 100, reliable)\n")
    run = kelvra_cli("identify", "--sections", "--format", "json", "mixed.txt", cwd=tmp_path)
    with kelvra.load() as nlp:
        sections = nlp.language_sections(MIXED)
    assert json.loads(run.stdout) == {"source": "mixed.txt", "sections": [
        {"begin": s.begin, "end": s.end, "language": s.language, "confidence": s.confidence,
         "reliable": s.reliable} for s in sections]}


BAD_INPUTS = [
    # arguments, exit status, what standard error says, the inputs still done
    (["analyse", "a.txt", "missing.txt"], 1, "kelvra: missing.txt: No such file or directory\n",
     ["a.txt"]),
    (["analyse", "bad.txt", "a.txt"], 1,
     "kelvra: bad.txt: not UTF-8: invalid start byte, byte 0xff at offset 3\n", ["a.txt"]),
    (["analyse", "--text", "ok", "empty"], 1, "kelvra: empty: no file matching *.txt\n",
     ["<text 1>"]),
    (["analyse", "empty", "--include", "*.rst", "--include", "*.html"], 1,
     "kelvra: empty: no file matching *.rst or *.html\n", []),
    (["analyse", "--text", b"caf\xe9".decode(errors="surrogateescape")], 1,
     "kelvra: <text 1>: not UTF-8: unexpected end of data, byte 0xe9 at offset 3", []),
    (["identify", "a.txt", "bad.txt"], 1, "kelvra: bad.txt: not UTF-8", ["a.txt"]),
    (["compile", "missing.rules", "-o", "a.kdom"], 1,
     "kelvra: no such rule file: missing.rules\n", []),
    (["compile", "a.rules", "-o", "a.txt/b.kdom"], 1,
     "kelvra: cannot make the folder ", []),
    (["analyse", "-p", "english,people(level=high", "a.txt"], 2,
     "kelvra analyse: error: pipeline: expected ',' or ')' at character 25, found end of text", []),
    (["analyse", "-p", "english,german", "a.txt"], 2, "found a second language 'german'", []),
    (["analyse", "-p", "english,nosuch", "a.txt"], 2,
     "kelvra analyse: error: unknown language or domain 'nosuch'; the languages are ",
     []),
    (["analyse", "-e", "language", "a.txt"], 2, "argument -e/--engine-option: expected KEY=VALUE",
     []),
    (["analyse", "-e", "language=klingon", "a.txt"], 2, "unknown language 'klingon'; the languages are", []),
    (["identify", "-e", "form_cache_megabytes=lots", "a.txt"], 2, "form_cache_megabytes", []),
    (["analyse", "-d", "x", "-e", "domain_path=y", "a.txt"], 2, "not both", []),
    (["analyse", "--workers", "0", "a.txt"], 2, "expected a whole number of at least 1, not '0'",
     []),
    (["analyse", "--workers", "2", "--threads", "2"], 2, "not allowed with argument", []),
    (["analyse", "--format", "xml"], 2, "invalid choice: 'xml'", []),
    (["analyse", "--no-such-option"], 2, "unrecognized arguments: --no-such-option", []),
    ([], 2, "the following arguments are required: COMMAND", []),
    (["compile", "a.rules"], 2, "the following arguments are required: -o/--output", []),
    (["compile", "a.rules", "-o", "a.txt"], 2, "the domain file must end in .kdom: 'a.txt'", []),
]


@pytest.mark.parametrize("args, status, message, done", BAD_INPUTS)
def test_bad_input_gives_a_message_and_an_exit_status(tmp_path, args, status, message, done):
    write(tmp_path, {"a.txt": "Fine text.", "bad.txt": b"abc\xffdef", "empty/notes.md": "",
                     "a.rules": "lexicon: { Paris } = City;\n"})
    run = kelvra_cli(*args, cwd=tmp_path)
    assert run.returncode == status
    assert message in run.stderr and "Traceback" not in run.stderr
    # The inputs that are fine are still done; the first word of a line names its input.
    names = [line.split(":")[0] if not line.startswith("{") else json.loads(line)["source"]
             for line in run.stdout.splitlines()]
    assert names == done


@contextmanager
def running(*args: str, cwd: Path) -> Iterator[subprocess.Popen[bytes]]:
    """The command running in a process group of its own, ended if the test fails early."""
    with in_own_group([sys.executable, "-m", "kelvra", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        yield child


def readline(stream: IO[bytes]) -> bytes:
    """A line of a child's output, or a failed test if none comes within a minute."""
    ready, _, _ = select.select([stream], [], [], 60)
    assert ready, "no output within a minute"
    return stream.readline()


@pytest.mark.parametrize("parallel", [[], ["--workers", "2"], ["--threads", "2"]])
def test_a_folder_gives_its_regular_files_and_names_the_others(tmp_path, parallel):
    write(tmp_path, {"corpus/a.txt": "A first text.", "corpus/deeper/d.txt": "Deeper."})
    os.mkfifo(tmp_path / "corpus" / "b.txt")  # no writer ever comes
    (tmp_path / "corpus" / "c.txt").symlink_to("a.txt")
    (tmp_path / "corpus" / "deeper" / "fifo.txt").symlink_to("../b.txt")
    (tmp_path / "corpus" / "null.txt").symlink_to(os.devnull)
    # A FIFO named on the command line is read, as standard input is.
    os.mkfifo(tmp_path / "named.txt")
    with (running("analyse", "-p", PIPELINE, *parallel, "corpus", "named.txt", cwd=tmp_path) as child,
          writing(tmp_path / "named.txt", "Named.")):
        stdout, stderr = child.communicate(timeout=60)
    assert child.returncode == 0, stderr
    assert [json.loads(line)["source"] for line in stdout.splitlines()] == [
        "corpus/a.txt", "corpus/c.txt", "corpus/deeper/d.txt", "named.txt"]
    assert stderr.decode() == ("kelvra: corpus/b.txt: skipped, not a regular file\n"
                               "kelvra: corpus/null.txt: skipped, not a regular file\n"
                               "kelvra: corpus/deeper/fifo.txt: skipped, not a regular file\n")


@pytest.mark.parametrize("parallel", [[], ["--workers", "2"], ["--threads", "2"]])
def test_ctrl_c_exits_130_quietly(tmp_path, parallel):
    write(tmp_path, {"a.txt": "A first text."})
    # Reading the second file waits for a writer that never comes: the run is still busy.
    os.mkfifo(tmp_path / "b.txt")
    with running("analyse", *parallel, "a.txt", "b.txt", cwd=tmp_path) as child:
        assert json.loads(readline(child.stdout))["source"] == "a.txt"
        # Ctrl-C once the run waits: one that comes just as a system call starts, before
        # Python can act on it, leaves the call waiting (as in any Python program).
        time.sleep(0.5)
        os.killpg(child.pid, signal.SIGINT)  # as Ctrl-C does: to the whole process group
        stdout, stderr = child.communicate(timeout=60)
    assert (child.returncode, stdout, stderr) == (130, b"", b"")


@pytest.mark.parametrize("parallel", [[], ["--workers", "2"], ["--threads", "2"]])
def test_ctrl_c_in_a_rule_function_ends_the_run(tmp_path, parallel):
    # Not the text in hand failing with a KeyboardInterrupt raised inside the function, and
    # the run going on.
    with naps_domain(tmp_path):
        write(tmp_path, {"nap.txt": "A nap.", "b.txt": "Then more."})
        env = {**os.environ, "PYTHONPATH": str(tmp_path),
               "KELVRA_TEST_RECORD": str(tmp_path / "record")}
        with in_own_group([sys.executable, "-m", "kelvra", "analyse", "-p", "english,naps", "-d",
                           str(tmp_path), *parallel, "nap.txt", "b.txt"], cwd=tmp_path, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as child:
            wait_for(lambda: napping(tmp_path / "record"), "in a rule function")
            os.killpg(child.pid, signal.SIGINT)
            stdout, stderr = child.communicate(timeout=60)
    assert (child.returncode, stdout, stderr) == (130, b"", b"")


@pytest.mark.parametrize("parallel", [[], ["--workers", "2"], ["--threads", "2"]])
def test_a_closed_output_ends_the_run_quietly(tmp_path, parallel):
    # More output than a pipe holds: the run cannot finish before the reader goes.
    write(tmp_path, {f"corpus/{n:03d}.txt": "Dr. Jane Smith flew to Paris." for n in range(200)})
    with running("analyse", *parallel, "corpus", cwd=tmp_path) as child:
        readline(child.stdout)
        child.stdout.close()
        _, stderr = child.communicate(timeout=60)
    assert (child.returncode, stderr) == (141, b"")


def test_html_is_one_page_of_every_input_in_order(corpus):
    run = kelvra_cli("analyse", "-p", PIPELINE, "--format", "html", "--workers", "2", "a.txt",
                     "missing.txt", "corpus", cwd=corpus)
    assert run.returncode == 1
    assert run.stderr.startswith("kelvra: missing.txt: No such file or directory\n")
    page = run.stdout
    assert page.startswith("<!DOCTYPE html>") and page.endswith("</html>\n")
    assert page.count("<html") == page.count("<style") == 1
    assert re.findall(r"<h2>(.*)</h2>", page) == [
        "a.txt", "corpus/b.txt", "corpus/d.txt", "corpus/deeper/c.txt"]
    assert 'data-uri="City"' in page and 'title="Prop · PROPN · lemma Paris"' in page


def test_conllu_gives_each_input_as_a_document(corpus):
    from test_conllu import read_conllu

    run = kelvra_cli("analyse", "-p", PIPELINE, "--format", "conllu", "a.txt", "corpus",
                     "--text", "It rained because it poured.", "--text", "It rained because it poured.", cwd=corpus)
    assert (run.returncode, run.stderr) == (0, "")
    sentences = read_conllu(run.stdout)
    # The --text texts come first; the empty corpus/d.txt has no sentence to hold its "# newdoc".
    assert [s.comments.get("newdoc id") for s in sentences] == [
        "<text 1>", "<text 2>", "a.txt", "corpus/b.txt", "corpus/deeper/c.txt", None]
    assert [s.comments["sent_id"] for s in sentences][:2] == ["<text_1>-1", "<text_2>-1"]
    assert [row[3] for row in sentences[0].rows if row[1] == "because"] == ["SCONJ"]


# Files of documents: written by --format documents, read back as any input.
SAVED_TEXTS = [TEXTS["a.txt"], TEXTS["corpus/b.txt"], "", TEXTS["corpus/deeper/c.txt"]]


@pytest.fixture
def saved(tmp_path: Path) -> Path:
    """A folder with texts named as the documents of saved.kvd are named when read back
    (saved.kvd#1, ...), and saved.kvd written from them."""
    names = [f"saved.kvd#{number}" for number in range(1, len(SAVED_TEXTS) + 1)]
    write(tmp_path, dict(zip(names, SAVED_TEXTS)))
    run = kelvra_bytes("analyse", "-p", PIPELINE, "--format", "documents", *names, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    (tmp_path / "saved.kvd").write_bytes(run.stdout)
    return tmp_path


@pytest.mark.parametrize("parallel", [[], ["--workers", "2"], ["--threads", "2"]])
def test_documents_written_are_those_analysed_in_order(saved, parallel):
    names = [f"saved.kvd#{number}" for number in range(1, len(SAVED_TEXTS) + 1)]
    run = kelvra_bytes("analyse", "-p", PIPELINE, "--format", "documents", *parallel, *names,
                       cwd=saved)
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout == (saved / "saved.kvd").read_bytes()
    with kelvra.load(PIPELINE) as nlp:
        assert list(kelvra.read_documents(saved / "saved.kvd")) == [nlp(text) for text in SAVED_TEXTS]


@pytest.mark.parametrize("format", ["json", "table", "html", "conllu", "documents"])
@pytest.mark.parametrize("parallel", [[], ["--workers", "2"]])
def test_a_file_of_documents_prints_as_its_texts_analysed(saved, format, parallel):
    # Each document read back prints as its text analysed under the name it is given, in
    # the order of the inputs; documents prints the file again.
    names = [f"saved.kvd#{number}" for number in range(1, len(SAVED_TEXTS) + 1)]
    write(saved, {"a.txt": "Ada met Grace in London."})
    direct = kelvra_bytes("analyse", "-p", PIPELINE, "--format", format, "a.txt", *names, "a.txt",
                          cwd=saved)
    read = kelvra_bytes("analyse", "-p", PIPELINE, "--format", format, *parallel, "a.txt",
                        "saved.kvd", "a.txt", cwd=saved)
    assert (read.returncode, read.stderr) == (direct.returncode, direct.stderr) == (0, b"")
    assert read.stdout == direct.stdout


@pytest.mark.parametrize("args, name", [([], "<stdin>"), (["-"], "<stdin>"),
                                        (["--include", "*.kvd", "."], "./saved.kvd")])
def test_standard_input_or_a_folder_may_hold_a_file_of_documents(saved, args, name):
    # Not analysed again: the english pipeline alone finds no concepts, the documents have them.
    run = kelvra_cli("analyse", "-p", "english", *args, cwd=saved,
                     input=(saved / "saved.kvd").read_bytes())
    assert (run.returncode, run.stderr) == (0, "")
    assert [json.loads(line) for line in run.stdout.splitlines()] == [
        {"source": f"{name}#{number}", **result}
        for number, result in enumerate(engine_json(SAVED_TEXTS), 1)]
    assert any(line["sentences"][0]["concepts"] for line in map(json.loads, run.stdout.splitlines()))


def damaged(data: bytes) -> bytes:
    """The second document's last byte changed."""
    second = 12 + 8 + int.from_bytes(data[12:16], "little")
    end = second + 8 + int.from_bytes(data[second:second + 4], "little")
    return data[:end - 1] + bytes([data[end - 1] ^ 1]) + data[end:]


@pytest.mark.parametrize("change, printed, message", [
    (lambda data: data[:-3], 3, "saved.kvd: truncated at byte {size}, inside document 4"),
    (damaged, 1, "saved.kvd: document 2 at byte {second} is damaged: its checksum does not match"),
    (lambda data: data[:10], 0, "saved.kvd: truncated at byte 10, inside its header"),
])
@pytest.mark.parametrize("parallel", [[], ["--workers", "2"]])
def test_a_damaged_file_of_documents_prints_what_it_can(saved, change, printed, message, parallel):
    data = (saved / "saved.kvd").read_bytes()
    (saved / "saved.kvd").write_bytes(change(data))
    write(saved, {"a.txt": "Fine text."})
    run = kelvra_cli("analyse", "-p", PIPELINE, *parallel, "saved.kvd", "a.txt", cwd=saved)
    assert run.returncode == 1
    second = 12 + 8 + int.from_bytes(data[12:16], "little")
    assert run.stderr == (f"kelvra: {message.format(size=len(data) - 3, second=second)}\n"
                          "kelvra: 1 of 2 inputs failed\n")
    # The documents before the damage, then the inputs after it.
    assert [json.loads(line)["source"] for line in run.stdout.splitlines()] == [
        *(f"saved.kvd#{number}" for number in range(1, printed + 1)), "a.txt"]


def test_documents_are_not_written_to_a_terminal(tmp_path):
    main, terminal = pty.openpty()
    try:
        run = kelvra_bytes("analyse", "--format", "documents", "--text", "Hello.", cwd=tmp_path,
                           capture_output=False, stdout=terminal, stderr=subprocess.PIPE)
        os.set_blocking(main, False)
        try:
            shown = os.read(main, 1000)
        except BlockingIOError:
            shown = b""
    finally:
        os.close(main)
        os.close(terminal)
    assert (run.returncode, shown) == (2, b"")
    assert run.stderr.decode() == ("kelvra analyse: error: --format documents writes a binary "
                                   "file: redirect standard output to a file (> corpus.kvd) or a "
                                   "pipe, not a terminal\n")


def test_a_file_of_documents_is_no_text_to_identify(saved):
    run = kelvra_cli("identify", "saved.kvd", cwd=saved)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == ("kelvra: saved.kvd: a file of kelvra documents, not a text ('kelvra "
                          "analyse' prints one given as a regular file or as standard input)\n")
