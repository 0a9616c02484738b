#!/bin/sh
# Writes services/varneld/LookAlikeTables.cpp, the character data behind the
# manager's look-alike rules, from the build host's ICU (Debian package
# libicu-dev; ICU 72 in Debian 12 carries Unicode 15.0, the version of
# platform/src/UnicodeTables.cpp):
#
#   scripts/generate-lookalike-tables.sh > services/varneld/LookAlikeTables.cpp
#
# It builds scripts/lookalike-tables.cpp against ICU in a temporary directory
# and runs it. The daemon itself never links ICU, so every build, the armhf
# one included, applies the same tables. CXX chooses the compiler (c++).
set -eu

here=$(dirname "$0")
if ! pkg-config --exists icu-uc icu-i18n 2>/dev/null; then
  echo "generate-lookalike-tables: ICU's development files are missing (libicu-dev)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# shellcheck disable=SC2046  # pkg-config gives several words on purpose
${CXX:-c++} -std=c++20 -o "$work/lookalike-tables" "$here/lookalike-tables.cpp" \
  $(pkg-config --cflags --libs icu-uc icu-i18n)
"$work/lookalike-tables"
