#!/usr/bin/env bash
# Configures and builds SOURCE_DIR as a Release build in BUILD_DIR, warnings as errors:
# the embedding tool and the two programs.
#   check-release-build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQUIVET_WERROR=ON \
  -DQUIVET_BUILD_WEB=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --parallel "${QUIVET_RELEASE_JOBS:-3}" --target quivet-embed quivet quivet-cli
"$build_dir/quivet" --version
"$build_dir/quivet-cli" --version
