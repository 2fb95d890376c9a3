#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the server
# need; "install-deps.sh run" installs only what building and running need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

# What building and running the server need, and the README's first-image
# lines (dcmtk's dump2dcm and storescu, curl and jq).
RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev libqt5sql5-psql libqt5sql5-mysql libpq-dev libmariadb-dev
  libdcmtk-dev dcmtk libhttp-parser-dev librabbitmq-dev libopenjp2-7-dev libopenjp2-tools
  libgd-dev libminizip-dev libisal-dev libjemalloc-dev libssl-dev zlib1g-dev
  fonts-dejavu-core
  postgresql python3 curl jq procps
)
# What the tests and benchmarks need besides.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client rabbitmq-server amqp-tools
  python3-aiosmtpd openssl iproute2
  wrk netcat-openbsd nginx clang libgdcm-tools
  # the system calls of the flush test; the profiles of the benchmarks
  strace linux-perf
  # nodejs: the independent clients of the HL7 and DICOMweb tests (npm ci)
  nodejs
  unzip
  # real-world DICOM files in many character sets, and their independent decoder
  # (with the array and image libraries it decodes and opens pictures with)
  python3-pydicom python3-numpy python3-pil
  # the browser of the DICOMweb viewer test (headless)
  chromium
)

PACKAGES=("${RUN_PACKAGES[@]}")
[ "${1:-all}" = run ] || PACKAGES+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships inside some nodejs builds; Debian's nodejs needs its own package.
[ "${1:-all}" = run ] || command -v npm >/dev/null 2>&1 || missing+=(npm)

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
