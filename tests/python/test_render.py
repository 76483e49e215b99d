"""`kelvra.render` and `Document._repr_html_`: the page read back as a tree of elements, and
once opened in a headless browser to see what it shows."""

import json
import os
import pickle
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from html.parser import HTMLParser
from pathlib import Path

import pytest

import kelvra

PEOPLE = "lexicon: { Ada, Grace, Alan } = GivenName;\nrule: { GivenName (Prop) } = Person;\n"
PLACES = ('lexicon: { Paris, London, New York } = City;\n'
          'rule: { Person "lives in" City } = Resident;\n')
TEXT = "Ada Lovelace lives in London. <script>alert('x')</script> & <b>Grace</b> Hopper?\n\nAlan Kay  lives in New York."


@dataclass
class Element:
    tag: str
    attributes: dict[str, str]
    children: list["Element | str"] = field(default_factory=list)

    def text(self, *, labels: bool = True) -> str:
        return "".join(child if isinstance(child, str) else child.text(labels=labels)
                       for child in self.children
                       if labels or isinstance(child, str) or child.attributes.get("class") != "label")

    def all(self, tag: str | None = None, **attributes: str) -> list["Element"]:
        found = []
        for child in self.children:
            if isinstance(child, Element):
                if (tag in (None, child.tag) and all(
                        child.attributes.get(key.replace("_", "-")) == value for key, value in attributes.items())):
                    found.append(child)
                found += child.all(tag, **attributes)
        return found

    def classes(self) -> set[str]:
        return set(self.attributes.get("class", "").split())


class TreeBuilder(HTMLParser):
    VOID = {"meta", "br", "link", "img", "input", "hr"}

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.root = Element("#root", {})
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        element = Element(tag, {key: value or "" for key, value in attrs})
        self.stack[-1].children.append(element)
        if tag not in self.VOID:
            self.stack.append(element)

    def handle_endtag(self, tag):
        assert self.stack[-1].tag == tag, f"</{tag}> closes <{self.stack[-1].tag}>"
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1].children.append(data)


def parse(html: str) -> Element:
    builder = TreeBuilder()
    builder.feed(html)
    builder.close()
    assert builder.stack == [builder.root], "elements left open"
    return builder.root


def pieces_of(tree: Element) -> dict[str, list[Element]]:
    """The elements of each concept by its `data-concept`, in order."""
    found: dict[str, list[Element]] = {}
    for element in tree.all("span"):
        if "concept" in element.classes():
            found.setdefault(element.attributes["data-concept"], []).append(element)
    return found


def with_concepts(document: kelvra.Document, concepts: list[tuple[int, int, str, dict[str, str]]]) -> kelvra.Document:
    """The document read from its JSON with these concepts in its first sentence instead."""
    data = json.loads(document.to_json())
    for sentence in data["sentences"]:
        sentence["concepts"] = []
    data["sentences"][0]["concepts"] = [{"begin": b, "end": e, "uri": u, "attributes": a}
                                        for b, e, u, a in concepts]
    return kelvra.Document.from_json(document.text, json.dumps(data))


@pytest.fixture(scope="module")
def document(tmp_path_factory):
    folder = tmp_path_factory.mktemp("domains")
    (folder / "people.rules").write_text(PEOPLE + PLACES, encoding="utf-8")
    kelvra.compile_rules(folder / "people.rules", folder / "people.kdom")
    with kelvra.load("english,people", domain_path=[str(folder)]) as nlp:
        yield nlp(TEXT)


def test_the_page_holds_the_text_once_with_every_concept_around_its_own_text(document):
    page = kelvra.render(document)
    assert page.startswith("<!DOCTYPE html>") and page.count("<html") == 1
    tree = parse(page)
    text = tree.all("div", **{"class": "text"})
    assert len(text) == 1 and text[0].text(labels=False) == document.text
    pieces = pieces_of(tree)
    assert len(pieces) == len(document.concepts) > 4
    for concept in document.concepts:
        [element] = next(p for p in pieces.values() if p[0].attributes["title"].startswith(
            f"{concept.uri} [{concept.begin}:{concept.end}]"))
        assert element.text(labels=False) == concept.text
        assert element.all("span", **{"class": "label"})[0].text() == concept.uri


def test_a_concept_inside_another_is_shown_inside_it(document):
    tree = parse(kelvra.render(document))
    residents = tree.all("span", data_uri="Resident")
    assert [r.text(labels=False) for r in residents] == ["Ada Lovelace lives in London", "Alan Kay  lives in New York"]
    for resident in residents:
        assert {e.attributes["data-uri"] for e in resident.all("span") if "concept" in e.classes()} == {"Person", "City", "GivenName"}


def test_crossing_concepts_are_both_shown_the_later_one_cut_in_pieces(document):
    # "Ada Lovelace" and "Lovelace lives": neither holds the other.
    crossing = with_concepts(document, [(0, 12, "Name", {}), (4, 18, "Phrase", {"kind": "verb"}),
                                        (22, 28, "City", {})])
    pieces = pieces_of(parse(kelvra.render(crossing)))
    name, phrase, city = pieces.values()
    assert [e.text(labels=False) for e in phrase] == ["Lovelace", " lives"]
    assert [e.classes() for e in phrase] == [{"concept", "cut"}, {"concept", "continued"}]
    assert phrase[0] in name[0].all("span") and phrase[1] not in name[0].all("span")
    # The label once, on the first piece; the hover title on every piece.
    assert [len(e.all("span", **{"class": "label"})) for e in phrase] == [1, 0]
    assert {e.attributes["title"] for e in phrase} == {"Phrase [4:18]\nkind = verb"}
    assert [e.classes() for e in name + city] == [{"concept"}, {"concept"}]


