# Background processes for shell tests. Sourced as
#
#   source processes.sh NAME DEADLINE_SECONDS
#
# it makes a scratch directory `$work` and a watchdog that stops the script
# once the deadline has passed; at exit every process started here is
# stopped and reaped and `$work` removed.
#
#   start PROGRAM ARGUMENTS...   starts PROGRAM and waits until it prints
#                                "ready"; exits the script if it does not
#   stop PID                     stops one with SIGTERM; its exit status

_processes_name=${1:?usage: source processes.sh NAME DEADLINE_SECONDS}
work=$(mktemp -d "/tmp/$_processes_name.XXXXXX")
pids=()
_processes_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap _processes_cleanup EXIT
trap 'exit 130' INT TERM
(sleep "${2:?}" >/dev/null 2>&1 && echo "$_processes_name: deadline of $2 s passed" >&2 &&
  kill -TERM $$) &
pids+=("$!")

start() {
  local log
  log=$work/$(basename "$1").log
  "$@" >"$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 600); do
    grep -sqx ready "$log" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "$_processes_name: $1 did not start:" >&2
  cat "$log" >&2
  exit 1
}

stop() {
  local pid kept=()
  for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  pids=("${kept[@]}")
  kill -TERM "$1"
  wait "$1"
}
