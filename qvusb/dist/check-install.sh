#!/usr/bin/env bash
# Installs qvusbd's component of a build into a scratch DESTDIR with the prefix a Debian package
# uses and checks that everything lands where the system looks for it, with paths that agree.
# usage: check-install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
dest=$(mktemp -d "${TMPDIR:-/tmp}/qvusb-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file() { [ -f "$dest$1" ] || fail "missing $1"; }
expect_line() { grep -qxF -- "$2" "$dest$1" || fail "$1 lacks the line: $2"; }

DESTDIR=$dest "$cmake" --install "$build" --component qvusbd --prefix /usr >/dev/null

[ -x "$dest/usr/bin/qvusbd" ] || fail "missing or not executable: /usr/bin/qvusbd"
unit=/usr/lib/systemd/system/qvusbd.service
expect_file "$unit"
expect_line "$unit" "ExecStart=/usr/bin/qvusbd --group qvusb --config /etc/qvusb/qvusb.conf"
expect_line "$unit" "User=qvusb"
expect_line "$unit" "Group=qvusb"
expect_line "$unit" "Environment=QVUSB_DATA_DIR=/usr/share/qvusb"
expect_line "$unit" "RuntimeDirectory=qvusb"
grep -q '@' "$dest$unit" && fail "$unit keeps an unreplaced @VARIABLE@"
rules=/usr/lib/udev/rules.d/60-qvusb.rules
expect_file "$rules"
grep -q 'OWNER="qvusb"' "$dest$rules" || fail "$rules does not give the boards to user qvusb"
sysusers=/usr/lib/sysusers.d/qvusb.conf
expect_file "$sysusers"
grep -qE '^u qvusb ' "$dest$sysusers" || fail "$sysusers does not make the system user qvusb"
config=/etc/qvusb/qvusb.conf
expect_file "$config"
[ -d "$dest/usr/share/qvusb" ] || fail "missing the data directory /usr/share/qvusb"
# The emulator's images and their configuration, apart from the files real boards are given.
emulator=/usr/share/qvusb/emulator
expect_file "$emulator/emulator.conf"
expect_line "$emulator/emulator.conf" "VID_1D50&PID_8044=QVMAUSB_DVB_DEFAULT.hwcfg"
expect_file "$emulator/QVMAUSB_DVB_DEFAULT.hwcfg"
expect_file "$emulator/QVMBUSB_DVB.qvxcfg"

# Nothing else: no stray files outside the places above.
unexpected=$(cd "$dest" && find . -type f | sort | grep -vxF -e ./usr/bin/qvusbd -e ".$unit" -e ".$rules" \
  -e ".$sysusers" -e ".$config" | grep -v "^\.$emulator/" || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/qvusb-run-XXXXXX")
trap 'rm -rf "$dest" "$runtime"' EXIT
# expect_log NAME LINE WHY ENV... -- ARGS...: runs the installed daemon with the environment
# settings (for env) and arguments, waits until its log holds LINE, and stops it.
expect_log() {
  local name=$1 line=$2 why=$3
  shift 3
  local settings=()
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  shift
  env "${settings[@]}" timeout 20 "$dest/usr/bin/qvusbd" --runtime-dir "$runtime/$name" "$@" 2>"$runtime/$name.log" &
  local daemon=$!
  for _ in $(seq 200); do
    grep -qF "$line" "$runtime/$name.log" && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.05
  done
  grep -qF "$line" "$runtime/$name.log" || fail "$why: $(cat "$runtime/$name.log")"
  kill -TERM "$daemon" 2>/dev/null || true
  wait "$daemon" || true
}

# The installed daemon reads the installed configuration as it is.
expect_log configured "configuration $dest$config: 0 start files" "the installed configuration was not read" \
  QVUSB_DATA_DIR="$dest/usr/share/qvusb" -- --config "$dest$config" --emulate 44
# Emulated boards of the installed daemon get the installed emulator's images, with nothing named.
expect_log emulated "configuration $dest$emulator/emulator.conf: 6 start files" \
  "emulated boards did not get the installed images" -u QVUSB_DATA_DIR -u QVUSB_CONFIG -- --emulate 44

# A second install keeps the administrator's configuration.
echo "# edited" >>"$dest$config"
DESTDIR=$dest "$cmake" --install "$build" --component qvusbd --prefix /usr >/dev/null
grep -qxF "# edited" "$dest$config" || fail "a second install overwrote $config"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "install layout checked under $dest"
