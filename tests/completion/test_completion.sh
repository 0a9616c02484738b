#!/usr/bin/env bash
# quarn's bash completion as a user meets it: command lines typed with TAB
# (or M-*, which inserts every candidate, sorted) into an interactive bash on
# a terminal that script(1) gives it, each line then read back as completion
# left it. Names come from live managers on private addresses: one with
# `demo-services --fixtures --count 2` and services named a:b=c, b: and k=v
# (whose interface, "x: [y]", must not count), and a listing of 100,002
# names written at full speed by a stand-in for quarn. The cases run in a plain bash that sources the file, and again with the
# bash-completion package loading it and ':' and '=' out of COMP_WORDBREAKS.
#
#   test_completion.sh COMPLETION_FILE BIN_DIR [DAEMON_DIR [HELPER_DIR]]
#
# BIN_DIR holds quarn and demo-services, DAEMON_DIR varneld, HELPER_DIR the
# tests' varnel-faulty-service (both default BIN_DIR). QUARN_TEST_MANY_NAMES
# sets how many echo services the large listing has (100000).
set -uo pipefail
usage="usage: test_completion.sh COMPLETION_FILE BIN_DIR [DAEMON_DIR [HELPER_DIR]]"
completion=$(realpath "${1:?$usage}")
bin=${2:?$usage}
daemon_dir=${3:-$bin}
helper_dir=${4:-$bin}
many=${QUARN_TEST_MANY_NAMES:-100000}
small=@quarn-completion-$$
export PATH=$bin:$PATH

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh" test_completion 300
export VARNEL_SERVICE_MANAGER=$small
start "$daemon_dir/varneld"
start "$bin/demo-services" --fixtures --count 2
services_pid=${pids[-1]}
start "$helper_dir/varnel-faulty-service" well a:b=c
start "$helper_dir/varnel-faulty-service" well b:
start "$helper_dir/varnel-faulty-service" well k=v "x: [y]"

# Ctrl-^ prints the line between << and >> and clears it.
printf '%s\n' "PS1='$ '" "bind 'set bell-style none'" \
  "show() { printf '\\n<<%s>>\\n' \"\$READLINE_LINE\"; READLINE_LINE=; }" \
  "bind -x '\"\\C-^\": show'" >"$work/rc"
input= names=() want=()
run() { input+="$1"$'\n'; }
# check NAME TYPED LINE: after TYPED the line must read LINE.
check() { input+="$2"$'\x1e\n' names+=("$1") want+=("$3"); }
check_call() { check "$1" "quarn call echo 1 $2" "quarn call echo 1 $3"; }
passed=0 failed=0
# tally STATUS MESSAGE: a check passed (0) or failed (anything else).
tally() { if (($1 == 0)); then ((passed += 1)); else ((failed += 1)) && echo "FAIL $2"; fi; }

