# Bash completion for quarn: the option letters, the command words, service
# names for `check` and `call` (asked of `quarn list` at completion time), the
# call keywords and, after `intent`, the intent keys. It follows quarn's
# argument grammar: nothing is offered where a value belongs (after i32 or
# s16, and for the CODE after `call SERVICE`).

# Prints the names in `quarn list` that begin with $2, one per line. The
# listing may take 3 s; it is taken whole into a variable before anything
# reads it, so quarn never waits on a slow reader, and only a listing that is
# slow itself meets the limit (a cut line, with no ": [", gives no name). Of
# each line, INDEX<TAB>NAME: [INTERFACE], only the name counts, up to the
# first ": [": what a service reports as its interface cannot change the
# names offered, and a listing that gives up waiting for interface names
# (after a second in all) costs completion nothing.
_quarn_services() {
  local listing
  listing=$(VARNEL_CALL_TIMEOUT_MS=1000 timeout 3 "$1" list 2>/dev/null)
  _quarn_prefix=$2 awk 'sub(/^[0-9]+\t/, "") && (end = index($0, ": [")) > 0 {
    name = substr($0, 1, end - 1)
    prefix = ENVIRON["_quarn_prefix"]
    if (substr(name, 1, length(prefix)) == prefix) print name
  }' <<<"$listing"
}

# The words up to the cursor, as quarn will see them: bash splits words at
# the characters of COMP_WORDBREAKS too (':' and '=' among them), so pieces
# with no blank between them are joined again. Sets _quarn_words, whose last,
# the word being completed, has its backslashes taken out, and _quarn_keep,
# the start of that word which readline leaves in place: up to and including
# its last character of COMP_WORDBREAKS that no backslash quotes.
_quarn_split() {
  local line=${COMP_LINE:0:COMP_POINT} trimmed word c i
  _quarn_words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    trimmed=${line#"${line%%[![:space:]]*}"}
    if ((i == 0)) || [[ $trimmed != "$line" ]]; then _quarn_words+=(""); fi
    line=$trimmed
    word=${COMP_WORDS[i]}
    ((i == COMP_CWORD)) && word=$line
    _quarn_words[-1]+=$word
    line=${line:${#word}}
  done
  word=${_quarn_words[-1]}
  _quarn_words[-1]=
  _quarn_keep=
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $c == \\ ]] && ((i + 1 < ${#word})); then
      ((i += 1))
      c=${word:i:1}
    elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
      _quarn_keep=${_quarn_words[-1]}$c
    fi
    _quarn_words[-1]+=$c
  done
}

# Sets COMPREPLY to the candidates given, which begin with the word being
# completed, each cut to the part readline replaces and quoted for the shell.
_quarn_reply() {
  (($#)) || return 0
  local quoted
  printf -v quoted '%q\n' "${@#"$_quarn_keep"}"
  mapfile -t COMPREPLY <<<"${quoted%$'\n'}"
  # A name that ends where the word does: nothing more to insert.
  COMPREPLY=("${COMPREPLY[@]/#\'\'}")
}

# Offers those of the candidates after `cur` that begin with it.
_quarn_offer() {
  local cur=$1 candidate
  local -a matching=()
  shift
  for candidate in "$@"; do
    [[ $candidate == "$cur"* ]] && matching+=("$candidate")
  done
  _quarn_reply "${matching[@]}"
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
  local _quarn_words _quarn_keep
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
  local names
  names=$(_quarn_services "$quarn" "$cur")
  [[ -n $names ]] || return 0
  local -a services
  mapfile -t services <<<"$names"
  _quarn_reply "${services[@]}"
  return 0
}

complete -F _quarn quarn
