#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev libqt5sql5-psql libqt5sql5-mysql libpq-dev libmariadb-dev
  libdcmtk-dev dcmtk libhttp-parser-dev librabbitmq-dev libopenjp2-7-dev libopenjp2-tools
  libgd-dev libminizip-dev libisal-dev libjemalloc-dev libssl-dev zlib1g-dev
  fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql mariadb-server mariadb-client rabbitmq-server amqp-tools
  python3-aiosmtpd openssl curl procps iproute2
  wrk netcat-openbsd nginx clang libgdcm-tools python3-pydicom
  # nodejs: the independent clients of the HL7 and DICOMweb tests (npm ci)
  nodejs
  jq unzip
  # real-world DICOM files in many character sets, and their independent decoder
  # (with the array and image libraries it decodes and opens pictures with)
  python3-pydicom python3-numpy python3-pil
  # the browser of the DICOMweb viewer test (headless)
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships inside some nodejs builds; Debian's nodejs needs its own package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
