# Bash completion for quarn: the option letters, the command words, service
# names for `check` and `call` (asked of `quarn list` at completion time), the
# call keywords and, after `intent`, the intent keys. It follows quarn's
# argument grammar: nothing is offered where a value belongs (after i32 or
# s16, and for the CODE after `call SERVICE`).

# Prints the service names that `quarn list` reports, one per line. Its lines
# are INDEX<TAB>NAME: [INTERFACE]; a manager that does not answer gives none.
# Each call waits at most a second, well inside the 3 s the whole listing
# may take: a stopped service costs that second once (quarn then gives up on
# its process), and the listing still ends with every name in it.
_quarn_services() {
  local line pattern=$'^[0-9]+\t(.*): \\[.*\\]$'
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] && printf '%s\n' "${BASH_REMATCH[1]}"
  done < <(VARNEL_CALL_TIMEOUT_MS=1000 timeout 3 "$1" list 2>/dev/null)
}

# The words up to the cursor, as quarn will see them: bash splits words at
# '=' and ':' too, so pieces with no blank between them are joined again.
# Sets _quarn_words, and _quarn_piece, the tail of the current word that bash
# replaces with a completion.
_quarn_split() {
  local line=${COMP_LINE:0:COMP_POINT} trimmed word i
  _quarn_words=()
  _quarn_piece=
  for ((i = 0; i <= COMP_CWORD; i++)); do
    trimmed=${line#"${line%%[![:space:]]*}"}
    if ((i == 0)) || [[ $trimmed != "$line" ]]; then _quarn_words+=(""); fi
    line=$trimmed
    if ((i == COMP_CWORD)); then
      word=$line
      _quarn_piece=$word
    else
      word=${COMP_WORDS[i]}
      line=${line:${#word}}
    fi
    _quarn_words[-1]+=$word
  done
}

# Sets COMPREPLY to the candidates that begin with `cur`, each cut to the part
# bash replaces and quoted for the shell.
_quarn_offer() {
  local cur=$1 candidate prefix
  shift
  prefix=${cur%"$_quarn_piece"}
  for candidate in "$@"; do
    [[ $candidate == "$cur"* ]] || continue
    COMPREPLY+=("$(printf '%q' "${candidate#"$prefix"}")")
  done
}

# The call arguments after `call SERVICE CODE`, from word `first` on: offers
# the keywords where a group begins and the intent keys inside a record.
_quarn_call_arguments() {
  local first=$1 cword=$2 cur=$3 j=$1 in_intent=0
  shift 3
  local -a words=("$@")
  while ((j < cword)); do
    if ((in_intent)); then
      # The record takes every argument that has a key; one without (empty
      # or only '=') is an unknown option and ends the walk.
      [[ ${words[j]} == *[!=]* ]] || return 0
      ((j += 1))
      continue
    fi
    case ${words[j]} in
      i32 | s16) ((j += 2)) ;;
      null) ((j += 1)) ;;
      intent) in_intent=1; ((j += 1)) ;;
      *) return 0 ;; # an unknown option ends the walk
    esac
  done
  # Past the cursor: the cursor is on the value of i32 or s16.
  ((j == cword)) || return 0
  if ((in_intent)); then
    [[ $cur == *=* ]] && return 0
    _quarn_offer "$cur" action= data= type= launchFlags= component= categories=
    compopt -o nospace 2>/dev/null
  else
    _quarn_offer "$cur" i32 s16 null intent
  fi
  return 0
}

_quarn() {
  COMPREPLY=()
  local _quarn_words _quarn_piece
  _quarn_split
  local -a words=("${_quarn_words[@]}")
  local cword=$((${#words[@]} - 1))
  local cur=${words[cword]} quarn=${1:-${words[0]}}
  [[ $quarn == "~/"* ]] && quarn=$HOME/${quarn:2}

  # Options come first and end at the first other word or after "--".
  local i=1 options_open=1
  while ((i < cword)); do
    case ${words[i]} in
      --) options_open=0; ((i += 1)); break ;;
      -?*) ((i += 1)) ;;
      *) break ;;
    esac
  done
  if ((i == cword)); then
    if ((options_open)) && [[ $cur == -* ]]; then
      _quarn_offer "$cur" -h '-?'
    else
      _quarn_offer "$cur" list check call
    fi
    return 0
  fi

  # After the command word: the service name of check and call, then the
  # CODE of call (a number: nothing to offer), then call's arguments.
  local command=${words[i]} position=$((cword - i))
  if [[ $command == call ]] && ((position >= 3)); then
    _quarn_call_arguments $((i + 3)) "$cword" "$cur" "${words[@]}"
    return 0
  fi
  [[ $command == check || $command == call ]] && ((position == 1)) || return 0
  local -a services
  mapfile -t services < <(_quarn_services "$quarn")
  _quarn_offer "$cur" "${services[@]}"
  return 0
}

complete -F _quarn quarn
