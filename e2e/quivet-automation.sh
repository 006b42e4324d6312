#!/bin/sh
# WebKitWebDriver starts this in place of quivet: STATE_DIR QUIVET_BINARY [no-automation].
# The program gets its own folders under STATE_DIR and allows automation; its process
# id goes to STATE_DIR/pid and its exit code to STATE_DIR/exit-code, for the tests
# that close the window and for the harness's clean-up.
state=$1
binary=$2
export HOME="$state/home" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" \
  XDG_CACHE_HOME="$state/cache" QUIVET_AUTOMATION=1 MESA_SHADER_CACHE_DISABLE=true
[ "${3:-}" = no-automation ] && unset QUIVET_AUTOMATION
unset BROWSER  # web links go to the stand-in browser a test installs, never a real one
# A test may add settings of its own (a loopback crash-report server) for this launch.
[ -f "$state/launch.env" ] && . "$state/launch.env"
"$binary" &
child=$!
echo "$child" > "$state/pid"
trap 'kill "$child" 2>/dev/null' TERM INT
wait "$child"
code=$?
echo "$code" > "$state/exit-code.tmp" && mv "$state/exit-code.tmp" "$state/exit-code"
exit "$code"
