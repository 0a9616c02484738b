#!/bin/sh
# Fails when the checked-in tables differ from what the generator makes of
# the installed Unicode Character Database (then run the generator again);
# skipped (status 77) where the database is not installed.
#   check-unicode-tables.sh GENERATOR TABLES [UCD-DIR]
ucd=${3:-/usr/share/unicode}
[ -r "$ucd/UnicodeData.txt" ] || { echo "no Unicode Character Database in $ucd"; exit 77; }
sh "$1" "$ucd" | diff -u "$2" - || { echo "$2 is out of date: run $1"; exit 1; }
