#!/usr/bin/env bash
# The quarn demo: starts a service manager and the demo services on the
# default address, shows quarn listing, checking and calling them, and stops
# everything again, whatever happens on the way.
#
#   scripts/demo.sh BIN_DIR
set -euo pipefail

bin=${1:?usage: demo.sh BIN_DIR}
# The demo runs on the platform's default address.
unset VARNEL_SERVICE_MANAGER

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a program in the background and waits until it prints "ready".
start() {
  local name=$1 log="$work/$1.log"
  shift
  "$@" >"$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 100); do
    if grep -qx ready "$log"; then return 0; fi
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "demo: $name did not start:" >&2
  cat "$log" >&2
  exit 1
}

# Prints a command line as a user would type it, quoting only where needed.
show() {
  local line='$ quarn' arg
  for arg in "$@"; do
    if [[ $arg =~ ^[A-Za-z0-9_./:=@,+-]+$ ]]; then
      line+=" $arg"
    else
      line+=" '${arg//\'/\'\\\'\'}'"
    fi
  done
  printf '\n%s\n' "$line"
  local status=0
  "$bin/quarn" "$@" || status=$?
  printf '(exit status %d)\n' "$status"
}

start varneld "$bin/varneld"
start demo-services "$bin/demo-services"
echo "varneld and demo-services are running at @varnel-service-manager."

show list
show check echo
show check nosuch
show call echo 1 i32 5 s16 hello null
show call calculator 1 i32 40 i32 2
show call calculator 2 s16 'Hello, ' s16 world
show call echo 7 intent action=varnel.intent.VIEW data=demo://item/1 launchFlags=16
show call nosuch 1
show call calculator 1 i32
echo
echo "Stopping the demo services and the service manager."
