#!/usr/bin/env bash
# Checks a quarn Debian package as Debian's tools do: lintian must find no
# error (its warnings are printed, not fatal), the programs must be stripped
# with quarn still static, and the files Debian's policy asks for must be
# there: compressed man pages, the copyright file, the Debian changelog and
# the lintian overrides.
#
#   scripts/check-deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "${1:?usage: check-deb.sh PACKAGE.deb}")
fail() {
  echo "check-deb: FAILED: $*" >&2
  exit 1
}

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
dpkg-deb -x "$deb" "$files"
for path in usr/share/man/man1/quarn.1.gz usr/share/man/man1/demo-services.1.gz \
  usr/share/man/man8/varneld.8.gz \
  usr/share/doc/quarn/copyright usr/share/doc/quarn/changelog.Debian.gz \
  usr/share/lintian/overrides/quarn; do
  [[ -f $files/$path ]] || fail "$path is missing"
done
for program in usr/bin/quarn usr/bin/demo-services usr/sbin/varneld; do
  description=$(file -b "$files/$program")
  [[ $description == *", stripped"* ]] || fail "$program is not stripped: $description"
done
[[ $(file -b "$files/usr/bin/quarn") == *"statically linked"* ]] || fail "quarn is not static"

# lintian warns when run as root, which CI is; its findings go to stdout.
report=$(lintian --fail-on error "$deb" 2>/dev/null) || fail "lintian:
$report"
echo "check-deb: ${deb##*/}: lintian finds no error${report:+; it says:
$report}"
