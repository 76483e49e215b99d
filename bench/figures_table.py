"""Prints the table of benchmark figures in docs/benchmarks.md, read from the outputs that
`make bench` keeps (one NAME.txt per benchmark in the folder given).

A figure whose output is missing, or whose wording changed so that it is not found, shows
as "?" and is named on the standard error stream: fix its pattern here.

Run: .venv/bin/python bench/figures_table.py build/local/bench-output
"""

import argparse
import re
import sys
from pathlib import Path

LANGUAGES = ["english", "german", "french", "spanish", "italian", "dutch"]
SHORT_NAMES = {"english": "en", "german": "de", "french": "fr", "spanish": "es", "italian": "it", "dutch": "nl"}


def find(text: str, pattern: str, after: str = "") -> re.Match:
    """The first match of `pattern` (multi-line) after the first line that holds `after`."""
    start = text.find(after) if after else 0
    match = re.compile(pattern, re.MULTILINE).search(text, max(start, 0)) if start >= 0 else None
    if match is None:
        raise LookupError(pattern)
    return match


def number(text: str) -> float:
    return float(text.replace(",", ""))


def verdict(meets: bool) -> str:
    return "met" if meets else "**short**"


def at_most(value: str, aim: str, unit: str = "x") -> str:
    """The aim column for a figure that must not exceed `aim`."""
    return f"at most {aim}{unit}: {verdict(number(value) <= number(aim))}"


def at_least(value: str, aim: str, unit: str = "x") -> str:
    return f"at least {aim}{unit}: {verdict(number(value) >= number(aim))}"


def ratio_row(text: str, label: str, aim: str, after: str = "") -> tuple[str, str]:
    """A benchmark line that names `label` and gives a ratio such as 1.23x."""
    value = find(text, re.escape(label) + r".*?([\d.]+)x", after)[1]
    return f"{value}x", at_most(value, aim)


# Each figure: (benchmark, what it is, how to read it from that benchmark's output).
def analysis_words(text):
    row = find(text, r"^kelvra process_results, 2 KB documents\s+([\d,]+)\s+([\d,]+)$")
    return f"{row[1]} (processor time), {row[2]} (wall time)", ""


def analysis_share(kind: str):
    def read(text):
        m = find(text, rf"^\s+{kind}\s+([\d.]+)%\s+\(aim: at least (\d+)%", "share of raw ICU")
        return f"{m[1]}%", at_least(m[1], m[2], "%")
    return read


def analysis_threads(text):
    m = find(text, r"^2 threads against 1 thread.*?([\d.]+)x\s+\(aim: at least ([\d.]+)x")
    control = find(text, r"control, raw ICU words and sentences on 2 threads, the same measure: ([\d.]+)x")[1]
    waiting = find(text, r"(\d+)% waiting for a core")[1]
    return (f"{m[1]}x (raw ICU on 2 threads, the control: {control}x; {waiting}% of the threads' time "
            f"waiting for a core)", at_least(m[1], m[2]))


def analysis_spacy(text):
    m = find(text, r"^kelvra against spaCy's tokenizer: ([\d.]+)x.*?, ([\d.]+)x")
    return f"{m[1]}x (2 KB documents), {m[2]}x (one document)", ""


def package_cost(label: str):
    def read(text):
        return f"{find(text, rf'^{re.escape(label)}\s+[\d,]+\s+[\d,]+\s+([\d.]+)x$')[1]}x", ""
    return read


def memory_peak(text):
    size = find(text, r"^One document of ([\d.]+) MiB")[1]
    m = find(text, r"peak above the baseline\s+(\d+) MiB\s+= ([\d.]+)x the document\s+\(aim: at most ([\d.]+)x")
    return f"{m[1]} MiB for {size} MiB = {m[2]}x", at_most(m[2], m[3])


def memory_held(text):
    m = find(text, r"held with the result alive\s+(\d+) MiB\s+= ([\d.]+)x")
    released = find(text, r"held after its release\s+(-?\d+) MiB")[1]
    return f"{m[2]}x with the result alive, {released} MiB after its release", ""


def memory_stream(text):
    count = find(text, r"^([\d,]+) documents of about")[1]
    m = find(text, r"growth from the sample at [\d,]+ to the last: ([-+][\d.]+) MiB.*?within ([\d.]+) MiB")
    return f"{m[1]} MiB over {count} documents", "flat, a growth of " + at_most(m[1].lstrip("+-"), m[2], " MiB")


def engine_call(text):
    return f"{find(text, r'^engine.property.*?([\d.]+) us/call')[1]} us", ""


def action_aim(value: str, aim: str) -> str:
    """An action includes the raw call, so a ratio below 1 is the noise of a busy machine."""
    return at_most(value, aim) if number(value) >= 1 else "below the raw call it includes: noise, run again"


