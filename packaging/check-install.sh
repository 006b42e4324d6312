#!/usr/bin/env bash
# Installs the build BUILD_DIR into the prefix PREFIX (created anew, removed after) and
# checks that the two programs, the desktop entry and the icons landed there.
#   check-install.sh BUILD_DIR PREFIX
set -euo pipefail
build_dir=$1
prefix=$2
rm -rf "$prefix"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

failed=0
fail() {
  echo "install check: $*" >&2
  failed=1
}

for program in quivet quivet-cli; do
  [[ -x "$prefix/bin/$program" ]] || fail "no program bin/$program"
done
# The command-line client must work from where it was installed.
if [[ -x "$prefix/bin/quivet-cli" ]]; then
  version=$("$prefix/bin/quivet-cli" --version 2>&1 || true)
  [[ "$version" == *0.2.0* ]] || fail "bin/quivet-cli --version said: $version"
fi

# The program's extension of the web process, where the program looks for it once installed.
[[ -f "$prefix/lib/quivet/web-extensions/quivet-page-bridge.so" ]] ||
  fail "no web process extension lib/quivet/web-extensions/quivet-page-bridge.so"

entry="$prefix/share/applications/quivet.desktop"
if [[ -f "$entry" ]]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  grep -qx 'Exec=quivet' "$entry" || fail "the entry does not start quivet"
  grep -qx 'Icon=quivet' "$entry" || fail "the entry does not name the icon quivet"
  [[ -x "$prefix/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" ]] || fail "the entry's program is not installed"
else
  fail "no desktop entry share/applications/quivet.desktop"
fi

# Each icon is a PNG of its folder's size: the width and height stand at bytes 16-23.
for size in 32 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/quivet.png"
  if [[ ! -f "$icon" ]]; then
    fail "no icon $icon"
    continue
  fi
  header=$(od -An -tx1 -j0 -N8 "$icon" | tr -d ' \n')
  [[ "$header" == 89504e470d0a1a0a ]] || fail "$icon is no PNG"
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$icon")
  [[ "$width" == "$size" && "$height" == "$size" ]] || fail "$icon is ${width}x${height}, expected ${size}x${size}"
done

# A build with the interface installs the licence texts of what it bundles and links.
if [[ -f "$build_dir/notices/THIRD-PARTY-NOTICES.txt" ]]; then
  [[ -s "$prefix/share/doc/quivet/THIRD-PARTY-NOTICES.txt" ]] || fail "no share/doc/quivet/THIRD-PARTY-NOTICES.txt"
fi

[[ $failed -eq 0 ]] && echo "install check: programs, desktop entry and icons in place"
exit $failed
