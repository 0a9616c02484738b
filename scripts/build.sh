#!/usr/bin/env bash
# The README's quick start: installs the Debian packages the build needs when
# they are missing, then builds and runs the demo (`demo`: the programs alone,
# no tests) or builds and runs the whole test suite (`test`).
#
#   scripts/build.sh demo|test
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  demo | test) ;;
  *)
    echo "usage: build.sh demo|test" >&2
    exit 2
    ;;
esac
bash scripts/install-build-deps.sh "$1"
cmake --workflow --preset "$1"
