#!/usr/bin/env bash
# Login throttling: guesses from one address are counted exactly however
# they arrive together, the administrator still logs in from a clean
# address while strangers guess from fifty others, and a flood of refused
# guesses writes a bounded number of log lines.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

start_admin 22410
WRONG="$BASE/v2/login?login=admin&password=Wr0ng-Guess!"
RIGHT="$BASE/v2/login?login=admin&password=$(jq -rn --arg p "$ADMIN_PASSWORD" '$p|@uri')"
# statuses FROM COUNT PARALLEL: COUNT wrong guesses from 127.0.0.FROM, at most
# PARALLEL at once; prints one status per line.
statuses() {
  curl -s --interface "127.0.0.$1" --parallel --parallel-immediate --parallel-max "$3" -X POST \
    -o /dev/null -w '%{http_code}\n' "$WRONG&n=[1-$2]"
}
checked_from() { server_log | grep -c "failed login from 127.0.0.$1\$" || true; }

# --- 40 guesses at once from one address: exactly five are checked.
statuses 2 40 40 >"$QV_TEST_TMP/burst"
[ "$(grep -c '^401$' "$QV_TEST_TMP/burst")" = 5 ] || fail "checks of 40 simultaneous guesses: $(sort "$QV_TEST_TMP/burst" | uniq -c)"
[ "$(grep -c '^429$' "$QV_TEST_TMP/burst")" = 35 ] || fail "refusals of 40 simultaneous guesses: $(sort "$QV_TEST_TMP/burst" | uniq -c)"
wait_for_log "failed login from 127.0.0.2\$" 5
bare POST "/v2/login?login=admin&password=x" --interface 127.0.0.2; expect 429 "the blocked address"
grep -i '^retry-after: [0-9]' "$HEADERS" >/dev/null || fail "no Retry-After on 429"

# --- A flood of 2,000 guesses from one blocked address: one log line for
# the refusals of the minute, whatever their number.
statuses 3 5 1 >/dev/null
statuses 3 2000 16 >"$QV_TEST_TMP/flood"
[ "$(grep -c '^429$' "$QV_TEST_TMP/flood")" = 2000 ] || fail "flood not refused: $(sort "$QV_TEST_TMP/flood" | uniq -c)"
lines=$(server_log | grep -c "login from 127.0.0.3 refused" || true)
[ "$lines" -le 1 ] || fail "$lines log lines for one minute of refusals from one address"

# --- Strangers guess from fifty addresses while the administrator logs in
# from a clean one: it gets in (retrying as Retry-After says), and the
# name's password is checked about once a second once it is under attack.
before=$(server_log | grep -c "failed login from" || true)
started=$SECONDS
pids=()
for n in $(seq 10 59); do
  statuses "$n" 5 1 >"$QV_TEST_TMP/stranger-$n" & pids+=($!)
done
rm -f "$JAR"
in=""
for try in $(seq 1 40); do
  STATUS=$(curl -s -c "$JAR" -D "$HEADERS" -o "$BODY" -w '%{http_code}' -X POST "$RIGHT")
  [ "$STATUS" = 200 ] && { in=yes; break; }
  [ "$STATUS" = 429 ] || fail "the administrator's login answered $STATUS"
  sleep "$(awk 'tolower($1) == "retry-after:" { print $2 + 0 }' "$HEADERS")"
done
[ -n "$in" ] || fail "the administrator could not log in while strangers guessed"
call GET /v2/about; expect 200 "the administrator's session"
wait "${pids[@]}"
elapsed=$((SECONDS - started + 1))
checks=$(( $(server_log | grep -c "failed login from" || true) - before ))
# Ten failures put the name under attack; then one check a second.
[ "$checks" -le $((10 + elapsed + 1)) ] || fail "$checks checks of 250 guesses in ${elapsed}s"
refused=$(cat "$QV_TEST_TMP"/stranger-* | grep -c '^429$' || true)
echo "administrator in after try $try; $checks of 250 guesses checked in ${elapsed}s, $refused refused"

# --- The administrator's own address still gets 429 after five failures
# of its own. They are guesses at another name: "admin" is still under
# attack, so most guesses at it from here would be refused unchecked and
# never count as failures of the address.
curl -s -X POST -o /dev/null -w '%{http_code}\n' "$BASE/v2/login?login=nurse&password=Wr0ng-Guess!&n=[1-5]" >"$QV_TEST_TMP/own"
[ "$(grep -c '^401$' "$QV_TEST_TMP/own")" = 5 ] || fail "five guesses at another name: $(sort "$QV_TEST_TMP/own" | uniq -c)"
bare POST "${RIGHT#$BASE}"; expect 429 "the correct password after five failures from the same address"
