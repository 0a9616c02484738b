#!/usr/bin/env bash
# Drives quarn's bash completion as bash does: for each command line it sets
# COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD, calls the completion
# function and compares COMPREPLY exactly. Service names come from a live
# varneld and `demo-services --fixtures --count 2` on a private address.
#
#   test_completion.sh COMPLETION_FILE BIN_DIR [DAEMON_DIR]
#
# BIN_DIR holds quarn and demo-services, DAEMON_DIR varneld (default BIN_DIR).
set -uo pipefail

completion=${1:?usage: test_completion.sh COMPLETION_FILE BIN_DIR [DAEMON_DIR]}
bin=${2:?usage: test_completion.sh COMPLETION_FILE BIN_DIR [DAEMON_DIR]}
daemon_dir=${3:-$bin}
export VARNEL_SERVICE_MANAGER=@quarn-completion-$$
export PATH=$bin:$PATH

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh" test_completion 60
start "$daemon_dir/varneld"
start "$bin/demo-services" --fixtures --count 2
services_pid=${pids[-1]}

# shellcheck source=/dev/null
source "$completion"

# Splits LINE into COMP_WORDS as bash does for these lines: at blanks, and
# runs of '=' or ':' form words of their own. The cursor is at the end.
set_words() {
  local line=$1 token
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  for token in $line; do
    while [[ $token =~ ^([^=:]*)([=:]+)(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      token=${BASH_REMATCH[3]}
    done
    [[ -n $token ]] && COMP_WORDS+=("$token")
  done
  [[ $line == *[[:space:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

passed=0
failed=0
# check NAME LINE EXPECTED: EXPECTED is the COMPREPLY words, separated by
# blanks, in order ("" for none); the completion must write no errors.
check() {
  local name=$1 line=$2 expected=$3 got
  set_words "$line"
  COMPREPLY=()
  _quarn quarn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$work/stderr"
  got="${COMPREPLY[*]}"
  if [[ ! -s $work/stderr ]] && [[ $got == "$expected" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: "%s"\n  expected: [%s]\n  got:      [%s]\n' "$name" "$line" "$expected" "$got"
    cat "$work/stderr"
  fi
}

all="anonymous calculator echo echo.0 echo.1 failing mute"
keys="action= data= type= launchFlags= component= categories="

check "command words" "quarn " "list check call"
check "command prefix" "quarn c" "check call"
check "option letters, ? quoted" "quarn -" '-h -\?'
check "command after an option" "quarn -h l" "list"
check "after --, no options" "quarn -- -" ""
check "command after --" "quarn -- ch" "check"
check "unknown command" "quarn LIST " ""
check "list takes nothing" "quarn list " ""
check "check: every service" "quarn check " "$all"
check "check: by prefix" "quarn check ec" "echo echo.0 echo.1"
check "check: one name only" "quarn check echo " ""
check "call: every service" "quarn call " "$all"
check "call: by prefix" "quarn call f" "failing"
check "call: CODE is a number" "quarn call echo " ""
check "call: keywords" "quarn call echo 1 " "i32 s16 null intent"
check "call: keyword prefix" "quarn call echo 1 i" "i32 intent"
check "i32 value is not a keyword" "quarn call echo 1 i32 i" ""
check "s16 value, even a keyword" "quarn call echo 1 s16 null " "i32 s16 null intent"
check "after null" "quarn call echo 1 null n" "null"
check "after a long walk" "quarn call echo 1 i32 5 s16 x null " "i32 s16 null intent"
check "unknown option ends the walk" "quarn call echo 1 bogus " ""
check "intent keys" "quarn call echo 1 intent " "$keys"
check "intent key prefix" "quarn call echo 1 intent act" "action="
check "intent value" "quarn call echo 1 intent action=" ""
check "intent value, typed" "quarn call echo 1 intent launchFlags=1" ""
check "keys after key=value" "quarn call echo 1 intent action=x c" "component= categories="
check "value with ':' and '='" "quarn call echo 1 intent data=demo://a=b " "$keys"
check "no keywords inside intent" "quarn call echo 1 intent type=a n" ""
check "argument without a key ends intent" "quarn call echo 1 intent = " ""

# A stopped service: the listing gives up on its process after a second, well
# inside its 3 s limit, and still offers every name.
kill -STOP "$services_pid"
check "stopped service" "quarn check " "$all"
kill -CONT "$services_pid"

# Nothing answers: no names, and no error on the terminal.
export VARNEL_SERVICE_MANAGER=@quarn-completion-$$-nobody
check "no service manager" "quarn check " ""

# Last, the same file in an interactive bash on a terminal: each line is
# typed with TABs and run, and the commands' output shows what was completed.
export VARNEL_SERVICE_MANAGER=@quarn-completion-$$
typed=$(printf '%s\n' "source ${completion@Q}; PATH=${bin@Q}:\$PATH" \
          $'quarn check fai\t' $'quarn call calc\t1 i3\t40 i3\t2' \
          $'quarn call echo 7 intent act\tx laun\t3' exit |
        timeout 20 script -qfc "bash --norc --noprofile -i" /dev/null 2>&1 | tr -d '\r')
for want in "Service failing: found" "Result: Parcel(int32 42)" \
  'Result: Parcel(int32 7, token "varnel.demo.IEcho", string16 "x", int32 -1, int32 -1, int32 3, int32 -1, int32 0, int32 -1)'; do
  if grep -qF -- "$want" <<<"$typed"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL typed in bash: no line "%s" in:\n%s\n' "$want" "$typed"
  fi
done

if [[ $(complete -p quarn) == "complete -F _quarn quarn" ]]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL registration: $(complete -p quarn)"
fi
echo "completion: $passed passed, $failed failed"
((failed == 0))
