#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing; with --tests, also
# those only the tests need (`make test-python`), so that a build does not fetch a browser;
# with --models, what training the models reads (`make models`).
set -euo pipefail

packages=(
  g++ make pkg-config gcc
  libicu-dev          # word and sentence boundaries
  libstemmer-dev      # Snowball stemmers
  libcld2-dev         # language identification
  libre2-dev          # regular expressions of rule patterns, in linear time
  libpcre2-dev        # regular expressions of range searches in Python rule actions
  nlohmann-json3-dev  # JSON
  libgtest-dev        # C++ tests
)
case "${1:-}" in
  --tests) packages+=(chromium) ;;  # the HTML rendering, opened headless (tests/python/test_render.py)
  --models) packages+=(wordnet-base) ;;  # English irregular forms (tools/training/irregular_forms.py)
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
