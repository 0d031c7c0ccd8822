#!/usr/bin/env bash
# Shows that check-layout.sh finds each breach it is there for: small trees, one breach each (and
# one sound tree), and the answer the checker must give.
set -euo pipefail

checker=$(cd "$(dirname "$0")" && pwd)/check-layout.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sound tree: the engines at the bottom, the station's core over them, a page and a window over
# both, the application over the pages; beside them a library whose subfolder holds the code its
# top folder builds on, and tests over what they test.
sound() {
  local tree=$1
  mkdir -p "$tree"/engine/tests/support "$tree"/zemctl/tests "$tree"/zemstation/core "$tree"/zemstation/playback \
    "$tree"/zemstation/recording "$tree"/zemstation/modulator "$tree"/zemstation/shell \
    "$tree"/lib/Parts "$tree"/lib/Base "$tree"/usb/core "$tree"/usb/daemon
  echo '#include <vector>' >"$tree"/engine/Model.h
  echo '#include "engine/Model.h"' >"$tree"/engine/tests/support/Helper.h
  echo '#include "engine/tests/support/Helper.h"' >"$tree"/engine/tests/ModelTest.cpp
  echo '#include "engine/Model.h"' >"$tree"/zemctl/Command.cpp
  echo '#include "engine/tests/support/Helper.h"' >"$tree"/zemctl/tests/CommandTest.cpp
  printf '#include "engine/Model.h"\n#include <QWidget>\n' >"$tree"/zemstation/core/Page.h
  echo '#include "zemstation/core/Page.h"' >"$tree"/zemstation/playback/Play.h
  echo '#include "zemstation/core/Page.h"' >"$tree"/zemstation/recording/Record.h
  echo '#include "zemstation/core/Page.h"' >"$tree"/zemstation/modulator/Modulator.h
  printf '#include "zemstation/playback/Play.h"\n#include "zemstation/recording/Record.h"\n' \
    >"$tree"/zemstation/shell/Tabs.cpp
  printf '#include "Tabs.h"\n#include "zemstation/modulator/Modulator.h"\n' >"$tree"/zemstation/shell/Window.cpp
  touch "$tree"/zemstation/shell/Tabs.h
  echo '#include "lib/Base/Export.h"' >"$tree"/lib/Parts/Part.h
  printf '#include "lib/Parts/Part.h"\n#include "lib/Base/Export.h"\n' >"$tree"/lib/Library.h
  touch "$tree"/lib/Base/Export.h
  touch "$tree"/usb/core/Ring.h
  echo '#include "Ring.h"' >"$tree"/usb/daemon/Server.cpp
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
expect EngineOverTheStation fail 'engine/ sits below' "echo '#include \"zemstation/core/Page.h\"' >>engine/Model.h"
expect ZemctlOverTheStation fail 'zemctl works over the engines' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemctl/Command.cpp"
expect PageOverAnotherPage fail 'one page or window folder does not include another' \
  "echo '#include \"zemstation/recording/Record.h\"' >>zemstation/playback/Play.h"
expect WindowOverAPage fail 'one page or window folder does not include another' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemstation/modulator/Modulator.h"
expect PageOverTheApplication fail 'not the application' \
  "echo '#include \"zemstation/shell/Tabs.h\"' >>zemstation/playback/Play.h"
expect CoreOverAPage fail 'core sits below' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemstation/core/Page.h"
expect CoreOverTheApplication fail 'core sits below' \
  "echo '#include \"zemstation/shell/Tabs.h\"' >>zemstation/core/Page.h"
expect PagesIncludedTwice fail 'more than one file' \
  "echo '#include \"zemstation/playback/Play.h\"' >>zemstation/shell/Window.cpp"
# The core kept inside the application's folder: each folder looks down on its own, but taken
# with its subfolders the application sits both under and over the pages.
expect CoreInsideTheApplication fail 'cycle' \
  "mkdir -p zemstation/shell/base && mv zemstation/core/Page.h zemstation/shell/base/ && rmdir zemstation/core &&
   sed -i 's|zemstation/core/|zemstation/shell/base/|' zemstation/*/*.h"
expect ParentAndSubfolderInACycle fail 'cycle' "echo '#include \"lib/Library.h\"' >>lib/Parts/Part.h"
expect LibrariesInACycle fail 'cycle' \
  "mkdir -p other && echo '#include \"lib/Library.h\"' >other/Other.h && echo '#include \"other/Other.h\"' >>lib/Base/Export.h"
# A library's own headers written without their folder are found by their unique name.
expect CycleThroughBareNames fail 'cycle' "echo '#include \"Server.cpp\"' >>usb/core/Ring.h"
expect TestsOverWhatTheyTest pass '' \
  "echo '#include \"engine/tests/support/Helper.h\"' >>engine/tests/support/Other.h"

[ "$failures" -eq 0 ]
