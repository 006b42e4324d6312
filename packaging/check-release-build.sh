#!/usr/bin/env bash
# What a packager does, from a source tree it cannot write to: configures SOURCE_DIR as a
# Release build in BUILD_DIR (warnings as errors, no test programs), builds the programs with
# the web interface, installs them into a prefix of their own and checks what landed there.
#   check-release-build.sh SOURCE_DIR BUILD_DIR [BUILD_TYPE]
# BUILD_TYPE (Release unless given) may name the developer build's type, whose objects the
# compiler cache then already holds when BUILD_DIR lies beside that build.
# The source tree is read-only for this check alone: in a private mount namespace it is
# remounted read-only at its own path (the same path lets the compiler cache reuse objects), so
# any write into it fails the build. BUILD_DIR may lie inside SOURCE_DIR; it stays writable.
# BUILD_DIR is kept, so later runs rebuild only what changed and install packages only when the
# lock file changed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
build_dir=$(cd "$2" && pwd)
build_type=${3:-Release}

if [[ -z "${QUIVET_READONLY_SOURCE:-}" ]]; then
  # As root a mount namespace is enough; otherwise a user namespace makes the caller root in it.
  namespace=(--mount)
  [[ $(id -u) -eq 0 ]] || namespace+=(--map-root-user)
  exec env QUIVET_READONLY_SOURCE=1 unshare "${namespace[@]}" --propagation private \
    "$0" "$source_dir" "$build_dir" "$build_type"
fi

mount --bind "$source_dir" "$source_dir"
if [[ "$build_dir/" == "$source_dir/"* ]]; then
  mount --bind "$build_dir" "$build_dir"
fi
mount -o remount,ro,bind "$source_dir"
if touch "$source_dir/.quivet-write-probe" 2>/dev/null; then
  rm -f "$source_dir/.quivet-write-probe"
  echo "release check: $source_dir is still writable" >&2
  exit 1
fi

# QUIVET_BUILD_WEB is given because a build folder of an earlier check may hold it off.
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DQUIVET_WERROR=ON \
  -DBUILD_TESTING=OFF -DQUIVET_BUILD_WEB=ON -DQUIVET_WEB_NODE_MODULES= >/dev/null
cmake --build "$build_dir" --parallel "${QUIVET_RELEASE_JOBS:-3}"
"$build_dir/quivet" --version
"$build_dir/quivet-cli" --version
# Not one test program or benchmark is among the build's targets.
if cmake --build "$build_dir" --target help | grep -qE '^\.\.\. (test_|bench)'; then
  echo "release check: BUILD_TESTING=OFF still builds test programs" >&2
  exit 1
fi
"$source_dir/packaging/check-install.sh" "$build_dir" "$build_dir/install-check"
