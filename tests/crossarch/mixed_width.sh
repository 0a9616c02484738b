#!/usr/bin/env bash
# The mixed-width check: 32-bit and 64-bit processes on one service manager.
# The same quarn session (list, check, calls with integers at their limits,
# strings outside ASCII, an intent record, failing and missing services,
# argument errors) runs against varneld and demo-services in three set-ups:
#
#   native   varneld, demo-services and quarn all from NATIVE_BIN
#   mixed    native varneld; armhf demo-services and quarn
#   reverse  armhf varneld; native demo-services and quarn
#
# and what quarn writes (standard output, standard error, exit status) must
# be the same, byte for byte, in all three. The armhf programs run under
# qemu-arm. Exits 0 when they agree, 1 with the differences when not.
#
#   mixed_width.sh NATIVE_BIN ARMHF_BIN
set -uo pipefail

native=$(realpath "${1:?usage: mixed_width.sh NATIVE_BIN ARMHF_BIN}")
armhf=$(realpath "${2:?usage: mixed_width.sh NATIVE_BIN ARMHF_BIN}")

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh" mixed_width 300

# The armhf programs, each behind a wrapper of the same name that runs it
# under the emulator with the name it was started by, as the kernel would.
emulated=$work/armhf
mkdir -p "$emulated"
for program in quarn varneld demo-services; do
  printf '#!/bin/sh\nexec qemu-arm -L /usr/arm-linux-gnueabihf -0 "${0##*/}" %q "$@"\n' \
    "$armhf/$program" >"$emulated/$program"
  chmod +x "$emulated/$program"
done

long=$(printf 'x%.0s' {1..5000})
# One line per quarn command line, words between spaces.
invalid=$(printf 'bad\xff\xfe')
sessions=(
  'list'
  'check echo'
  'check nosuch'
  'call echo 1 i32 5 s16 hello null'
  'call calculator 1 i32 40 i32 2'
  'call calculator 1 i32 2147483647 i32 1'
  'call echo 4294967295 i32 -2147483648 i32 4294967295 i32 99999999999'
  "call calculator 2 s16 Grüße,~ s16 世界~🎉"
  "call echo 2 s16 $invalid s16 $long"
  'call echo 7 intent action=varnel.intent.VIEW data=demo://ü/1 type=text/plain launchFlags=16 component=a/.B categories=x,y'
  'call echo 8 intent action= data'
  'call echo.1 3 s16 café'
  'call mute 1'
  'call anonymous 1'
  'call failing 4 s16 x'
  'call nosuch 1'
  'call calculator 1 i32'
  'call echo 1 bogus 5'
  '-x'
)

# run DAEMON_DIR SERVICES_DIR QUARN_DIR: the session's transcript on stdout.
run() {
  export VARNEL_SERVICE_MANAGER=@quarn-mixed-width-$$-$RANDOM
  start "$1/varneld"
  start "$2/demo-services" --fixtures --count 3
  local line words status
  for line in "${sessions[@]}"; do
    read -ra words <<<"$line"
    words=("${words[@]//\~/ }")  # ~ stands for a space inside a word
    status=0
    PATH=$3:$PATH quarn "${words[@]}" >"$work/out" 2>"$work/err" || status=$?
    printf '$ quarn %s\n' "$line"
    cat "$work/out"
    printf -- '-- stderr\n'
    cat "$work/err"
    printf -- '-- status %d\n' "$status"
  done
  stop "${pids[-1]}" || echo "demo-services did not stop cleanly"
  stop "${pids[-1]}" || echo "varneld did not stop cleanly"
}

run "$native" "$native" "$native" >"$work/native"
# The reference itself must show a working platform, or agreeing proves nothing.
grep -qx 'Found 8 services:' "$work/native" && grep -qx 'Result: Parcel(int32 42)' "$work/native" || {
  echo "mixed_width: the native run itself failed:" >&2
  cat "$work/native" >&2
  exit 1
}
run "$native" "$emulated" "$emulated" >"$work/mixed"
run "$emulated" "$native" "$native" >"$work/reverse"

status=0
for setup in mixed reverse; do
  if cmp -s "$work/native" "$work/$setup"; then
    echo "mixed_width: $setup: quarn's output is the same as native ($(wc -l <"$work/native") lines)"
  else
    echo "mixed_width: $setup: quarn's output differs from native:"
    diff "$work/native" "$work/$setup"
    status=1
  fi
done
exit "$status"
