"""Memory of kelvra's analysis: the peak for one large document, and resident memory over a
long stream of documents.

Each measurement runs in a fresh process of its own (this script with --child), so that
one's peak cannot hide another's.
* One large document of manual-page prose (english_corpus.py; default 48 MiB, the pages
  repeated when there are fewer): the peak resident memory above the process's baseline
  while `process_results` analyses it, as a multiple of the document's size (aim: at most
  8x). The result is kept alive, so the peak includes what it holds; then what is still
  held with the result alive, after it is released, and after malloc_trim(0) gives the
  allocator's free pages back.
* 100,000 documents of about 2 KB, cycling the corpus, each result dropped: resident
  memory every 10,000 documents. Flat means that the last sample lies within 4 MiB of the
  one after the first 10,000 documents, which fill once whatever a long-running program
  fills once.

Resident memory is VmRSS of /proc/self/status; the peak is VmHWM, reset just before the
analysis by writing 5 to /proc/self/clear_refs. The baseline holds the engine, its model,
the text and the text's UTF-8 form, which Python keeps with a str once asked for it: that
copy is the caller's, not the analysis's. The allocator gives back its free pages
(malloc_trim) before the baseline is read, so that the setup's garbage does not count.

Run with the project's venv:
    .venv/bin/python bench/bench_memory.py [--document-megabytes 48] [--documents 100000]
"""

import argparse
import ctypes
import gc
import json
import subprocess
import sys
import time

import english_corpus

PEAK_AIM = 8.0  # peak above the baseline, in multiples of the document's size
FLAT_MIB = 4.0
SAMPLE_EVERY = 10_000
MIB = 1024 * 1024


def status_bytes(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise SystemExit(f"no {field} in /proc/self/status")


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
        return True
    except OSError:
        return False


def cache_utf8(text: str) -> None:
    """Makes Python keep the str's UTF-8 form now, as the first call that reads it would."""
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
    as_utf8.restype = ctypes.c_void_p
    as_utf8(text, None)


def malloc_trim() -> None:
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (AttributeError, OSError):
        pass  # not glibc: the figure after release stands alone


def english_analyzer():
    import _kelvra_sdk
    analyzer = _kelvra_sdk.analyzer(_kelvra_sdk.engine({}), {"language": "english"})
    analyzer.process_results("The model and the boundary rules load once. Then they stay.", {})
    return analyzer


def child_one_document(megabytes: float) -> dict:
    text = english_corpus.one_document(english_corpus.paragraphs(megabytes))
    size, words = len(text.encode()), len(text.split())
    analyzer = english_analyzer()
    gc.collect()
    malloc_trim()
    before_utf8 = status_bytes("VmRSS")
    cache_utf8(text)
    baseline = status_bytes("VmRSS")
    peak_reset = reset_peak()
    start = time.perf_counter()
    result = analyzer.process_results(text, {})
    seconds = time.perf_counter() - start
    figures = {"bytes": size, "words": words, "seconds": seconds,
               "peak_reset": peak_reset, "utf8_form": baseline - before_utf8, "baseline": baseline, "peak": status_bytes("VmHWM"),
               "held": status_bytes("VmRSS")}
    del result
    gc.collect()
    figures["released"] = status_bytes("VmRSS")
    malloc_trim()
    figures["trimmed"] = status_bytes("VmRSS")
    return figures


def child_stream(megabytes: float, count: int) -> dict:
    documents = english_corpus.documents_of_about(english_corpus.paragraphs(megabytes))
    analyzer = english_analyzer()
    gc.collect()
    malloc_trim()
    baseline = status_bytes("VmRSS")
    samples = []
    for n in range(1, count + 1):
        analyzer.process_results(documents[(n - 1) % len(documents)], {})
        if n % SAMPLE_EVERY == 0:
            samples.append(status_bytes("VmRSS"))
    return {"documents": len(documents), "bytes": sum(len(d.encode()) for d in documents),
            "baseline": baseline, "samples": samples}


def in_fresh_process(*arguments: str) -> dict:
    ran = subprocess.run([sys.executable, __file__, "--child", *arguments], capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"the measuring process failed ({ran.returncode}):\n{ran.stderr}")
    return json.loads(ran.stdout.splitlines()[-1])


def verdict(meets: bool) -> str:
    return "meets the aim" if meets else "short of the aim"


def report_one_document(f: dict) -> None:
    size = f["bytes"]
    above = f["peak"] - f["baseline"]
    ratio = above / size
    print(f"One document of {size / MIB:.1f} MiB ({f['words']:,} words), process_results in a fresh process:")
    print(f"  baseline before the analysis   {f['baseline'] / MIB:7.0f} MiB  (engine, model, the text, and "
          f"{f['utf8_form'] / MIB:.0f} MiB for its UTF-8 form)")
    print(f"  peak above the baseline        {above / MIB:7.0f} MiB  = {ratio:.1f}x the document  "
          f"(aim: at most {PEAK_AIM:.0f}x: {verdict(ratio <= PEAK_AIM)})")
    if not f["peak_reset"]:
        print("  (/proc/self/clear_refs refused the reset: the peak may be the setup's)")
    print(f"  held with the result alive     {(f['held'] - f['baseline']) / MIB:7.0f} MiB  "
          f"= {(f['held'] - f['baseline']) / size:.1f}x the document")
    print(f"  held after its release         {(f['released'] - f['baseline']) / MIB:7.0f} MiB  "
          f"({(f['trimmed'] - f['baseline']) / MIB:.0f} MiB after malloc_trim)")
    print(f"  analysis                       {f['words'] / f['seconds']:7,.0f} words/s  (wall time, one pass)")


def report_stream(f: dict, count: int) -> None:
    samples = [s / MIB for s in f["samples"]]
    growth = samples[-1] - samples[0]
    largest = max(samples) - samples[0]
    print(f"\n{count:,} documents of about {english_corpus.DOCUMENT_BYTES} bytes (cycling {f['documents']:,} "
          f"documents, {f['bytes'] / MIB:.1f} MiB), each result dropped, in a fresh process:")
    print(f"  baseline {f['baseline'] / MIB:.1f} MiB; resident every {SAMPLE_EVERY:,} documents (MiB): "
          + " ".join(f"{s:.1f}" for s in samples))
    print(f"  growth from the sample at {SAMPLE_EVERY:,} to the last: {growth:+.1f} MiB "
          f"(at most {largest:+.1f} MiB on the way)  "
          f"(aim: flat, within {FLAT_MIB:.0f} MiB: {verdict(abs(growth) <= FLAT_MIB)})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--document-megabytes", type=float, default=48.0)
    parser.add_argument("--stream-megabytes", type=float, default=4.0,
                        help="the corpus that the 2 KB documents cycle through")
    parser.add_argument("--documents", type=int, default=100_000)
    parser.add_argument("--child", choices=["one_document", "stream"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.documents < 2 * SAMPLE_EVERY:
        parser.error(f"--documents must be at least {2 * SAMPLE_EVERY:,}: two samples to compare")

    if args.child == "one_document":
        print(json.dumps(child_one_document(args.document_megabytes)))
    elif args.child == "stream":
        print(json.dumps(child_stream(args.stream_megabytes, args.documents)))
    else:
        report_one_document(in_fresh_process("one_document", "--document-megabytes", str(args.document_megabytes)))
        report_stream(in_fresh_process("stream", "--stream-megabytes", str(args.stream_megabytes),
                                       "--documents", str(args.documents)), args.documents)


if __name__ == "__main__":
    main()
