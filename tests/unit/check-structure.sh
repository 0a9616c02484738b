#!/bin/sh
# Fails when the platform's serving half reaches, through includes and theirs, the
# client half or the runtime, or the client half the serving half or the runtime.
#   check-structure.sh PLATFORM_DIR
cd "$1" || exit 2
serving="Reactor PeerConnection Answerer AdmissionControl ConnectionShares MemoryBudget StopSignals ProcessEffects ListeningSocket ObjectTable"
client="Connection ConnectionPool CallLane RemoteVarnel"
runtime="Runtime RuntimeParts RequestDispatch ServingLoop CallBatch ManagerChannel ServiceManager"
# The names of $1 and of every platform file their files include, in turn.
reach() {
  seen=" " todo=$1
  while [ -n "$todo" ]; do
    for name in $todo; do seen="$seen$name "; done
    todo=$(for name in $todo; do cat src/"$name".* internal/"$name".h include/varnel/"$name".h 2>/dev/null; done |
           sed -n 's|^#include "\(varnel/\)\{0,1\}\([A-Za-z0-9]*\)\.h".*|\2|p' | sort -u |
           while read -r name; do case "$seen" in *" $name "*) ;; *) echo "$name" ;; esac; done)
  done
  echo "$seen"
}
# What the half $1 (of the names $2) reaches of the names $3.
check() {
  for name in $(reach "$2"); do case " $3 " in *" $name "*) echo "the $1 half reaches $name" ;; esac; done
}
found=$(check serving "$serving" "$client $runtime"; check client "$client" "$serving $runtime")
[ -z "$found" ] || { echo "$found"; exit 1; }
