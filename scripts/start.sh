#!/usr/bin/env bash
# The main job: runs the Orvella document server in the foreground.
# On a fresh machine it installs the packages (scripts/deps.sh), makes an
# optimised build (preset "release") when none is current, makes or reuses
# the instance folder and starts hostservice on it.
#
# Usage: scripts/start.sh [--port N]
#   ORVL_HOME       the instance folder (default $XDG_DATA_HOME/orvella,
#                   i.e. ~/.local/share/orvella)
#   ORVL_BUILD_DIR  the optimised build's folder (default build/release)
# Stop the server with Ctrl-C, or with kill and the process id it prints.
set -euo pipefail

port=40739
while [ $# -gt 0 ]; do
  case "$1" in
    --port)
      [ $# -ge 2 ] || { echo "usage: scripts/start.sh [--port N]" >&2; exit 2; }
      port="$2"; shift 2 ;;
    *) echo "usage: scripts/start.sh [--port N]" >&2; exit 2 ;;
  esac
done
case "$port" in
  ''|*[!0-9]*) echo "start.sh: the port is a number from 1 to 65535" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "start.sh: the port is a number from 1 to 65535" >&2; exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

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
echo "start.sh: building hostservice (preset release)"
cmake --build "$build" --target hostservice -j "$(nproc)"
program="$build/bin/hostservice"
[ -x "$program" ] || { echo "start.sh: $program was not built" >&2; exit 1; }

# The instance folder, as the programs find it.
if [ -z "${ORVL_HOME:-}" ]; then
  ORVL_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/orvella"
fi
export ORVL_HOME
if [ -d "$ORVL_HOME" ]; then
  echo "start.sh: reusing the instance $ORVL_HOME"
else
  echo "start.sh: making the instance $ORVL_HOME"
fi
mkdir -p -m 0700 "$ORVL_HOME"

# A server that already answers the probe on the port holds it.
if command -v nc >/dev/null 2>&1 &&
   [ -n "$(printf 'KVLNsrv\0' | nc -u -w1 127.0.0.1 "$port" 2>/dev/null | head -c 1)" ]; then
  echo "start.sh: a server already answers on port $port; stop it first or pass --port" >&2
  exit 1
fi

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

cat <<INFO
start.sh: starting the Orvella server
  instance folder: $ORVL_HOME
  listens on:      127.0.0.1 port $port (object protocol over TCP, server probe over UDP)
  try:             printf 'KVLNsrv\\0' | nc -u -w1 127.0.0.1 $port
  stop:            Ctrl-C here, or: kill $$
INFO
exec "$program" --foreground --port "$port"
