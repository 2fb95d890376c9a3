#!/usr/bin/env bash
# Installs the independent MLLP peer (simple-hl7, pinned by the lock file)
# into the build tree, once per change of the lock file.
#
#   install-peer.sh <work folder>
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/peer.js" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock.json 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
