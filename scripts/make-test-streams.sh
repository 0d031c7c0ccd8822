#!/usr/bin/env bash
# Makes the larger test streams with ffmpeg (they are too big to keep in the repository):
#   cbr5m_mpeg2_mp2.ts   10 s at a constant 5 000 000 bit/s, MPEG-2 video + MP2, 188-byte packets
#   m2ts_mpeg2.m2ts      the same content with AC-3 audio as 192-byte time-stamped packets
# Usage: make-test-streams.sh [DIRECTORY]   (default: build/streams)
# Files that already exist are left alone.
set -euo pipefail

out_dir=${1:-build/streams}

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "make-test-streams.sh: ffmpeg not found; run scripts/setup-deps.sh first" >&2
  exit 1
fi

mkdir -p "$out_dir"

# The inputs, codecs and muxer settings both files share; only the audio codec and the m2ts
# mode differ.
common_inputs=(-f lavfi -i "testsrc2=size=720x576:rate=25" -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 10)
video=(-c:v mpeg2video -b:v 3500k -minrate 3500k -maxrate 3500k -bufsize 1835008 -g 12 -bf 2 -pix_fmt yuv420p)
muxer=(-f mpegts -muxrate 5000000 -pcr_period 20 -pat_period 0.1 -sdt_period 0.5
  -mpegts_transport_stream_id 0x0001 -mpegts_original_network_id 0x2000 -mpegts_service_id 0x0101
  -mpegts_pmt_start_pid 0x0100 -mpegts_start_pid 0x0200 -mpegts_flags +system_b+nit
  -metadata service_provider="ACME Test" -metadata service_name="Test Card 1")

make_stream() {
  local name=$1
  shift
  local target="$out_dir/$name"
  if [ -e "$target" ]; then
    echo "$target exists, kept"
    return
  fi
  # Written under a temporary name so that an interrupted run leaves no half file behind.
  local partial="$out_dir/.$name.partial"
  ffmpeg -nostdin -hide_banner -loglevel error -y "${common_inputs[@]}" "${video[@]}" "$@" "${muxer[@]}" "$partial"
  mv "$partial" "$target"
  echo "$target made"
}

make_stream cbr5m_mpeg2_mp2.ts -c:a mp2 -b:a 192k -ac 2
make_stream m2ts_mpeg2.m2ts -c:a ac3 -b:a 192k -ac 2 -mpegts_m2ts_mode 1
