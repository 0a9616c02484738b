#!/bin/sh
# Fails when the checked-in look-alike tables differ from what the generator
# (scripts/lookalike-tables.cpp, built against the installed ICU) makes of
# them (then run scripts/generate-lookalike-tables.sh); skipped (status 77)
# where ICU's development files are not installed and it was not built.
#   check-lookalike-tables.sh TABLES [GENERATOR]
[ -n "${2:-}" ] || { echo "no ICU development files"; exit 77; }
"$2" | diff -u "$1" - || { echo "$1 is out of date: run scripts/generate-lookalike-tables.sh"; exit 1; }
