#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
# Quiet and quick when everything is present.
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-pdf-dev libgl-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    fonts-dejavu-core fonts-noto-cjk poppler-utils
    binutils
    libfreexl-dev libusb-1.0-0-dev umockdev libumockdev-dev
    python3 python3-xlwt
    clang libclang-rt-14-dev
    xvfb xauth
    libqt6sql6-psql libpq-dev postgresql postgresql-common
    qt6-httpserver-dev qt6-websockets-dev libjs-chart.js chromium
    dpkg-dev file help2man lintian man-db
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
