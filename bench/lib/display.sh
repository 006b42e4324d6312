#!/usr/bin/env bash
# Runs a command on an X display of its own: Xvfb picks a display no other server holds and
# keeps its lock while the command runs, so that benchmarks started side by side on one machine
# never paint on, or read the pictures of, one another's screen. The server ends with the command.
#
#   bench/lib/display.sh WIDTHxHEIGHT command...
set -uo pipefail
screen=$1
shift
notes=$(mktemp -d "${TMPDIR:-/tmp}/quivet-bench-display-XXXXXX")
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$notes/display" 2>"$notes/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$notes"' EXIT
number=''
# A loaded machine can take a while to start a server: up to 60 s.
for _ in $(seq 600); do
  number=$(tr -dc 0-9 <"$notes/display")
  [[ -n "$number" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$number" ]]; then
  echo "display: the X server did not start:" >&2
  cat "$notes/server.log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
