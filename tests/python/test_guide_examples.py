"""Every example of the README and of the guide runs, and prints what its page shows.

The code blocks of one page run in order in one Python process, in a folder of their own,
sharing state as a reader following the page would: ```python blocks as Python, ```sh
blocks through bash (commands that install or build are left out: this environment did
that). A block whose first line is a comment naming a file (`# shop.rules`,
`# shop_actions.py`) is that file: it is written into the folder, not run. A ```text block
right after a block is what that block prints; a line "..." there stands for any number of
lines, and "..." inside a line for any text. Every rule block of the documentation, named
or not, must compile.
"""

import os
import re
import subprocess
import sys
import warnings
from dataclasses import dataclass
from pathlib import Path

import pytest
import yaml

import kelvra

ROOT = Path(__file__).resolve().parents[2]

# The inputs that the pages' shell commands name, as a reader would have them at hand.
INPUT_FILES = {
    "letter.txt": "Dear Dr. Smith,\n\nThank you for your visit to Paris on 12 March 2024.\n",
    "notes.txt": "Der Hund schläft im Garten. Die Katze sitzt auf dem Dach.\n",
    "mixed.txt": ("Der Hund schläft im Garten, und die Katze sitzt auf dem Dach.\n\n"
                  "Le chien dort dans le jardin, et le chat est assis sur le toit.\n"),
    "corpus/first.txt": "The children went home after school.\n",
    "corpus/second.txt": "Les enfants sont rentrés à la maison.\n",
    "people.rules": "lexicon: { Ada, Grace } = GivenName;\nrule: { GivenName (Prop) } = Person;\n",
}

# Installing and building, which this environment has done: never run from a page.
SETUP_COMMANDS = ("pip ", "python3.13 ", "make ", ". ")

BLOCK_END = "\x1eend of block"

FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
FILE_NAME = re.compile(r"#\s*([\w.-]+\.(?:py|rules))\b")
RULE_STATEMENT = re.compile(r"^\s*(rule|lexicon)\s*:")


@dataclass
class Block:
    page: str
    line: int
    language: str
    code: str
    output: str | None = None

    @property
    def where(self) -> str:
        return f"{self.page}:{self.line}"

    @property
    def file_name(self) -> str | None:
        first = self.code.split("\n", 1)[0]
        named = FILE_NAME.match(first)
        return named.group(1) if named else None

    @property
    def is_rules(self) -> bool:
        if self.language == "rules":
            return True
        statements = [line for line in self.code.splitlines() if line.strip() and not line.lstrip().startswith("#")]
        return self.language == "" and bool(statements) and all(RULE_STATEMENT.match(s) for s in statements)


def blocks_of(page: str) -> list[Block]:
    """The fenced blocks of a page, each ```text block after another taken as its output."""
    blocks: list[Block] = []
    lines = (ROOT / page).read_text(encoding="utf-8").splitlines()
    index, previous_end = 0, -2
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        indent, language, start = opening.group(1), opening.group(2), index
        index += 1
        body = []
        while index < len(lines) and lines[index].strip() != "```":
            body.append(lines[index][len(indent):])
            index += 1
        code = "\n".join(body) + "\n"
        between = lines[previous_end + 1:start]
        if language == "text" and blocks and not any(line.strip() for line in between):
            blocks[-1].output = code
        else:
            blocks.append(Block(page, start + 1, language, code))
        previous_end = index
        index += 1
    return blocks


def guide_pages() -> list[str]:
    """The README, the site's home and the pages of its guide, as mkdocs.yml lists them."""
    nav = yaml.safe_load((ROOT / "mkdocs.yml").read_text(encoding="utf-8"))["nav"]
    pages = ["README.md"]
    for entry in nav:
        for title, target in entry.items():
            if title == "Home":
                pages.append(f"docs/{target}")
            elif title == "Guide":
                pages += [f"docs/{page}" for item in target for page in item.values()]
    return pages


def documentation_pages() -> list[str]:
    return ["README.md"] + sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").glob("*.md"))


def runnable(block: Block) -> bool:
    return block.file_name is None and block.language in ("python", "sh")


def shell_commands(block: Block) -> str:
    return "\n".join(line for line in block.code.splitlines() if not line.startswith(SETUP_COMMANDS))


PRELUDE = f'''\
import subprocess as _subprocess
import sys as _sys


def _shell(commands):
    _sys.stdout.flush()
    _subprocess.run(["bash", "-e", "-o", "pipefail", "-c", commands], check=True)


def _end_of_block():
    print("\\n{BLOCK_END}", flush=True)
'''


