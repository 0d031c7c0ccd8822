#!/usr/bin/env bash
# Shows that check-layout.sh finds each breach it is there for: small trees, one breach each (and
# one sound tree), and the answer the checker must give.
set -euo pipefail

checker=$(cd "$(dirname "$0")" && pwd)/check-layout.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sound tree: the engines at the bottom, the shell's core over them, a page over both, the
# window over the page.
sound() {
  local tree=$1
  mkdir -p "$tree"/engine "$tree"/zemctl "$tree"/zemstation/shell/core "$tree"/zemstation/playback \
    "$tree"/zemstation/recording
  echo '#include <vector>' >"$tree"/engine/Model.h
  echo '#include "engine/Model.h"' >"$tree"/zemctl/Command.cpp
  printf '#include "engine/Model.h"\n#include <QWidget>\n' >"$tree"/zemstation/shell/core/Page.h
  echo '#include "zemstation/shell/core/Page.h"' >"$tree"/zemstation/playback/Play.h
  echo '#include "zemstation/shell/core/Page.h"' >"$tree"/zemstation/recording/Record.h
  printf '#include "zemstation/playback/Play.h"\n#include "zemstation/recording/Record.h"\n' \
    >"$tree"/zemstation/shell/Tabs.cpp
  echo '#include "Tabs.h"' >"$tree"/zemstation/shell/Window.cpp
  touch "$tree"/zemstation/shell/Tabs.h
}

failures=0
# expect NAME (pass|fail) TEXT SETUP...: builds a sound tree, runs SETUP in it, checks the outcome
# and, for a failure, that the checker's message contains TEXT.
expect() {
  local name=$1 outcome=$2 text=$3
  shift 3
  local tree=$work/$name
  sound "$tree"
  (cd "$tree" && eval "$*")
  local output status=0
  output=$("$checker" "$tree" 2>&1) || status=$?
  if [ "$outcome" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAIL $name: the checker refused a sound tree: $output"
    failures=$((failures + 1))
  elif [ "$outcome" = fail ] && { [ "$status" -eq 0 ] || [[ $output != *"$text"* ]]; }; then
    echo "FAIL $name: expected a refusal naming '$text', got status $status: $output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect SoundTree pass '' true
expect FolderCycle fail 'cycle' \
  "mkdir -p engine/a engine/b && echo '#include \"engine/b/B.h\"' >engine/a/A.h && echo '#include \"engine/a/A.h\"' >engine/b/B.h"
expect QtInEngine fail 'includes Qt' "echo '#include <QString>' >>engine/Model.h"
expect QtModuleInEngine fail 'includes Qt' "echo '#include <QtCore/QObject>' >>engine/Model.h"
expect EngineOverTheStation fail 'engine/ sits below' "echo '#include \"zemstation/shell/core/Page.h\"' >>engine/Model.h"
expect ZemctlOverTheStation fail 'zemctl works over the engines' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemctl/Command.cpp"
expect PageOverAnotherPage fail 'one page folder does not include another' \
  "echo '#include \"zemstation/recording/Record.h\"' >>zemstation/playback/Play.h"
expect PageOverTheWindow fail 'not its window code' \
  "echo '#include \"zemstation/shell/Tabs.h\"' >>zemstation/playback/Play.h"
expect CoreOverAPage fail 'core sits below' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemstation/shell/core/Page.h"
expect PagesIncludedTwice fail 'more than one file' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemstation/shell/Window.cpp"

[ "$failures" -eq 0 ]
