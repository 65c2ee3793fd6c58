#!/bin/sh
# The redirector's systemd user unit: systemd-analyze accepts it with its
# ExecStart pointing at the built program, it starts with the graphical
# session, and a unit whose program is missing is refused (so the check can
# fail).
# Usage: unit_verify.sh UNIT PROGRAM
set -eu
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed; skipped"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
grep -q '^ExecStart=' "$unit"
grep -qx 'WantedBy=graphical-session.target' "$unit"
grep -qx 'PartOf=graphical-session.target' "$unit"
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" >"$dir/relaydesk.service"
systemd-analyze verify "$dir/relaydesk.service"
sed "s|^ExecStart=[^ ]*|ExecStart=$dir/missing/relaydesk|" "$unit" >"$dir/broken.service"
if systemd-analyze verify "$dir/broken.service" >/dev/null 2>&1; then
  echo "a unit without its program was accepted" >&2
  exit 1
fi
echo "unit verified"