def python_action_host(text):
    m = find(text, r"^\s+ratio\s+([\d.]+)x.*at most ([\d.]+)x", "Python host")
    return f"{m[1]}x", action_aim(m[1], m[2])


def native_action(label: str):
    def read(text):
        m = find(text, re.escape(label) + r".*?([\d.]+)x.*?at most ([\d.]+)x", "native host")
        return f"{m[1]}x", action_aim(m[1], m[2])
    return read


def getter(label: str, where: str, aim: str = "1.3"):
    return lambda text: ratio_row(text, label, aim, where)


def domain(label: str, aim_pattern: str = r"aim <= ([\d.]+)x"):
    def read(text):
        m = find(text, re.escape(label) + r"\s+[\d,]+\s+([\d.]+)x.*?" + aim_pattern)
        return f"{m[1]}x", at_most(m[1], m[2])
    return read


def matchers(text):
    small = find(text, r"^  kelvra against spaCy, 1,000 entries, 50 rules: ([\d.]+)x faster")[1]
    m = find(text, r"^  kelvra against spaCy, 10,000 entries, 500 rules: ([\d.]+)x faster \(aim: at least ([\d.]+)x")
    return f"{m[1]}x (1,000 entries and 50 rules: {small}x)", at_least(m[1], m[2])


TREEBANK_COLUMNS = ["docs", "tokens", "tok P", "tok R", "tok F1", "sents", "sen F1", "UPOS", "lemma", "form",
                    "words/s", "lang50", "lid n", "none"]


def treebank_values(text: str, column: str) -> dict[str, float]:
    """One column of the treebank table, by language."""
    return {language: number(find(text, rf"^{language}\s+(.*)$")[1].split()[TREEBANK_COLUMNS.index(column)])
            for language in LANGUAGES}


def treebank(column: str, aim_english: float, aim_others: float):
    """One column of the treebank table, for the six languages, against an aim for each."""
    def read(text):
        values = treebank_values(text, column)
        figure = " ".join(f"{SHORT_NAMES[language]} {values[language]:.1f}" for language in LANGUAGES)
        meets = all(values[lang] >= (aim_english if lang == "english" else aim_others) for lang in LANGUAGES)
        aim = f"at least {aim_english}" + (f" (en), {aim_others}" if aim_others != aim_english else "")
        return figure, f"{aim}: {verdict(meets)}"
    return read


def treebank_sentences(text):
    values = treebank_values(text, "sen F1")
    average = sum(values.values()) / len(values)
    figure = f"{average:.1f} on average (" + " ".join(
        f"{SHORT_NAMES[language]} {values[language]:.1f}" for language in LANGUAGES) + ")"
    return figure, f"at least 96 on average: {verdict(average >= 96)}"


def treebank_speed(text):
    speed = treebank_values(text, "words/s")["english"]
    return f"{speed:,.0f} words/s", f"at least 2,000,000: {verdict(speed >= 2_000_000)}"


def language_identification(size: int, aim: float):
    def read(text):
        section = f"Samples of about {size} characters"
        every = {lang: number(find(text, rf"^\s+{lang}\s+\d+\s+\d+\s+\d+.*?([\d.]+)$", section)[1])
                 for lang in LANGUAGES}
        overall = number(find(text, r"^\s+all\s+\d+\s+\d+\s+\d+.*?([\d.]+)$", section)[1])
        lowest = min(every, key=every.get)
        return (f"{overall:.1f}% (lowest: {SHORT_NAMES[lowest]} {every[lowest]:.1f}%)",
                f"at least {aim}% each: {verdict(every[lowest] >= aim)}")
    return read


def language_identification_speed(text):
    value = find(text, r"^\s+engine\s+.*?([\d,]+) samples/s", "Samples of about 200 characters")[1]
    return f"{number(value):,.0f} samples/s", at_least(value, "50,000", "")


def documents_read(text):
    m = find(text, r"^tokens read\s+[\d,]+\s+[\d,]+\s+([\d.]+)x$")
    return f"{m[1]}x", at_most(m[1], "2")


def documents_pipe(text):
    ceiling = find(text, r"^two processes against one, process_results alone: ([\d.]+)x")[1]
    m = find(text, r"^pipe, 2 threads against 1, tokens read: ([\d.]+)x(.*)$")
    return f"{m[1]}x (two processes: {ceiling}x){m[2]}", at_least(m[1], "1.8")


def documents_compact(text):
    m = find(text, r"^compact form: ([\d.]+)x the UTF-8 text \(pickled ([\d.]+)x, JSON ([\d.]+)x\)$")
    return f"{m[1]}x (pickled {m[2]}x, JSON {m[3]}x)", at_most(m[1], "3")


