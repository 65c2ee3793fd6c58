#!/usr/bin/env bash
# The main job: runs the Orvella document server with its emulated device.
# On a fresh machine it installs the packages (scripts/deps.sh), makes an
# optimised build (preset "release") when none is current, makes or reuses
# the instance folder, starts the device emulator (orvl-emulator) with its
# folders in the instance, then hostservice on the instance, prepared for the
# emulated model. SIGTERM or Ctrl-C stops the server (its device side first,
# then the server) and after it the emulator.
#
# Usage: scripts/start.sh [--port N] [--model NAME]
#   --port N        the object service's port (default 40739)
#   --model NAME    the emulated model: XD-TA1, XD-TA3, XD-TA4, XD-RM, XD-SV1
#                   (default), XD-SV2, XD-HQ, XD-WE or XD-SVU
#   ORVL_HOME       the instance folder (default $XDG_DATA_HOME/orvella,
#                   i.e. ~/.local/share/orvella)
#   ORVL_BUILD_DIR  the optimised build's folder (default build/release)
set -euo pipefail

usage() {
  echo "usage: scripts/start.sh [--port N] [--model NAME]" >&2
  exit 2
}

# ---- arguments ---------------------------------------------------------------
port=40739
model=XD-SV1
while [ $# -gt 0 ]; do
  case "$1" in
    --port)
      [ $# -ge 2 ] || usage
      port="$2"; shift 2 ;;
    --model)
      [ $# -ge 2 ] || usage
      model="$2"; shift 2 ;;
    *) usage ;;
  esac
done
case "$port" in
  ''|*[!0-9]*) echo "start.sh: the port is a number from 1 to 65535" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "start.sh: the port is a number from 1 to 65535" >&2; exit 2
fi
model=$(printf '%s' "$model" | tr '[:lower:]' '[:upper:]')
case "$model" in
  XD-TA1|XD-TA3|XD-TA4|XD-RM|XD-SV1|XD-SV2|XD-HQ|XD-WE|XD-SVU) ;;
  *) echo "start.sh: no emulated model $model (XD-TA1, XD-TA3, XD-TA4, XD-RM, XD-SV1, XD-SV2, XD-HQ, XD-WE, XD-SVU)" >&2
     exit 2 ;;
esac

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# ---- packages and build --------------------------------------------------------
echo "start.sh: checking the packages (scripts/deps.sh)"
bash scripts/deps.sh

# The optimised build: configured once, then brought up to date (a build
# that is current costs one quick check).
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
build="${ORVL_BUILD_DIR:-$here/build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "start.sh: configuring the optimised build in $build"
  cmake --preset release -B "$build" >/dev/null
fi
echo "start.sh: building hostservice and orvl-emulator (preset release)"
cmake --build "$build" --target hostservice orvl-emulator orvl-keystore -j "$(nproc)"
server_program="$build/bin/hostservice"
emulator_program="$build/bin/orvl-emulator"
keystore_program="$build/bin/orvl-keystore"
for p in "$server_program" "$emulator_program" "$keystore_program"; do
  [ -x "$p" ] || { echo "start.sh: $p was not built" >&2; exit 1; }
done

# ---- the instance ----------------------------------------------------------------
if [ -z "${ORVL_HOME:-}" ]; then
  ORVL_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/orvella"
fi
export ORVL_HOME
if [ -d "$ORVL_HOME" ]; then
  echo "start.sh: reusing the instance $ORVL_HOME"
else
  echo "start.sh: making the instance $ORVL_HOME"
fi
mkdir -p -m 0700 "$ORVL_HOME" "$ORVL_HOME/run"
emulator_dir="$ORVL_HOME/emulator"
emulator_socket="$ORVL_HOME/run/emulator.sock"
mkdir -p -m 0700 "$emulator_dir"

# The fax setup's country settings: the shipped ovlocal.ini sections and keys
# that the instance's copy lacks are added; values found there stay.
mkdir -p -m 0700 "$ORVL_HOME/root"
/usr/bin/python3 "$here/scripts/merge_ini.py" "$here/packaging/faxsetup/ovlocal.ini" \
  "$ORVL_HOME/root/ovlocal.ini" ||
  { echo "start.sh: could not bring the country settings into $ORVL_HOME/root/ovlocal.ini" >&2; exit 1; }

# A server that already answers the probe on the port holds it.
if command -v nc >/dev/null 2>&1 &&
   [ -n "$(printf 'KVLNsrv\0' | nc -u -w1 127.0.0.1 "$port" 2>/dev/null | head -c 1)" ]; then
  echo "start.sh: a server already answers on port $port; stop it first or pass --port" >&2
  exit 1
fi

