#!/usr/bin/env bash
# Installs the independent HL7 library (simple-hl7, pinned by the lock file)
# into the build tree and exchanges sample messages with the server's model.
#
#   run-interop.sh <hl7-interop tool> <work folder>
set -euo pipefail
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/interop.js" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock.json 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
node interop.js "$tool"
