#!/bin/sh
# Fails when the checked-in look-alike tables differ from what the generator
# makes with the installed ICU (then run the generator again); skipped
# (status 77) where ICU's development files are not installed.
#   check-lookalike-tables.sh GENERATOR TABLES
pkg-config --exists icu-uc icu-i18n 2>/dev/null || { echo "no ICU development files"; exit 77; }
sh "$1" | diff -u "$2" - || { echo "$2 is out of date: run $1"; exit 1; }