# ---- instance settings: port, local server, window titles ---------------------
# The instance's programs (status monitor, desktop manager, other clients) find
# the server on [Orvella Network Services] "Port" of the instance's settings,
# so the port the server is started on is written there; "Server Installed"
# tells the status monitor that the server runs on this PC (it logs in to
# this PC's server without a server chosen in the client settings). The texts the
# programs look for in each other's window titles ([setup] "KELWindow",
# "FaxManagerWindow", "MonitorWindow") are written where they are missing or
# empty: an empty text would match any window, the seeker's own included.
# Both sections live in the Server branch of the key store's machine part,
# below the product's base key ([Registry] "Base_Path" of windows/orvl.ini).
settings_base='Vantor Information Systems\Orvella Desktop Manager'
if [ -f "$ORVL_HOME/windows/orvl.ini" ]; then
  base_override=$(awk -F= '
    /^[ \t]*\[/ { sub(/\r$/, ""); section = tolower($0); next }
    section ~ /^[ \t]*\[registry\][ \t]*$/ {
      key = $1; gsub(/^[ \t]+|[ \t]+$/, "", key)
      if (tolower(key) == "base_path") { sub(/^[^=]*=/, ""); sub(/\r$/, ""); print; exit }
    }' "$ORVL_HOME/windows/orvl.ini")
  if [ -n "$base_override" ]; then settings_base="$base_override"; fi
fi
setting_key() { printf 'Software\\%s\\Server\\%s\\%s' "$settings_base" "$1" "$2"; }
write_setting() {
  "$keystore_program" set machine "$(setting_key "$1" "$2")" "" "$3" >/dev/null
}
write_setting_if_empty() {
  local have
  have=$("$keystore_program" get machine "$(setting_key "$1" "$2")" 2>/dev/null || true)
  [ -n "$have" ] || write_setting "$1" "$2" "$3"
}
write_setting "Orvella Network Services" "Port" "$port" ||
  { echo "start.sh: could not write the port to the instance settings" >&2; exit 1; }
write_setting_if_empty "Orvella Network Services" "Server Installed" 1
write_setting_if_empty setup KELWindow "Orvella Desktop Manager"
write_setting_if_empty setup FaxManagerWindow "Send Fax Manager"
write_setting_if_empty setup MonitorWindow "Status Monitor"
echo "start.sh: the instance's programs find the server on port $port"

# ---- the processes -----------------------------------------------------------------
emulator_pid=""
server_pid=""

stop_emulator() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    echo "start.sh: the emulator has stopped"
  fi
  emulator_pid=""
}

# The device emulator, on its own, before the server.
start_emulator() {
  local ready="$emulator_dir/ready.txt"
  rm -f "$ready"
  "$emulator_program" --socket "$emulator_socket" --state-dir "$emulator_dir" \
    --device-id "$model" </dev/null >"$ready" 2>"$emulator_dir/emulator.log" &
  emulator_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^READY' "$ready" 2>/dev/null && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^READY' "$ready" 2>/dev/null; then
    echo "start.sh: the emulator did not start (see $emulator_dir/emulator.log)" >&2
    stop_emulator
    exit 1
  fi
}

# The server: SIGTERM stops its device side first, then the server; the
# emulator is stopped after it.
on_signal() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
  fi
}

start_emulator
cat <<INFO
start.sh: the emulated device $model runs (process $emulator_pid)
  emulator folder: $emulator_dir (printed pages, faxes, scans, settings; log emulator.log)
  emulator socket: $emulator_socket
INFO

trap on_signal TERM INT
"$server_program" --foreground --port "$port" \
  --device-model "$model" --emulator-socket "$emulator_socket" &
server_pid=$!
cat <<INFO
start.sh: starting the Orvella server (process $server_pid)
  instance folder: $ORVL_HOME
  listens on:      127.0.0.1 port $port (object protocol over TCP, server probe over UDP)
  try:             printf 'KVLNsrv\\0' | nc -u -w1 127.0.0.1 $port
  stop:            Ctrl-C here, or: kill $$
INFO

# Programs that run beside the server start here.
# ---- desktop manager (hubview) begin ----------------------------------------
# Where a display exists (DISPLAY or WAYLAND_DISPLAY), the desktop manager is
# built too and starts in the background as soon as the server answers its
# probe; it ends on its own when the server stops.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "start.sh: building hubview (preset release)"
  cmake --build "$build" --target hubview -j "$(nproc)"
  hubview_program="$build/bin/hubview"
  if [ -x "$hubview_program" ]; then
    (
      for _ in $(seq 1 120); do
        if [ -n "$(printf 'KVLNsrv\0' | nc -u -w1 127.0.0.1 "$port" 2>/dev/null | head -c 1)" ]; then
          exec "$hubview_program"
        fi
        sleep 1
      done
      echo "start.sh: the server did not answer; the desktop manager was not started" >&2
    ) &
    echo "start.sh: the desktop manager (hubview) starts once the server answers"
  else
    echo "start.sh: $hubview_program was not built; no desktop manager" >&2
  fi
