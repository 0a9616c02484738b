#!/usr/bin/env bash
# Installs the Debian packages that a kind of build needs and that are not
# installed yet, with apt-get (through sudo when not root, never asking).
# The packages are listed in scripts/build-packages.txt.
#
#   scripts/install-build-deps.sh demo|test|ci
set -euo pipefail

kind=${1:-}
case $kind in
  demo) kinds='demo' ;;
  test) kinds='demo|test' ;;
  ci) kinds='demo|test|ci' ;;
  *)
    echo "usage: install-build-deps.sh demo|test|ci" >&2
    exit 2
    ;;
esac

list=$(dirname "$0")/build-packages.txt
mapfile -t wanted < <(sed 's/#.*//' "$list" | awk -v kinds="^($kinds)\$" '$1 ~ kinds {print $2}')

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
((${#missing[@]} > 0)) || exit 0

sudo=()
if [[ $(id -u) != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-build-deps: installing ${missing[*]} needs root, and sudo is not installed" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-build-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
