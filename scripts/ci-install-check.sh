#!/usr/bin/env bash
# Checks what a user gets from an already built tree: the man pages, the
# installed tree (files, headers, systemd unit, man, bash completion), the
# example service built against it and called by quarn, and the Debian
# package installed into a scratch root, run from there and removed again.
#
#   scripts/ci-install-check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: ci-install-check.sh BUILD_DIR}")

# shellcheck source=../tests/support/processes.sh
source tests/support/processes.sh quarn-install-check 600

step() { echo "install-check: $*"; }
fail() {
  echo "install-check: FAILED: $*" >&2
  exit 1
}
# Runs a command that must succeed without printing anything at all.
silent() {
  local out
  out=$("$@" 2>&1) || fail "$* exited with status $?: $out"
  [[ -z $out ]] || fail "$* printed: $out"
}

step "man pages are clean"
for page in docs/quarn.1 docs/demo-services.1 docs/varneld.8; do
  silent groff -ww -man -z "$page"
  out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man $page"
  [[ -z $out ]] || fail "man $page warns: $out"
done

step "cmake --install into a scratch prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . ! -type d | sort | sed 's/varnelTargets-[a-z]*\.cmake/varnelTargets-CONFIG.cmake/')
# The public headers, and nothing else of the library's sources.
expected=$( (ls platform/include/varnel | sed 's|^|./include/varnel/|' && cat <<'EOF'
./bin/demo-services
./bin/quarn
./lib/cmake/varnel/varnelConfig.cmake
./lib/cmake/varnel/varnelConfigVersion.cmake
./lib/cmake/varnel/varnelTargets-CONFIG.cmake
./lib/cmake/varnel/varnelTargets.cmake
./lib/libvarnel.a
./lib/systemd/system/varneld.policy.example
./lib/systemd/system/varneld.service
./sbin/varneld
./share/bash-completion/completions/quarn
./share/man/man1/demo-services.1
./share/man/man1/quarn.1
./share/man/man8/varneld.8
EOF
) | sort)
[[ $installed == "$expected" ]] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed"))"
# Each public header compiles alone.
for header in "$prefix"/include/varnel/*.h; do
  echo "#include <varnel/${header##*/}>" |
    c++ -std=c++20 -fno-rtti -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "${header##*/} does not compile alone"
done
file "$prefix/bin/quarn" | grep -q 'statically linked' || fail "quarn is not linked statically"

step "systemd unit names the installed daemon"
unit=$prefix/lib/systemd/system/varneld.service
grep -qx "ExecStart=$prefix/sbin/varneld" "$unit" || fail "ExecStart in $unit"
if command -v systemd-analyze >/dev/null; then
  MANPATH=$prefix/share/man silent systemd-analyze verify "$unit"
fi

step "man finds the installed pages"
for page in quarn:man1/quarn.1 demo-services:man1/demo-services.1 varneld:man8/varneld.8; do
  [[ $(MANPATH=$prefix/share/man man -w "${page%%:*}") == "$prefix/share/man/${page#*:}" ]] ||
    fail "man -w ${page%%:*}"
done

step "bash completion, installed"
bash tests/completion/test_completion.sh "$prefix/share/bash-completion/completions/quarn" \
  "$prefix/bin" "$prefix/sbin" "$build/bin"

step "the example service, built against the installed library"
cmake -S examples/hello-service -B "$work/hello" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror" \
  >"$work/hello.log" 2>&1 || fail "configuring the example: $(cat "$work/hello.log")"
cmake --build "$work/hello" >>"$work/hello.log" 2>&1 || fail "building the example: $(cat "$work/hello.log")"
bash tests/install/test_hello_service.sh "$prefix" "$work/hello/hello-service"

step "Debian package: build"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/package/quarn_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "no package in $work/package"
[[ $(dpkg-deb -f "$deb" Package) == quarn ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Maintainer) == "quarn developers <quarn@example.org>" ]] || fail "maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "depends: $depends"

