#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake tzdata ninja-build pkg-config ccache clang libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the product links
  libsqlite3-dev libtiff-dev libjpeg62-turbo-dev libleptonica-dev libpng-dev
  libtesseract-dev tesseract-ocr-eng libsystemd-dev libusb-1.0-0-dev libcups2-dev libcupsimage2-dev
  libpam0g-dev libsane-dev
  qt6-base-dev libqt6dbus6 dbus dbus-x11
  # outside judges used by tests
  sqlite3 libtiff-tools libjpeg-turbo-progs python3 python3-pil python3-olefile python3-vobject
  libgsf-bin poppler-utils netcat-openbsd fonts-dejavu-core tesseract-ocr cups cups-filters
  ghostscript sane-utils strace
  libnss-wrapper libpam-wrapper desktop-file-utils xdg-utils xvfb python3-dbus python3-gi
  # the address directory for mail programs
  ldap-utils
  # MIME messages of the mail programs
  libgmime-3.0-dev
  slapd
  # outside anchors of benchmarks
  netpbm
  socat
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps.sh: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
