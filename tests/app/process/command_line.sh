#!/usr/bin/env bash
# Options are answered without starting the server.
source "$QV_SOURCE_DIR/tests/support/server.sh"

version="Application Version: 2.11.1.4275 (2ed5c85f)"
invalid=$'Invalid key.\nAvailable keys:\n  -v, --version  Display application version information\n'

check() { # expected-rc expected-stdout args...
  local rc_expected=$1 out_expected; shift 1
  out_expected=$(printf '%s' "$1"); shift 1
  local out rc=0
  out=$("$QV_SERVER" "$@") || rc=$?
  [ "$rc" -eq "$rc_expected" ] || fail "args '$*': exit code $rc, expected $rc_expected"
  [ "$out" == "$out_expected" ] || fail "args '$*': printed [$out], expected [$out_expected]"
}

check 0 "$version" -v
check 0 "$version" --version
check 0 "$version" -v -x
check 0 "$invalid"$'\n'"$version" -x -v
check 1 "$invalid"$'\n'"$invalid" -x -y
check 1 "$invalid" -V
check 1 "$invalid" --Version
[ ! -d "$QUARVINE_LOG_DIR" ] || fail "an option run must not open the log"
echo "1 passed, 0 failed"
