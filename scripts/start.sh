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

# ---- status monitor (traywarden) ------------------------------------------
# Where a display exists, the status monitor starts hidden in the
# notification area ("I") and waits for the server started below. It finds
# the server on the port of the instance's settings (40739 unless set there).
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if cmake --build "$build" --target traywarden -j "$(nproc)" >/dev/null &&
     [ -x "$build/bin/traywarden" ]; then
    echo "start.sh: starting the status monitor (traywarden I)"
    ( cd "$build/bin" && exec ./traywarden I >/dev/null 2>&1 ) &
  else
    echo "start.sh: the status monitor was not built; going on without it" >&2
  fi
fi
# ---- end of status monitor --------------------------------------------------

cat <<INFO
start.sh: starting the Orvella server
  instance folder: $ORVL_HOME
  listens on:      127.0.0.1 port $port (object protocol over TCP, server probe over UDP)
  try:             printf 'KVLNsrv\\0' | nc -u -w1 127.0.0.1 $port
  stop:            Ctrl-C here, or: kill $$
INFO
exec "$program" --foreground --port "$port"
