#!/usr/bin/env bash
# Runs the README's command blocks as a user would type them, so that CI
# fails when the README's instructions do. A block is the ```sh fence after
# a line `<!-- ci: NAME -->`; the named blocks run in order, in one shell
# (what one exports the next sees), each from the top of the source tree and
# stopping at its first failing command. Where a user waits:
#
#   COMMAND &    # prints "ready"      runs in the background; waits for "ready"
#   COMMAND      # Result: TEXT        its output must be exactly "Result: TEXT"
#
# Programs left running are stopped at the end. When the `install` block ran,
# the files it installed are removed again, so the machine is left as it was.
#
#   scripts/ci-readme-commands.sh NAME...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
(($# > 0)) || { echo "usage: ci-readme-commands.sh NAME..." >&2; exit 2; }

# shellcheck source=../tests/support/processes.sh
source tests/support/processes.sh readme-commands 3000

# The lines of block NAME, without the indentation of the fence.
block() {
  awk -v marker="<!-- ci: $1 -->" '
    index($0, marker) { found = 1; next }
    found == 1 && /^ *```sh$/ { found = 2; indent = index($0, "`") - 1; next }
    found == 2 && /^ *```$/ { exit }
    found == 2 { print substr($0, indent + 1) }' README.md
}

# Waits for a background command's "ready" in LOG, while it runs.
wait_ready() {
  local log=$1 pid=$2
  for _ in $(seq 1 2400); do
    grep -qx ready "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "readme: no \"ready\" from the background command:" >&2
  cat "$log" >&2
  return 1
}

# Writes the script that runs the blocks.
script=$work/readme.sh
echo 'set -euo pipefail' >"$script"
background=0
for name in "$@"; do
  lines=$(block "$name")
  [[ -n $lines ]] || { echo "readme: no block \"$name\" in README.md" >&2; exit 1; }
  printf 'cd %q\necho "readme: == %s"\n' "$root" "$name" >>"$script"
  while IFS= read -r line; do
    command=${line%%#*}
    command=${command%"${command##*[! ]}"}  # without trailing blanks
    comment=""
    [[ $line == *"#"* ]] && comment=${line#*# }
    printf 'echo %q\n' "readme: \$ $command" >>"$script"
    if [[ $command == *"&" ]]; then
      background=$((background + 1))
      log="$work/background-$background.log"
      printf '{ %s ; } >%q 2>&1 &\ngroups+=("$!")\nwait_ready %q "$!"\n' \
        "${command%&}" "$log" "$log" >>"$script"
    elif [[ $comment == Result:* ]]; then
      printf 'out=$(%s)\n[[ $out == %q ]] || { echo "readme: printed $out" >&2; exit 1; }\n' \
        "$command" "$comment" >>"$script"
    else
      printf '%s\n' "$command" >>"$script"
    fi
  done <<<"$lines"
  # What the install block installed, kept before cpack's staging install
  # writes over the manifest.
  if [[ $name == install ]]; then
    printf 'cp %q %q\n' "$root/build/release/install_manifest.txt" "$work/installed" >>"$script"
  fi
done

# A background command runs in a process group of its own (job control on),
# so that stopping the group stops every program of `a && b &`.
groups=()
set -m
finish() {
  local group
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${groups[@]}"; do wait "$group" 2>/dev/null || true; done
  if [[ -f $work/installed ]]; then
    xargs -d '\n' rm -f <"$work/installed"
    sed 's|/[^/]*$||' "$work/installed" | sort -u | xargs -d '\n' rmdir --ignore-fail-on-non-empty
  fi
  _processes_cleanup
}
trap finish EXIT
# shellcheck disable=SC1090
source "$script"
echo "readme: $* passed"
