#!/usr/bin/env bash
# Makes the README's picture of the "Record" tab in the middle of a recording: the station window
# on an emulated board served by qvusbd whose input carries the 5 Mbit/s test stream, its trees
# filled. It is the picture the test RecordStation.MiddleOfARecordingFillsTheTrees takes of the
# window it checks (offscreen; the test streams come from scripts/make-test-streams.sh).
# Usage: scripts/record-screenshot.sh [BUILD_DIR] [OUT.png]   (defaults: build, docs/zemstation-record.png)
set -euo pipefail
build=${1:-build}
out=$(realpath -m "${2:-docs/zemstation-record.png}")
ZEM_RECORD_SCREENSHOT="$out" QT_QPA_PLATFORM=offscreen \
  "$build/bin/zemshell_tests" --gtest_filter=RecordStation.MiddleOfARecordingFillsTheTrees
echo "screenshot in $out"
