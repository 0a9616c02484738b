#!/usr/bin/env bash
# The example service, built against the installed library, called by the
# installed quarn through the installed varneld on a private address. Compares
# standard output, standard error and the exit status exactly.
#
#   test_hello_service.sh PREFIX HELLO_SERVICE
set -uo pipefail

prefix=${1:?usage: test_hello_service.sh PREFIX HELLO_SERVICE}
hello=${2:?usage: test_hello_service.sh PREFIX HELLO_SERVICE}
export VARNEL_SERVICE_MANAGER=@quarn-hello-$$

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh" test_hello_service 60

# Whether FILE holds exactly TEXT and a line end (nothing at all for "").
holds() {
  if [[ -z $2 ]]; then [[ ! -s $1 ]]; else [[ $(cat "$1" && printf x) == "$2"$'\n'x ]]; fi
}

passed=0
failed=0
# check NAME STATUS STDOUT STDERR -- QUARN_ARGUMENTS...
check() {
  local name=$1 status=$2 stdout=$3 stderr=$4 got_status=0
  shift 5
  "$prefix/bin/quarn" "$@" >"$work/out" 2>"$work/err" || got_status=$?
  if [[ $got_status == "$status" ]] && holds "$work/out" "$stdout" && holds "$work/err" "$stderr"
  then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: quarn %s\n  status %s (expected %s)\n' "$name" "$*" "$got_status" "$status"
    printf '  stdout: %q\n  expected %q\n' "$(<"$work/out")" "$stdout"
    printf '  stderr: %q\n  expected %q\n' "$(<"$work/err")" "$stderr"
  fi
}

start "$prefix/sbin/varneld"
start "$hello"
hello_pid=${pids[-1]}

check "listed with its interface" 0 $'Found 1 services:\n0\thello: [example.IHello]' "" -- list
check "found" 0 "Service hello: found" "" -- check hello
check "greets" 0 'Result: Parcel(string16 "Hello, world!")' "" -- call hello 1 s16 world
check "non-ASCII and quotes" 0 'Result: Parcel(string16 "Hello, w\u00f6rld \"x\"!")' "" \
  -- call hello 1 s16 'wörld "x"'
check "no name: empty reply" 0 "Result: Parcel()" "" -- call hello 1
check "an integer: empty reply" 0 "Result: Parcel()" "" -- call hello 1 i32 5
check "unknown code: empty reply" 0 "Result: Parcel()" "" -- call hello 3 s16 world
# Code 2 answers with the caller's user and process id: quarn's own, which
# the shell knows because quarn replaces it.
status=0
out=$(bash -c 'echo $$; exec "$1" call hello 2' who "$prefix/bin/quarn" 2>&1) || status=$?
caller=${out%%$'\n'*}
if [[ $status == 0 && ${out#*$'\n'} == "Result: Parcel(int32 $(id -u), int32 $caller)" ]]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  printf 'FAIL the caller: status %s, output %q\n' "$status" "$out"
fi

# The name belongs to the process: it goes when the service stops.
stop "$hello_pid"
check "stopped: its name is gone" 0 "Service hello: not found" "" -- check hello
check "stopped: not callable" 10 "" "quarn: Service hello does not exist" -- call hello 1

echo "hello-service: $passed passed, $failed failed"
((failed == 0))
