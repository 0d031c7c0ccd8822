#!/usr/bin/env bash
# Installs what is needed, builds, and starts the station. Without a device (or without a running
# qvusbd) it comes up on the demo board; without a display it runs on a virtual X server.
# Usage: scripts/run.sh [zemstation options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: the station runs on a virtual X server (xvfb-run); stop it with Ctrl+C" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/bin/zemstation" "$@"
fi
exec "$root/build/bin/zemstation" "$@"
