#!/usr/bin/env bash
# Makes the README's picture of the "Play" tab in the middle of a play: the station window on an
# emulated board served by qvusbd, looping the 5 Mbit/s test stream with restamping, its trees
# filled. It is the picture the test PlayStation.MiddleOfAPlayFillsTheTrees takes of the window it
# checks (offscreen; the test streams come from scripts/make-test-streams.sh).
# Usage: scripts/play-screenshot.sh [BUILD_DIR] [OUT.png]   (defaults: build, docs/zemstation-play.png)
set -euo pipefail
build=${1:-build}
out=$(realpath -m "${2:-docs/zemstation-play.png}")
ZEM_PLAY_SCREENSHOT="$out" QT_QPA_PLATFORM=offscreen \
  "$build/bin/zemshell_tests" --gtest_filter=PlayStation.MiddleOfAPlayFillsTheTrees
echo "screenshot in $out"
