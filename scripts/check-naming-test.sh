#!/usr/bin/env bash
# Shows that the project's .clang-tidy reports names that break the rule (a C prefix on a class of
# the project's own, a snake_case type, a CamelCase free function or method) and lets through the
# project's CamelCase types, camelBack functions and the fixed interface names listed in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/Sample.cpp" <<'CPP'
class CFoo {};
struct foo_bar {};
enum class CMode { Off };
void Bar() {}
class PlayHelper {
public:
    void DoWork() {}
    void doOtherWork() {}
};
class CDecodeStream {
public:
    void InsertStreamData() {}
};
struct _QVDEVICEINFO {};
struct ac3_descriptor {};
class PidTable {};
class Cue {};
enum class FpgaMode { Play };
void insertBlock() {}
void SetCurrentBoard() {}
CPP

found=$(clang-tidy --config-file="$root/.clang-tidy" -checks='-*,readability-identifier-naming' \
          "$work/Sample.cpp" -- -std=c++20 2>/dev/null |
        sed -n "s/.*warning: invalid case style for [a-z ]* '\([^']*\)'.*/\1/p" | sort -u | tr '\n' ' ')
expected="Bar CFoo CMode DoWork foo_bar "
if [ "$found" != "$expected" ]; then
  echo "FAIL: expected the naming check to report exactly: $expected"
  echo "      it reported: $found"
  exit 1
fi
echo "ok   the naming check reports $expected"
