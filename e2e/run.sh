#!/usr/bin/env bash
# Runs the end-to-end tests against BUILD_DIR/quivet under Xvfb; the last line is
# "N passed, N failed" and the exit status is non-zero when a test failed.
#   e2e/run.sh BUILD_DIR [scenario.mjs ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build}
shift || true
binary=$(cd "$build_dir" 2>/dev/null && pwd)/quivet
if [[ ! -x "$binary" ]]; then
  echo "e2e: no program at $build_dir/quivet"
  echo "0 passed, 1 failed"
  exit 1
fi
if [[ ! -d "$here/node_modules" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || { echo "0 passed, 1 failed"; exit 1; }
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" node "$here/lib/runner.mjs" "$binary" "$@"
