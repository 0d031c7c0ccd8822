#!/usr/bin/env bash
# Installs what is needed, builds, and analyses a transport stream with `zemctl info`.
# Usage: scripts/run.sh [STREAM_FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/make-test-streams.sh" "$root/build/streams"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
file=${1:-$root/build/streams/cbr5m_mpeg2_mp2.ts}
exec "$root/build/bin/zemctl" info "$file"