def scale_out(text):
    speedup = {kind: find(text, rf"^speedup, Dask LocalCluster, {kind}, 2 workers against 1: ([\d.]+)x")[1]
               for kind in ("concepts", "documents")}
    return f"{speedup['concepts']}x (concepts sent back), {speedup['documents']}x (whole documents)", ""


FIGURES = [
    ("bench_analysis", "analysis (`process_results`), 2 KB documents, words/s",
     analysis_words),
    ("bench_analysis", "its share of raw ICU word segmentation, 2 KB documents", analysis_share("2 KB documents")),
    ("bench_analysis", "its share of raw ICU word segmentation, the same text as one document", analysis_share("one document")),
    ("bench_analysis", "2 threads against 1 thread, 2 KB documents", analysis_threads),
    ("bench_analysis", "analysis against spaCy's tokenizer", analysis_spacy),
    ("bench_package", "a `kelvra` document per text, time against `process_results` alone", package_cost("Pipeline")),
    ("bench_package", "the same with its sentences, tokens and concepts read", package_cost("+ objects read")),
    ("bench_documents", "every token's text, part of speech and lemma read, time against `process_results`",
     documents_read),
    ("bench_documents", "`pipe`, 2 threads against 1, every token read", documents_pipe),
    ("bench_documents", "a document's compact form (pickles, files), size against its UTF-8 text", documents_compact),
    ("bench_memory", "peak memory while analysing one large document", memory_peak),
    ("bench_memory", "memory held after that analysis", memory_held),
    ("bench_memory", "resident memory over a stream of 2 KB documents", memory_stream),
    ("bench_engine_calls", "one engine call (`engine.property`)", engine_call),
    ("bench_python_actions", "Python rule action against a raw C-API call, Python host", python_action_host),
    ("bench_python_actions", "the same, native host, the thread that started Python",
     native_action("thread that started Python")),
    ("bench_python_actions", "the same, native host, another engine thread", native_action("another engine thread")),
    ("bench_rule_objects", "`annotation_range.text` against a minimal getter, in an action",
     getter("annotation_range.text, one token", "Inside a rule action")),
    ("bench_rule_objects", "`python_token.literal` against a minimal getter, in an action",
     getter("python_token.literal", "Inside a rule action")),
    ("bench_rule_objects", "`annotation_range.text` against a minimal getter, after the analysis",
     getter("annotation_range.text, one token", "After the analysis")),
    ("bench_rule_objects", "`python_token.literal` against a minimal getter, after the analysis",
     getter("python_token.literal", "After the analysis")),
    ("bench_rule_objects", "a 50-token sentence's `text` against a minimal getter, in an action",
     getter("annotation_range.text, 50 tokens", "Inside a rule action", "2")),
    ("bench_rule_objects", "the same, after the analysis",
     getter("annotation_range.text, 50 tokens", "After the analysis", "2")),
    ("bench_domains", "analysis with `english_entities`, time against analysis alone",
     domain("analysis + english_entities")),
    ("bench_domains", "analysis with 10,000 entries and 500 rules, the same",
     domain("analysis + 10,000 entries, 500 rules")),
    ("bench_matchers", "matching alone against spaCy's Matcher and PhraseMatcher, 10,000 entries and 500 rules, "
     "times faster", matchers),
    ("treebank_accuracy", "treebank token F1", treebank("tok F1", 99.3, 99.3)),
    ("treebank_accuracy", "treebank sentence F1", treebank_sentences),
    ("treebank_accuracy", "treebank part-of-speech accuracy", treebank("UPOS", 96, 94)),
    ("treebank_accuracy", "treebank lemma accuracy", treebank("lemma", 98, 95)),
    ("treebank_accuracy", "treebank language identification, about 50 characters", treebank("lang50", 99.5, 99.5)),
    ("treebank_accuracy", "treebank analysis speed, English 2 KB documents, one thread", treebank_speed),
    ("language_identification_accuracy", "language identification, about 200 characters",
     language_identification(200, 99.5)),
    ("language_identification_accuracy", "language identification, about 50 characters",
     language_identification(50, 97)),
    ("language_identification_accuracy", "language identification speed, about 200 characters",
     language_identification_speed),
    ("bench_scale_out", "2 Dask worker processes against 1, 2 KB documents", scale_out),
]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outputs", type=Path, help="the folder of NAME.txt outputs that `make bench` keeps")
    args = parser.parse_args()
    print("| figure | measured | aim |")
    print("|---|---|---|")
    missing = []
    for benchmark, what, read in FIGURES:
        path = args.outputs / f"{benchmark}.txt"
        try:
            figure, aim = read(path.read_text())
        except (OSError, LookupError, ValueError, IndexError) as error:
            missing.append(f"{what}: {path}: {type(error).__name__} {error}")
            figure, aim = "?", ""
        print(f"| {what} | {figure} | {aim} |")
    for line in missing:
        print(f"not found: {line}", file=sys.stderr)


if __name__ == "__main__":
    main()
