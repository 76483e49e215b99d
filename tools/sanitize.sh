#!/usr/bin/env bash
# Builds and runs the tests under sanitizers (`make sanitize`; not part of `make test`):
#   1. build/asan: engine, client layer, module and C++ tests with ASan + UBSan; ctest.
#   2. The same build's package, installed into build/asan-site, under pytest with the
#      ASan runtime preloaded into the (uninstrumented) Python.
#   3. build/tsan: the C++ tests with TSan; ctest.
# Every stage runs even if an earlier one failed; the script fails if any stage did.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
PY=${PY:-.venv/bin/python}
# Absolute, but not resolved: the venv's python is a symlink to the interpreter it came from.
PY=$(cd "$(dirname "$PY")" && pwd)/$(basename "$PY")
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
# The venv's cmake and ninja, as the normal build uses them.
export PATH="$(dirname "$PY"):$PATH"

ASAN_BUILD=build/asan
ASAN_SITE=$ROOT/build/asan-site
TSAN_BUILD=build/tsan
LSAN_SUPPRESSIONS=$ROOT/tools/sanitizer-suppressions/lsan.supp

runtime() {
  local path
  path=$(gcc -print-file-name="$1")
  # gcc answers the bare name when it has no such library.
  if [ "$path" = "$1" ] || [ ! -e "$path" ]; then
    echo "sanitize: gcc has no $1 (it comes with g++; run tools/install-system-packages.sh)" >&2
    exit 1
  fi
  realpath "$path"
}
LIBASAN=$(runtime libasan.so)
LIBUBSAN=$(runtime libubsan.so)
runtime libtsan.so >/dev/null

# UBSan prints no stack unless asked; -fno-sanitize-recover already makes it fatal.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "sanitize: sources of $(git rev-parse --short HEAD 2>/dev/null || echo '?')" \
  "$([ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && echo '(with uncommitted changes)')"

declare -a summary=()
failed=0
stage() {
  local name=$1 start=$SECONDS status
  shift
  echo
  echo "=== sanitize: $name"
  "$@"
  status=$?
  summary+=("$(printf '%-44s %5ss  %s' "$name" $((SECONDS - start)) \
    "$([ $status -eq 0 ] && echo ok || echo "FAILED ($status)")")")
  [ $status -eq 0 ] || failed=1
  return $status
}

build_asan() {
  # The flow of `make build`, into its own build tree and a site folder of its own.
  "$PY" -m pip install -q --no-build-isolation --no-deps --upgrade --force-reinstall \
    --target "$ASAN_SITE" \
    -Cbuild-dir="$ASAN_BUILD" -Ccmake.build-type=RelWithDebInfo \
    -Ccmake.define.KELVRA_BUILD_TESTS=ON -Ccmake.define.KELVRA_SANITIZE=address .
}

test_asan_cpp() {
  # Leak detection stays on: the C++ tests own every allocation they make. Whole
  # allocation stacks (slow unwinding) let the suppressions name the code they cover.
  ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1" \
  LSAN_OPTIONS="suppressions=$LSAN_SUPPRESSIONS" \
    ctest --test-dir "$ASAN_BUILD" --output-on-failure
}

# Python is not instrumented: the ASan runtime must be loaded before anything else.
# Python's objects go through malloc so that ASan sees the module misuse them too;
# Python leaks by design at exit, so no leak check here.
# The native hosts that the tests start from the ASan site are in no Python installation:
# their engine finds libpython on the loader's path.
PYTHON_LIBDIR=$("$PY" -c "import sysconfig; print(sysconfig.get_config_var('LIBDIR'))")
asan_python() {
  LD_LIBRARY_PATH="$PYTHON_LIBDIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  LD_PRELOAD="$LIBASAN $LIBUBSAN" PYTHONPATH="$ASAN_SITE" PYTHONMALLOC=malloc \
  ASAN_OPTIONS="detect_leaks=0:strict_string_checks=1" \
    "$PY" "$@"
}

test_asan_python() {
  # The instrumented module, engine and package must be the ones imported, not the venv's.
  asan_python - "$ASAN_SITE" <<'EOF' || return 1
import sys, _kelvra_sdk, kelvra
site = sys.argv[1]
maps = open("/proc/self/maps").read()
loaded = {line.split()[-1] for line in maps.splitlines() if line.endswith(".so") or ".so." in line}
checks = {
    "_kelvra_sdk from the ASan site": _kelvra_sdk.__file__.startswith(site + "/"),
    "kelvra from the ASan site": kelvra.__file__.startswith(site + "/"),
    "libkelvra.so from the ASan site": f"{site}/kelvra/libkelvra.so" in loaded,
    "ASan runtime loaded": any("/libasan.so" in path for path in loaded),
}
for what, ok in checks.items():
    print(f"{'ok' if ok else 'WRONG'}: {what}")
sys.exit(0 if all(checks.values()) else 1)
EOF
  (cd tests/python && asan_python -m pytest -q -p no:cacheprovider)
}

# Every C++ test runs, sdk_module_tests too: its interpreter (libpython) is not
# instrumented, so TSan sees none of Python's own memory accesses, but the GIL is a pthread
# mutex and condition, which TSan intercepts, so our accesses under the GIL are ordered and
# it runs clean. Should a Python upgrade change that, skip that test here (ctest -E)
# rather than suppress Python.
build_tsan() {
  cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$PY" -DKELVRA_BUILD_TESTS=ON -DKELVRA_SANITIZE=thread >/dev/null &&
  cmake --build "$TSAN_BUILD"
}

test_tsan() {
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4" \
    ctest --test-dir "$TSAN_BUILD" --output-on-failure
}

if stage "ASan+UBSan build ($ASAN_BUILD)" build_asan; then
  stage "ASan+UBSan C++ tests" test_asan_cpp
  stage "ASan+UBSan Python tests" test_asan_python
fi
if stage "TSan build ($TSAN_BUILD)" build_tsan; then
  stage "TSan C++ tests" test_tsan
fi

echo
echo "=== sanitize: summary"
printf '%s\n' "${summary[@]}"
exit $failed
