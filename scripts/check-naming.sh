#!/usr/bin/env bash
# Runs clang-tidy's naming check, with the project's .clang-tidy, over every translation unit of a
# configured build (its compile_commands.json) and the project headers they include. Prints each
# finding once and fails when there is any.
#   check-naming.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-naming.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 2; }
command -v run-clang-tidy >/dev/null || { echo "run-clang-tidy is not installed" >&2; exit 2; }

output=$(mktemp)
trap 'rm -f "$output"' EXIT
# Only the project's own sources: generated files (moc, resources) follow Qt's names.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -checks='-*,readability-identifier-naming' \
  "^$root/(streamlens|qvapi|qvusb|zemstation|zemctl|engine|bench)/" >"$output" 2>/dev/null || true

findings=$(sed 's/\x1b\[[0-9;]*m//g' "$output" | grep -E 'warning: .*\[readability-identifier-naming\]' | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "$(echo "$findings" | wc -l) naming finding(s); see .clang-tidy for the rule" >&2
  exit 1
fi
echo "no naming findings"
