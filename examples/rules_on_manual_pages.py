"""Rules on real text: versions, addresses, dates, options and people in the manual pages.

Reads some 400 kB of running text from manual pages (a few built-in sentences when there
are none), applies the rules below and prints what each concept found.
"""

import contextlib
import gzip
import random
import re
from collections import defaultdict
from pathlib import Path
from typing import Any

import kelvra
from kelvra.package.lib.kelvra_plugin import match_info

RULES = r"""
# Versions: a number after "version" (the context is not part of the match; a literal in lower
# case matches "Version" too), or v1.2 alone.
rule: < "version" > { /[0-9]+(\.[0-9]+)*/ } = Version;
rule: { /v[0-9]+(\.[0-9]+)*/ } = Version;

# Addresses: token flags say what a token looks like. The Python function (mail_domain below:
# this file runs as the module __main__) puts the mail's domain in an attribute of Email.
rule: { [like_email] } = Email via ::python::__main__::mail_domain;
rule: { [like_url] } = Url;

# Dates: "12 March 2024", "May 2002" and "2024-03-12" (the tokenizer cuts it at its hyphens).
# A month is a concept of its own only inside a date, so that "May" the verb is none.
rule: { [digit, length: 1..2]? { [title, lower: { "january", "february", "march", "april", "may",
        "june", "july", "august", "september", "october", "november", "december" }] } = Month
        [digit, length: 4] } = Date;
rule: { [digit, length: 4] "-" [shape: "dd"] "-" [shape: "dd"] } = Date;

# Command options: "--verbose", "--no-pager", "-v". The tokenizer cuts them at the hyphens,
# so the rule joins them again; one hyphen and one letter is a short option (not "-1").
rule: { ( "--" /[a-z][a-z0-9]+/ ( "-" /[a-z0-9]+/ ){,3} | "-" [shape: { "x", "X" }] ) } = Option;

# People: two or three capitalised words before "wrote" or "said", or after "written by";
# the context words stay out of the concept.
rule: { [title, alpha]{2,3} } = Person < ( "wrote" | [lemma: "say"] ) >;
rule: < "written" "by" > { [title, alpha]{2,3} } = Person;

# Defaults: "the default is 10", "the default value is auto". The wildcard lets one word stand
# between "default" and "is"; negation keeps out what is no value ("is to", "is not", "is present").
rule: < "default" _? "is" (Adv)? > { !( "to" | "not" | Det | Punct | Verb | Aux | Adv | Adj ) }
    = Default;

# Licences, and a condition on their attribute: copyleft ones only.
lexicon: { GNU General Public License, GNU GPL, GPL, LGPL } = Licence(copyleft: "yes");
lexicon: { BSD license, MIT license, Apache License } = Licence(copyleft: "no");
rule: { Licence(copyleft: "yes") } = Copyleft;
"""

SENTENCES = [
    "Version 2.4.1 of the tool came out on 12 March 2024; v1.2 was released on 2023-11-05.",
    "Send bug reports to bugs@example.org or see https://example.org/tool for news.",
    "Use --verbose or -v to see more, and --quiet to see less. The default is 10.",
    "Ada Lovelace wrote the first program, and Alan Turing said that machines might think.",
    "This manual page was written by Grace Hopper under the GNU General Public License.",
]
MAX_CHARACTERS = 400_000  # about a second of reading and analysis


def mail_domain(user_data: dict[str, Any]) -> bool:
    """The action of the Email rule: the part after the '@', as an attribute."""
    email = match_info().capture()
    email.add_attribute("domain", email.text.rpartition("@")[2].lower())
    return True  # keeps the concept


# roff escapes: fonts, sizes and strings go, "\-" is a hyphen, other special characters go.
ESCAPE = re.compile(r"""\\(f\[[^]]*\]|f\(..|f.|s[-+]?\d|\*?\(..|\*?\[[^]]*\]|\*.|".*|.)""")
FONT_MACROS = (".B ", ".I ", ".BR ", ".RB ", ".IR ", ".RI ", ".BI ", ".IB ")


def paragraphs(roff: str) -> list[str]:
    """Running text of a page: lines between macros, with inline emphasis kept as words."""
    found: list[str] = []
    current: list[str] = []
    lines = iter(roff.splitlines())
    for line in lines:
        if line.startswith(FONT_MACROS):
            line = line.partition(" ")[2].replace('"', "")
        elif line.startswith((".", "'")) or not line.strip():
            if line.startswith(".TP"):
                next(lines, "")  # the paragraph's tag (an option, a name): not prose
            found.append(" ".join(current))
            current = []
            continue
        current.append(ESCAPE.sub(lambda m: "-" if m[1] == "-" else "", line))
    found.append(" ".join(current))
    # Prose only: a sentence or more, not a list of names.
    return [text for text in found if len(text) > 40 and text.endswith(".")]


def manual_pages() -> list[str]:
    """Paragraphs of English manual pages, at most 3 of a family (gcloud would fill man1)."""
    pages = sorted(Path("/usr/share/man").glob("man[1-8]/*.gz"))
    random.Random(7).shuffle(pages)  # the same pages on every run
    per_family: dict[str, int] = defaultdict(int)
    texts: list[str] = []
    for page in pages:
        family = re.split(r"[-_.]", page.name, maxsplit=1)[0]
        per_family[family] += 1
        if per_family[family] <= 3:
            with contextlib.suppress(OSError, EOFError):  # a broken page is skipped
                texts += paragraphs(gzip.decompress(page.read_bytes()).decode("utf-8", "replace"))
        if sum(map(len, texts)) > MAX_CHARACTERS:
            break
    return texts


def find(nlp: kelvra.Pipeline, texts: list[str]) -> dict[str, list[str]]:
    found: dict[str, list[str]] = defaultdict(list)
    for document in nlp.pipe(texts):
        for concept in document.concepts:
            attributes = "".join(f" {k}={v}" for k, v in concept.attributes.items())
            found[concept.uri].append(concept.text + attributes)
    return found


def show(found: dict[str, list[str]]) -> None:
    # Each concept's count and its first few different matches.
    for uri, matches in sorted(found.items()):
        examples = list(dict.fromkeys(matches))[:4]
        print(f"  {uri:<9}{len(matches):>5}  " + " | ".join(examples))


def main() -> None:
    with kelvra.load("english", rules=RULES) as nlp:
        texts = manual_pages()
        print(f"{len(texts)} paragraphs of manual pages, {sum(map(len, texts))} characters:" if texts
              else "No manual pages found in /usr/share/man: the built-in sentences instead.")
        show(find(nlp, texts or SENTENCES))
        # The built-in sentences hold one of everything: a check that every rule works.
        check = find(nlp, SENTENCES)
        print("in the built-in sentences:", ", ".join(f"{uri} {len(check[uri])}" for uri in sorted(check)))


if __name__ == "__main__":
    main()
