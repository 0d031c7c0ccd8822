#!/usr/bin/env bash
# Starts the station on a private X server, takes a screenshot of its main window and closes it
# with SIGTERM, as a window manager or a session end would. Fails when the station does not come
# up, does not close cleanly, or writes anything to standard error.
# Usage: scripts/station-screenshot.sh ZEMSTATION OUT.png
set -euo pipefail
station=$1
out=$2
work=$(mktemp -d)
xvfb_pid=
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=":$(cat "$work/display")"

# A private user: settings, crash reports, device store and driver directory of its own, so a
# station or a daemon running on this machine is neither seen nor disturbed. No driver runs here,
# so the station comes up on the demo board.
mkdir -p -m 700 "$work/config" "$work/state" "$work/xdg-runtime" "$work/qvusb"
env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  LSAN_OPTIONS="${LSAN_OPTIONS:-}" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/xdg-runtime" \
  QVUSB_RUNTIME_DIR="$work/qvusb" QVAPI_STORE_NAME="ZEMSHOT_$$" \
  "$station" >"$work/stdout" 2>"$work/stderr" &
station_pid=$!

# Fade-in, device check and the first timers are done well within this.
sleep 4
if ! kill -0 "$station_pid" 2>/dev/null; then
  echo "the station ended by itself:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
ffmpeg -loglevel error -f x11grab -video_size 1024x768 -i "$display" -frames:v 1 -y "$work/screen.png"

kill -TERM "$station_pid"
status=0
wait "$station_pid" || status=$?
station_pid=
if [ "$status" -ne 0 ]; then
  echo "the station ended with status $status on SIGTERM" >&2
  cat "$work/stderr" >&2
  exit 1
fi
if [ -s "$work/stderr" ]; then
  echo "the station wrote to standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
[ -s "$work/config/Veltrane ZEM/zemstation.ini" ] || { echo "no settings written at close" >&2; exit 1; }
cp "$work/screen.png" "$out"
echo "screenshot in $out"
