#!/usr/bin/env bash
# Start-up time and memory of quivet beside a bare WebKitGTK window; see README.md.
#   bench/startup/run.sh [BUILD_DIR] [ROUNDS] [NOTES]
exec node "$(dirname "$0")/run.mjs" "$@"