def test_every_token_tells_its_tags_and_lemma_on_hover(document):
    tree = parse(kelvra.render(document))
    titles = {(e.text(), e.attributes["title"]) for e in tree.all("span") if "token" in e.classes()}
    assert {(t.text, f"{t.pos} · {kelvra.universal_tag(t.pos, t.text, 'english')} · lemma {t.lemma}")
            for t in document.tokens} == titles
    assert ("London", "Prop · PROPN · lemma London") in titles


def test_markup_in_the_text_uris_and_attributes_stays_text(document):
    marked = with_concepts(document, [(0, 3, "<i>uri</i>", {"<b>": "\"'><script>x</script>"})])
    page = kelvra.render(marked)
    tree = parse(page)
    assert not tree.all("script") and not tree.all("b") and not tree.all("i")
    assert "<script>alert('x')</script> & <b>Grace</b>" in tree.all("div", **{"class": "text"})[0].text()
    [label] = tree.all("span", **{"class": "label"})
    assert label.text() == "<i>uri</i> <b>=\"'><script>x</script>"
    assert "://" not in page and "src=" not in page and "href=" not in page


def test_several_documents_make_one_page_in_order(document):
    with kelvra.load("german") as nlp:
        german = nlp("Der Hund schläft.")
    empty = pickle.loads(pickle.dumps(with_concepts(document, [])))
    tree = parse(kelvra.render(iter([german, document, empty]), title="<mine>"))
    assert [e.text() for e in tree.all("title")] == ["<mine>"]
    assert [e.text() for e in tree.all("h2")] == ["Document 1", "Document 2", "Document 3"]
    texts = [e.text(labels=False) for e in tree.all("div", **{"class": "text"})]
    assert texts == [german.text, document.text, document.text]


@pytest.mark.parametrize("text, shown", [("", "(empty text)"), (" \n\t", " \n\t")])
def test_a_document_without_words_shows_its_text(text, shown):
    with kelvra.load("english") as nlp:
        tree = parse(kelvra.render(nlp(text)))
    assert tree.all("div", **{"class": "text"})[0].text() == shown


@pytest.mark.parametrize("given, message", [
    ("Ada Lovelace", "kelvra.render takes a Document or an iterable of them, not one of str"),
    ([None], "kelvra.render takes a Document or an iterable of them, not one of NoneType"),
    (3, "'int' object is not iterable"),
])
def test_what_is_not_a_document_is_refused(given, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        kelvra.render(given)


def test_a_notebook_gets_the_section_with_its_style_and_no_page(document):
    fragment = document._repr_html_()
    assert "<html" not in fragment and "<body" not in fragment
    tree = parse(fragment)
    [wrapper] = [child for child in tree.children if isinstance(child, Element)]
    assert wrapper.attributes["class"] == "kelvra-render" and wrapper.all("style")
    page = parse(kelvra.render(document))
    assert page.all("div", **{"class": "text"})[0] == tree.all("div", **{"class": "text"})[0]


# Appended to a copy of the page: what the browser laid out, written into the page for
# --dump-dom to carry back.
PROBE = """<script>
const inside = (inner, outer) => { const a = inner.getBoundingClientRect(), b = outer.getBoundingClientRect();
  return a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5; };
const nested = [...document.querySelectorAll('.concept .concept')].map(
  e => inside(e, e.parentElement.closest('.concept')));
const labels = [...document.querySelectorAll('.label')].map(e => [e.innerText, e.offsetWidth > 0]);
const framed = [...document.querySelectorAll('.concept')].map(e => getComputedStyle(e).borderTopStyle);
const out = document.createElement('pre'); out.id = 'probe';
out.textContent = JSON.stringify({nested, labels, framed, text: document.querySelector('.text').innerText});
document.body.append(out);
</script>"""


def test_a_browser_shows_the_labels_nested_boxes_and_escaped_text(document, tmp_path):
    chromium = shutil.which("chromium")
    assert chromium, "chromium is missing: tools/install-system-packages.sh --tests installs it"
    page = tmp_path / "page.html"
    page.write_text(kelvra.render(document).replace("</body>", PROBE + "</body>"), encoding="utf-8")
    # The browser is no program of ours: a sanitizer runtime preloaded into the tests must
    # not reach it.
    environment = {key: value for key, value in os.environ.items()
                   if key != "LD_PRELOAD" and not key.endswith("SAN_OPTIONS")}
    shown = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
                            page.as_uri()], capture_output=True, text=True, timeout=60, env=environment)
    assert shown.returncode == 0, shown.stderr
    tree = parse(shown.stdout)
    [probe] = tree.all("pre", id="probe")
    seen = json.loads(probe.text())
    assert seen["nested"] and all(seen["nested"])
    assert sorted(text for text, visible in seen["labels"] if visible) == sorted(
        c.uri for c in document.concepts)
    assert set(seen["framed"]) == {"solid"}
    assert "<script>alert('x')</script> & <b>GivenNameGrace</b> Hopper?" in seen["text"]
    # Of the page's own elements, the browser made no script and no <b> from the text.
    assert len(tree.all("script")) == 1 and not tree.all("b")
    assert all(e.attributes.get("title") for e in tree.all("span") if "token" in e.classes())
