# `make demo` and `make test` set up everything they need on a fresh machine.
SHELL := /bin/bash
.DEFAULT_GOAL := test

PYENV_ROOT ?= $(shell pyenv root 2>/dev/null || echo $$HOME/.pyenv)
PYTHON313 ?= $(lastword $(sort $(wildcard $(PYENV_ROOT)/versions/3.13*/bin/python3.13)))
VENV := .venv
PY := $(VENV)/bin/python
BUILD := build/local
export CMAKE_BUILD_PARALLEL_LEVEL ?= 2

.PHONY: system-packages venv build test test-cpp test-python test-types docs sanitize demo bench models clean

system-packages:
	@tools/install-system-packages.sh

$(PY): requirements-dev.txt
	@if [ -z "$(PYTHON313)" ]; then echo "Python 3.13 not found under $(PYENV_ROOT)/versions" >&2; exit 1; fi
	$(PYTHON313) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements-dev.txt
	@touch $(PY)

venv: $(PY)

# Builds the engine, both modules and the C++ tests, and installs the package into the venv.
build: system-packages venv
	@echo "make build: engine, modules, native host and C++ tests into $(BUILD), installed into $(VENV)"
	$(PY) -m pip install -v --no-build-isolation --force-reinstall --no-deps \
	  -Cbuild-dir=$(BUILD) -Ccmake.define.KELVRA_BUILD_TESTS=ON .

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure

test-python: build
	@tools/install-system-packages.sh --tests
	cd tests/python && ../../$(PY) -m pytest -q

# Static types under mypy's strict checks (configured in pyproject.toml): the package, the
# examples, and tests/types, which uses the extension modules through their installed stubs.
test-types: build
	$(PY) -m mypy

# The documentation site (mkdocs.yml) into build/site. Strict: a broken link or anchor, a
# page missing from the navigation or an API reference that no longer resolves fails it.
# The API reference is read from the sources, so it needs no build. Not --quiet: it hides
# the warnings that --strict counts, and the build would pass with them.
docs: venv
	$(PY) -m mkdocs build --strict

test: test-cpp test-python test-types docs

# The tests again under ASan+UBSan and TSan (build/asan, build/asan-site, build/tsan); not
# part of `test`. Needs `build` too: one Python test runs the venv's module in a bare environment.
sanitize: build
	PY=$(PY) tools/sanitize.sh

.PHONY: wheel test-wheel

# A self-contained manylinux wheel in build/wheelhouse (tools/build-wheel.sh); not part of
# `build` or `test`.
wheel: system-packages venv
	$(PY) -m pip install -q -r requirements-wheel.txt
	PY=$(PY) tools/build-wheel.sh

# The wheel installed into a fresh venv and run with the system's copies of the grafted
# libraries hidden (needs root for the mount namespace); not part of `test`.
test-wheel: wheel
	cd tests/wheel && ../../$(PY) -m pytest -q -p no:cacheprovider

demo: build
	$(PY) examples/demo.py

# Benchmarks print figures; they are not tests. Each one's output is also kept in
# $(BENCH_OUTPUT)/NAME.txt, from which bench/figures_table.py prints the table of docs/benchmarks.md.
BENCH_OUTPUT := $(BUILD)/bench-output
run_bench = set -o pipefail; PYTHONUNBUFFERED=1 $(PY) bench/$(1).py $(2) | tee $(BENCH_OUTPUT)/$(1).txt

bench: build
	$(PY) -m pip install -q -r requirements-bench.txt
	mkdir -p $(BENCH_OUTPUT)
	$(call run_bench,bench_engine_calls)
	$(call run_bench,bench_analysis,$(BUILD)/bench)
	$(call run_bench,bench_package)
	$(call run_bench,bench_documents)
	$(call run_bench,bench_memory)
	$(call run_bench,treebank_accuracy)
	$(call run_bench,bench_domains,$(BUILD)/bench/bench_domains)
	$(call run_bench,bench_matchers)
	$(call run_bench,bench_rule_constructs)
	$(call run_bench,bench_python_actions,$(BUILD)/bench)
	$(call run_bench,bench_rule_objects,$(BUILD)/bench)
	$(call run_bench,language_identification_accuracy,$(BUILD)/bench/language_identification_accuracy)
	$(call run_bench,bench_scale_out)
	$(PY) bench/figures_table.py $(BENCH_OUTPUT)

# Trained models: the tagger and lemmatizer of each language and the language identifier,
# from the treebanks in ../shared/treebanks (KELVRA_TREEBANKS names another folder). Not
# part of `build` or `test`: the trained files are committed, and the same data gives the
# same bytes.
models: venv
	@tools/install-system-packages.sh --models
	cd tools/training && ../../$(PY) train_tagger.py
	$(PY) tools/training/train_language_identifier.py

clean:
	rm -rf build $(VENV)