def page_script(blocks: list[Block]) -> str:
    """One program of the page's runnable blocks, with a line after each that marks its end;
    what is not the page's own is guarded, so that a spawned worker importing it runs only
    the page's code."""
    parts = [PRELUDE]
    for block in blocks:
        parts.append(f"# {block.where}")
        if block.language == "python":
            parts.append(block.code)
        else:
            parts.append(f"if __name__ == '__main__':\n    _shell({shell_commands(block)!r})")
        parts.append("if __name__ == '__main__':\n    _end_of_block()\n")
    return "\n".join(parts)


def shown_pattern(shown: str) -> re.Pattern[str]:
    parts = []
    for line in shown.rstrip("\n").split("\n"):
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(r"[^\n]*?".join(re.escape(piece) for piece in line.rstrip().split("...")) + "\n")
    return re.compile("".join(parts))


def printed_lines(printed: str) -> str:
    return "".join(line.rstrip() + "\n" for line in printed.strip("\n").split("\n"))


def write_files(folder: Path, blocks: list[Block]) -> None:
    for name, text in INPUT_FILES.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text, encoding="utf-8")
    for block in blocks:
        if block.file_name is not None:
            (folder / block.file_name).write_text(block.code, encoding="utf-8")


@pytest.mark.parametrize("page", guide_pages())
def test_the_examples_of_a_page_run_and_print_what_it_shows(page, tmp_path):
    blocks = blocks_of(page)
    write_files(tmp_path, blocks)
    run = [block for block in blocks if runnable(block)]
    assert run, f"{page} shows no example to run"
    script = tmp_path / "page_examples.py"
    script.write_text(page_script(run), encoding="utf-8")
    bin_folders = [os.path.dirname(sys.executable), os.path.join(kelvra.library_folder, "bin")]
    env = {**os.environ, "PATH": os.pathsep.join(bin_folders + [os.environ.get("PATH", "")]),
           "PYTHONUNBUFFERED": "1"}
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                          timeout=300, env=env)
    outputs = done.stdout.split(f"\n{BLOCK_END}\n")
    if done.returncode != 0:
        failed = run[min(len(outputs), len(run)) - 1]
        pytest.fail(f"the example at {failed.where} failed:\n{done.stderr}")
    mismatches = [f"{block.where} printed:\n{printed}\nwhile the page shows:\n{block.output}"
                  for block, printed in zip(run, outputs)
                  if block.output is not None and not shown_pattern(block.output).fullmatch(printed_lines(printed))]
    assert not mismatches, "\n".join(mismatches)


def rule_blocks() -> list[Block]:
    return [block for page in documentation_pages() for block in blocks_of(page) if block.is_rules]


@pytest.mark.parametrize("block", rule_blocks(), ids=lambda block: block.where)
def test_every_rule_block_of_the_documentation_compiles(block, tmp_path):
    source = tmp_path / (block.file_name or "shown.rules")
    source.write_text(block.code, encoding="utf-8")
    # A block may use concepts that another block or domain makes: a warning, not a fault.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        summary = kelvra.compile_rules(source, tmp_path / "shown.kdom")
    assert summary["rules"] + summary["lexicons"] == sum(
        1 for line in block.code.splitlines() if RULE_STATEMENT.match(line))


def heading_anchors(page: Path) -> set[str]:
    """The anchors the site gives a page's headings (the slugs of Markdown's table of contents)."""
    headings = re.findall(r"^#+\s+(.*)$", page.read_text(encoding="utf-8"), re.MULTILINE)
    return {re.sub(r"[-\s]+", "-", re.sub(r"[^\w\s-]", "", heading).strip().lower()) for heading in headings}


def test_the_readme_links_to_pages_and_headings_that_exist():
    """The site's strict build checks the links between pages; the README is not one of them."""
    links = re.findall(r"\]\(([^)\s]+)\)", (ROOT / "README.md").read_text(encoding="utf-8"))
    broken = []
    for link in links:
        target, _, anchor = link.partition("#")
        if "://" in link or not target:
            continue
        if not (ROOT / target).exists() or (anchor and anchor not in heading_anchors(ROOT / target)):
            broken.append(link)
    assert links and not broken


@pytest.mark.parametrize("shown, printed, matches", [
    ("a\nb\n", "a\nb\n", True),
    ("a\nb\n", "a\nc\n", False),
    ("a\n...\nd\n", "a\nb\nc\nd\n", True),
    ("a\n...\nd\n", "a\nd\n", True),
    ("a\n...\n", "a\nb\n", True),
    ("[1, 2, ...]\n", "[1, 2, 3, 4]\n", True),
    ("[1, 2, ...]\n", "[1, 3, 4]\n", False),
    ("a\n", "a\nextra\n", False),
    ("x...z\n", "x\nz\n", False),
])
def test_shown_output_is_compared_loosely_only_where_it_says_so(shown, printed, matches):
    assert bool(shown_pattern(shown).fullmatch(printed_lines(printed))) == matches