step "Debian package: lintian finds no error"
bash scripts/check-deb.sh "$deb"

step "Debian package: install into a scratch root, run, remove"
# The scratch root's package database knows only the packages it depends on,
# copied from this machine's, so dpkg checks the dependencies for real.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
needed=$(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends")
# shellcheck disable=SC2086
dpkg-query -s $needed >"$root/var/lib/dpkg/status"
for package in $needed; do
  touch "$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$package").list"
done
dpkg --root="$root" -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
grep -qx "ExecStart=/usr/sbin/varneld" "$root/usr/lib/systemd/system/varneld.service" ||
  fail "the packaged unit does not name /usr/sbin/varneld"

# The installed daemon, on a private address, and quarn -h against it.
export VARNEL_SERVICE_MANAGER=@quarn-install-check-$$
start "$root/usr/sbin/varneld"
usage='Usage: quarn [-h|-?]
       quarn list
       quarn check SERVICE
       quarn call SERVICE CODE [i32 INT | s16 STR] ...
Options:
   i32: Write the integer INT into the send parcel.
   s16: Write the UTF-16 string STR into the send parcel.'
status=0
"$root/usr/bin/quarn" -h >"$work/out" 2>"$work/err" || status=$?
[[ $status == 0 && $(cat "$work/out" && printf x) == "$usage"$'\n'x && ! -s $work/err ]] ||
  fail "installed quarn -h: status $status, output: $(cat "$work/out" "$work/err")"
[[ $("$root/usr/bin/quarn" list) == "Found 0 services:" ]] || fail "installed quarn list"
stop "${pids[-1]}" || fail "the installed varneld did not stop cleanly"

dpkg --root="$root" -r quarn >"$work/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.log")"
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*')
[[ -z $left ]] || fail "left behind after dpkg -r: $left"

# --- Publishing and calling as another user ---------------------------------
# The example policy grants nothing; a service run by another user is refused
# its name and says so; a caller from another user reaches the example
# service, which answers with the user and process id that the kernel
# recorded for the caller's connection.
step "the installed unit's exposure stays at 1.0 or below (SAFE)"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze security --offline=true --threshold=10 \
    "$prefix/lib/systemd/system/varneld.service" >"$work/exposure.log" 2>&1 ||
    fail "varneld.service exposure: $(tail -1 "$work/exposure.log")"
fi
step "the installed example policy reads as no extra grant"
[[ $("$prefix/sbin/varneld" --check-policy "$prefix/lib/systemd/system/varneld.policy.example") == \
  "root and the manager's own user may publish any name" ]] || fail "varneld --check-policy example"
step "the example service sees a caller from another user as that user"
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
  export VARNEL_SERVICE_MANAGER=@quarn-install-caller-$$
  start "$prefix/sbin/varneld"
  start "$work/hello/hello-service"
  # The other user needs copies it may run (the scratch directory is this
  # user's own); both link the varnel library statically.
  shared=$(mktemp -d /tmp/quarn-caller.XXXXXX)
  chmod 755 "$shared"
  cp "$prefix/bin/quarn" "$work/hello/hello-service" "$shared/"
  # Without a grant, the example says so in words.
  status=0
  refused=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$shared/hello-service" 2>&1) ||
    status=$?
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash -c 'echo $$; exec "$1" call hello 2' who "$shared/quarn" 2>&1) || true
  rm -rf "$shared"
  expected='hello-service: cannot publish hello: no rule of the manager'"'"'s policy grants "hello" to the user or its groups
hello-service: the manager'"'"'s policy must grant it; see varneld(8), PUBLISH POLICY'
  [[ $status == 1 && $refused == "$expected" ]] ||
    fail "hello-service as another user: status $status, output: $refused"
  caller=${out%%$'\n'*}
  [[ ${out#*$'\n'} == "Result: Parcel(int32 65534, int32 $caller)" ]] ||
    fail "the caller as the service saw it: $out"
else
  step "skipped: running as another user needs root and setpriv"
fi
step "all checks passed"