fi
# ---- desktop manager (hubview) end ------------------------------------------
# ---- status monitor (traywarden) ------------------------------------------
# Where a display exists, the status monitor starts hidden in the
# notification area ("I") and waits for the server started above. It finds
# the server on the port of the instance's settings, written above; what it
# says goes to $ORVL_HOME/log/traywarden.log.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if cmake --build "$build" --target traywarden -j "$(nproc)" >/dev/null &&
     [ -x "$build/bin/traywarden" ]; then
    echo "start.sh: starting the status monitor (traywarden I)"
    mkdir -p -m 0700 "$ORVL_HOME/log"
    ( cd "$build/bin" && exec ./traywarden I </dev/null >"$ORVL_HOME/log/traywarden.log" 2>&1 ) &
  else
    echo "start.sh: the status monitor was not built; going on without it" >&2
  fi
fi
# ---- end of status monitor --------------------------------------------------

# ---- address directory (abdirectory) begin ---------------------------------
# The address books as a read-only LDAP directory for mail programs: slapd on
# 127.0.0.1 (port [Address Directory] "Port" of the instance, 40389 unless
# set) and on the socket $ORVL_HOME/run/ldapi, base o=Orvella. It starts once
# the server answers and is stopped when the server ends; its log is
# $ORVL_HOME/log/abdirectory.log.
if [ -x /usr/sbin/slapd ] &&
   cmake --build "$build" --target abdirectory -j "$(nproc)" >/dev/null &&
   [ -x "$build/bin/abdirectory" ]; then
  mkdir -p -m 0700 "$ORVL_HOME/log"
  (
    for _ in $(seq 1 120); do
      if [ -n "$(printf 'KVLNsrv\0' | nc -u -w1 127.0.0.1 "$port" 2>/dev/null | head -c 1)" ]; then
        "$build/bin/abdirectory" </dev/null >"$ORVL_HOME/log/abdirectory.log" 2>&1 &
        directory_pid=$!
        while kill -0 "$server_pid" 2>/dev/null && kill -0 "$directory_pid" 2>/dev/null; do
          sleep 2
        done
        kill -TERM "$directory_pid" 2>/dev/null || true
        wait "$directory_pid" 2>/dev/null || true
        exit 0
      fi
      sleep 1
    done
    echo "start.sh: the server did not answer; the address directory was not started" >&2
  ) &
  echo "start.sh: the address directory (abdirectory, LDAP base o=Orvella) starts once the server answers"
else
  echo "start.sh: slapd or abdirectory is missing; no address directory" >&2
fi
# ---- address directory (abdirectory) end -----------------------------------

# ---- fax redirector (relaydesk) begin --------------------------------------
# The fax redirector serves fax requests on the relay channel (images from
# the fax printer and the fax daemon, attachments to render). It runs once
# per instance (a second start leaves at once) and is stopped when the
# server ends; its lines go to $ORVL_HOME/log/relaydesk.out.
if cmake --build "$build" --target relaydesk -j "$(nproc)" >/dev/null &&
   [ -x "$build/bin/relaydesk" ]; then
  mkdir -p -m 0700 "$ORVL_HOME/log"
  (
    "$build/bin/relaydesk" </dev/null >"$ORVL_HOME/log/relaydesk.out" 2>&1 &
    redirector_pid=$!
    while kill -0 "$server_pid" 2>/dev/null && kill -0 "$redirector_pid" 2>/dev/null; do
      sleep 2
    done
    kill -TERM "$redirector_pid" 2>/dev/null || true
    wait "$redirector_pid" 2>/dev/null || true
  ) &
  echo "start.sh: the fax redirector (relaydesk) runs beside the server"
else
  echo "start.sh: relaydesk was not built; no fax redirector" >&2
fi
# ---- fax redirector (relaydesk) end ----------------------------------------
# ---- fax printer queue (orvlfaxqueue) begin --------------------------------
# Where a CUPS scheduler runs and this script may administer it (as root),
# the fax printer's filter and backend are installed and its queue is set
# up ([Drivers] FaxDriver, default Orvella_Fax). The job-user policy is used
# when cupsd.conf carries it (packaging/cups/orvella-fax-policy.conf).
if [ "$(id -u)" -eq 0 ] && lpstat -r 2>/dev/null | grep -q "is running" &&
   cmake --build "$build" --target orvlfaxqueue orvlfax rastertoorvlfax -j "$(nproc)" >/dev/null; then
  install -m 0755 "$build/bin/rastertoorvlfax" /usr/lib/cups/filter/rastertoorvlfax &&
    install -m 0700 "$build/bin/orvlfax" /usr/lib/cups/backend/orvlfax || true
  policy=--no-policy
  grep -q "<Policy orvella-fax>" /etc/cups/cupsd.conf 2>/dev/null && policy=
  if queue=$("$build/bin/orvlfaxqueue" $policy); then
    echo "start.sh: the fax printer queue $queue is set up"
  else
    echo "start.sh: the fax printer queue was not set up; going on without it" >&2
  fi
fi
# ---- fax printer queue (orvlfaxqueue) end ----------------------------------

status=0
while kill -0 "$server_pid" 2>/dev/null; do
  wait "$server_pid" && status=0 || status=$?
done
trap - TERM INT
stop_emulator
exit "$status"
