#!/usr/bin/env bash
# Checks what the build made of the web interface: the files the program carries and the
# open-source notices the build generated from what it bundled and linked.
#   check-web-build.sh BUILD_DIR EMBEDDED_TABLE_CPP
set -euo pipefail
build_dir=$1
table=$2
failed=0
fail() {
  echo "web build check: $*" >&2
  failed=1
}

# The table the program is compiled with names every file by its key.
for key in /index.html /_visual.html /robots.txt /_app/env.js /_app/version.json; do
  grep -qF "{\"$key\"," "$table" || fail "the embedded table has no $key"
done
# The interface's own build folder stays untouched: the build writes into the build folder.
out="$build_dir/web/build"
[[ -f "$out/index.html" ]] || fail "no interface built in $out"

notices="$build_dir/notices/notices.json"
if [[ ! -f "$notices" ]]; then
  fail "no $notices"
else
  # Every row named once (the list is keyed by name), with a licence, sources over https only.
  names=$(node -e '
    const rows = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const seen = new Set();
    for (const row of rows) {
      if (!row.name?.trim() || !row.license?.trim()) console.error(`a row without a name or licence: ${JSON.stringify(row)}`);
      if (seen.has(row.name)) console.error(`"${row.name}" is listed twice`);
      if (row.sourceUrl !== undefined && !row.sourceUrl.startsWith("https://")) console.error(`"${row.name}" links ${row.sourceUrl}`);
      seen.add(row.name);
      console.log(`${row.name}\t${row.license}\t${row.sourceUrl ?? ""}`);
    }
  ' "$notices" 2>"$build_dir/notices/check-errors.txt")
  [[ -s "$build_dir/notices/check-errors.txt" ]] && fail "$(cat "$build_dir/notices/check-errors.txt")"
  # Components the interface bundles and libraries the program links, each under its licence.
  while IFS=$'\t' read -r name license; do
    grep -qP "^\Q$name\E\t\Q$license\E\t" <<<"$names" || fail "no notice \"$name\" under $license"
  done <<'EOF'
BlockNote	MPL-2.0
Svelte	MIT
SvelteKit	MIT
CodeMirror	MIT
Shiki	MIT
Mermaid	MIT
@sentry/browser	MIT
semver	ISC
Geist	OFL-1.1
Geist Mono	OFL-1.1
EOF
  grep -qP '^DOMPurify\t' <<<"$names" || fail "no notice DOMPurify"
  grep -qP '^BlockNote\t[^\t]*\thttps://' <<<"$names" || fail "BlockNote (copyleft) links no source"
  grep -qiP '^(WebKitGTK|webkit)[^\t]*\t' <<<"$names" || fail "no notice for the web view library"
  grep -qP '^[^\t]*\tPLACEHOLDER\t' <<<"$names" && fail "a notice still has a placeholder licence"
  # The list reached the interface: the marker was replaced in the script that holds it.
  grep -rlF '__QUIVET_BUNDLED_NOTICES__' "$out" >/dev/null && fail "the notices marker is still in the interface"
  grep -rlE '\\?"name\\?":\\?"DOMPurify' "$out/_app/immutable" >/dev/null || fail "the interface carries no notices list"
  [[ -s "$build_dir/notices/THIRD-PARTY-NOTICES.txt" ]] || fail "no THIRD-PARTY-NOTICES.txt"
  grep -qF 'mermaid' "$build_dir/notices/THIRD-PARTY-NOTICES.txt" || fail "the notices text lacks mermaid"
fi

[[ $failed -eq 0 ]] && echo "web build check: embedded files and notices in place"
exit $failed