all="a:b=c anonymous b: calculator echo echo.0 echo.1 failing k=v mute "
keywords="i32 intent null s16 "
keys="action= categories= component= data= launchFlags= type= "
add_cases() {
  check "command words" $'quarn \e*' "quarn call check list "
  check "command prefix" $'quarn c\e*' "quarn call check "
  check "option letters, ? quoted" $'quarn -\e*' 'quarn -\? -h '
  check "command after an option" $'quarn -h l\t' "quarn -h list "
  check "after --, no options" $'quarn -- -\t' "quarn -- -"
  check "command after --" $'quarn -- ch\t' "quarn -- check "
  check "unknown command" $'quarn LIST \t' "quarn LIST "
  check "list takes nothing" $'quarn list \t' "quarn list "
  check "check: every service" $'quarn check \e*' "quarn check $all"
  check "check: by prefix" $'quarn check ec\e*' "quarn check echo echo.0 echo.1 "
  check "check: one name only" $'quarn check echo \t' "quarn check echo "
  check "check: one left" $'quarn check fai\t' "quarn check failing "
  check "call: every service" $'quarn call \e*' "quarn call $all"
  check "call: CODE is a number" $'quarn call echo \t' "quarn call echo "
  check "names with ':' and '='" $'quarn call a:\t' "quarn call a:b=c "
  check "after '='" $'quarn call a:b=\t' "quarn call a:b=c "
  check "'=' first" $'quarn call k=\t' "quarn call k=v "
  check "':' last" $'quarn call b:\t' "quarn call b: "
  check "':' quoted" $'quarn check a\\:b\t' "quarn check a:b=c "
  check_call "call: keywords" $'\e*' "$keywords"
  check_call "call: keyword prefix" $'i\e*' "i32 intent "
  check "a whole call" $'quarn call calc\t1 i3\t40 i3\t2' "quarn call calculator 1 i32 40 i32 2"
  check_call "i32 value is not a keyword" $'i32 i\t' "i32 i"
  check_call "s16 value, even a keyword" $'s16 null \e*' "s16 null $keywords"
  check_call "after null" $'null n\t' "null null "
  check_call "after a long walk" $'i32 5 s16 x null \e*' "i32 5 s16 x null $keywords"
  check_call "unknown option ends the walk" $'bogus \t' "bogus "
  check_call "intent keys" $'intent \e*' "intent $keys"
  check_call "intent keys, no blank" $'intent act\tx laun\t3' "intent action=x launchFlags=3"
  check_call "intent value" $'intent action=\t' "intent action="
  check_call "intent value, typed" $'intent launchFlags=1\t' "intent launchFlags=1"
  check_call "keys after a value" $'intent action=x c\e*' "intent action=x categories= component= "
  check_call "value with ':' and '='" $'intent data=demo://a=b \e*' "intent data=demo://a=b $keys"
  check_call "no keywords inside intent" $'intent type=a n\t' "intent type=a n"
  check_call "argument without a key ends intent" $'intent = \t' "intent = "
  # A stopped process: the listing gives up on it after a second, well
  # inside its 3 s limit, and still offers every name.
  run "kill -STOP $services_pid"
  check "stopped service" $'quarn check \e*' "quarn check $all"
  run "kill -CONT $services_pid"
  run "VARNEL_SERVICE_MANAGER=$small-nobody"
  check "no service manager" $'quarn check \e*' "quarn check "
  run "VARNEL_SERVICE_MANAGER=$small"
}

# session SETUP NAME: types the cases gathered so far into a bash that runs
# SETUP, and compares what each left on its line.
session() {
  local transcript got i
  transcript=$(printf '%s\n' "$1" "${input}exit" |
    timeout 200 script -qfc "bash --rcfile ${work@Q}/rc -i" /dev/null 2>&1 | tr -d '\r')
  mapfile -t got < <(sed -n 's/^<<\(.*\)>>$/\1/p' <<<"$transcript")
  for i in "${!names[@]}"; do
    [[ ${got[i]-} == "${want[i]}" ]]
    tally $? "${names[i]} ($2)"$'\n'"  expected: [${want[i]}]"$'\n'"  got:      [${got[i]-nothing}]"
  done
  # Completion writes nothing on the terminal by itself.
  ! grep -E 'bash: |quarn: |awk: |timeout: ' <<<"$transcript"
  tally $? "errors on the terminal ($2)"
  input= names=() want=()
}

add_cases
session "source ${completion@Q}" "plain bash"

# A large listing: a name near its end is offered. A stand-in for quarn
# writes it at full speed (it is quarn list's format, and a real listing's
# time varies with the load here), so a completion that read it more slowly
# than it is written would meet the 3 s limit first.
mkdir "$work/stand-in"
awk -v n="$many" 'BEGIN {
  printf "Found %d services:\n0\tcalculator: [varnel.demo.ICalculator]\n1\techo: [varnel.demo.IEcho]\n", n + 2
  for (i = 0; i < n; i++) printf "%d\techo.%d: [varnel.demo.IEcho]\n", i + 2, i
}' >"$work/large-listing"
printf '#!/bin/sh\nexec cat %q\n' "$work/large-listing" >"$work/stand-in/quarn"
chmod +x "$work/stand-in/quarn"
add_cases
last=$((many - 1))
run "PATH=$work/stand-in:\$PATH"
check "the end of $((many + 2)) names" "quarn check echo.${last:0:-1}"$'\e*' \
  "quarn check $(printf "echo.${last:0:-1}%s " '' {0..9})"
# bash-completion finds the file itself, as an installed one, at the first TAB.
mkdir -p "$work/data/bash-completion/completions"
ln -s "$completion" "$work/data/bash-completion/completions/quarn"
session "XDG_DATA_HOME=$work/data; source /usr/share/bash-completion/bash_completion
COMP_WORDBREAKS=\${COMP_WORDBREAKS//[:=]}" "bash-completion, no ':' or '=' in COMP_WORDBREAKS"

# shellcheck source=/dev/null
source "$completion"
[[ $(complete -p quarn) == "complete -F _quarn quarn" ]]
tally $? "registration: $(complete -p quarn)"
echo "completion: $passed passed, $failed failed"
((failed == 0))
