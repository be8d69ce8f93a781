#!/usr/bin/env bash
# Runs a command while N cores (default: all of them) spin at normal priority
# beside it, to show that the tests do not depend on the machine's load:
#   tests/busy_cores.sh [-n N] command [args...]
#   tests/busy_cores.sh bash -c 'cd build && ctest -L threads -j3'
# The spinners stop when the command ends or this script is stopped; the
# command's exit status is the script's.
set -euo pipefail

n=$(nproc)
if [[ ${1:-} == -n ]]; then
  n=${2:-}
  shift 2 || true
fi
if ! [[ $n =~ ^[1-9][0-9]*$ ]] || (($# == 0)); then
  sed -n '2,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi

# Everything this script started, stopped on the way out.
started=()
stop_all() {
  ((${#started[@]})) || return 0
  kill "${started[@]}" 2>/dev/null || true
  wait "${started[@]}" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < n; ++i)); do
  (while :; do :; done) &
  started+=($!)
done
echo "busy_cores: $n cores spinning" >&2

# In the background, so that a signal to this script is handled at once
# rather than when the command ends.
"$@" &
started+=($!)
status=0
wait "${started[-1]}" || status=$?
unset 'started[-1]'  # reaped: its number may already be another process's
exit "$status"
