#!/usr/bin/env bash
# Login throttling: guesses from one address are counted exactly however
# they arrive together, the administrator still logs in from a clean
# address while strangers guess from fifty others, and a flood of refused
# guesses writes a bounded number of log lines.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

# The administrator's accepted address: a configured client, whose password
# checks go before strangers'.
setting HttpServiceSettings/web-accept-address 127.0.0.80
start_admin 22410
WRONG="$BASE/v2/login?login=admin&password=Wr0ng-Guess!"
RIGHT="$BASE/v2/login?login=admin&password=$(jq -rn --arg p "$ADMIN_PASSWORD" '$p|@uri')"
# statuses FROM COUNT PARALLEL: COUNT wrong guesses from 127.0.0.FROM, at most
# PARALLEL at once; prints one status per line.
statuses() {
  curl -s --interface "127.0.0.$1" --parallel --parallel-immediate --parallel-max "$3" -X POST \
    -o /dev/null -w '%{http_code}\n' "$WRONG&n=[1-$2]" 2>/dev/null
}
# within SECONDS TOOK: whether TOOK is below SECONDS, or below three times
# $solo (one correct login alone, measured before each flood) on a machine
# so busy that a single password check takes longer than the flood's bound.
within() { awk -v bound="$1" -v t="$2" -v solo="${solo:-0}" 'BEGIN { if (3 * solo > bound) bound = 3 * solo; exit !(t < bound) }'; }
solo_login() {
  solo=$(curl -s ${1:+--interface "$1"} -o /dev/null -w '%{time_total}' -X POST "$RIGHT")
}
# Clients still running in the background when the script ends.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; cleanup_server' EXIT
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
lines=$(server_log | grep -c "POST /v2/login from 127.0.0.3" || true)
[ "$lines" -le 1 ] || fail "$lines request lines for one minute of logins from one address"

# --- Strangers guess from forty addresses, five times a second each, while
# the administrator logs in from a clean one: every login is checked at once
# and answered 200 within 2 s, never refused for the strangers' failures,
# and the name's password is checked for the strangers about once a second
# once it is under attack.
solo_login
before=$(server_log | grep -c "failed login from" || true)
started=$SECONDS
pids=()
for n in $(seq 10 49); do
  curl -s --interface "127.0.0.$n" --rate 5/s -X POST -o /dev/null "$WRONG&n=[1-100000]" >/dev/null 2>&1 &
  pids+=($!)
done
wait_for_log "failed login from" $((before + 40)) 120
times=""
for k in $(seq 1 10); do
  rm -f "$JAR"
  read -r STATUS took < <(curl -s -c "$JAR" -o /dev/null -w '%{http_code} %{time_total}\n' -X POST "$RIGHT")
  times+=" $took"
  [ "$STATUS" = 200 ] || fail "the administrator's login $k answered $STATUS while strangers guessed"
  within 2 "$took" || fail "the administrator's login $k took ${took}s while strangers guessed (alone: ${solo}s; so far:$times)"
  call GET /v2/about; expect 200 "the administrator's session $k"
  sleep 0.2
done
kill "${pids[@]}" 2>/dev/null || true
wait "${pids[@]}" 2>/dev/null || true
elapsed=$((SECONDS - started + 1))
checks=$(( $(server_log | grep -c "failed login from" || true) - before ))
refused=$(server_log | grep -oE "login from 127\.0\.0\.([1-4][0-9]) refused" | sort -u | wc -l)
# Each address's first guess is checked; ten failures put the name under
# attack, then one check a second.
[ "$checks" -le $((40 + 10 + elapsed + 1)) ] || fail "$checks guesses checked in ${elapsed}s"
[ "$refused" = 40 ] || fail "refusals logged for $refused of the forty addresses"
echo "administrator in 10 of 10 (s:$times; alone ${solo}s) while forty addresses guessed; $checks guesses checked in ${elapsed}s"

# --- The change of the password checks the current login and password
# within the same limits: five wrong pairs from a session's address (at
# another name, as "admin" is under attack), then 429 even for the right
# pair, and the right login from there waits out the block too.
rm -f "$JAR"
STATUS=$(curl -s --interface 127.0.0.70 -c "$JAR" -o /dev/null -w '%{http_code}' -X POST "$RIGHT")
[ "$STATUS" = 200 ] || fail "login from 127.0.0.70: $STATUS"
change() {
  curl -s --interface 127.0.0.70 -b "$JAR" -o /dev/null -w '%{http_code}\n' -X PUT -H 'Content-Type: application/json' \
    --data-binary "{\"currentLogin\":\"$1\",\"currentPassword\":\"$2\",\"newLogin\":\"admin\",\"newPassword\":\"N3w-Pa55w0rd!x\"}" \
    "$BASE/v2/login/settings"
}
for k in 1 2 3 4 5; do
  [ "$(change nurse "Wr0ng-$k")" = 401 ] || fail "wrong current password $k was not answered 401"
done
[ "$(change nurse "Wr0ng-6")" = 429 ] || fail "a sixth wrong current password was checked"
[ "$(change admin "$ADMIN_PASSWORD")" = 429 ] || fail "the right current password was checked during the block"
STATUS=$(curl -s --interface 127.0.0.70 -o /dev/null -w '%{http_code}' -X POST "$RIGHT")
[ "$STATUS" = 429 ] || fail "the login after five wrong current passwords: $STATUS"

# --- The administrator's own address still gets 429 after five failures
# of its own. They are guesses at another name: "admin" is still under
# attack, so most guesses at it from here would be refused unchecked and
# never count as failures of the address.
curl -s -X POST -o /dev/null -w '%{http_code}\n' "$BASE/v2/login?login=nurse&password=Wr0ng-Guess!&n=[1-5]" >"$QV_TEST_TMP/own"
[ "$(grep -c '^401$' "$QV_TEST_TMP/own")" = 5 ] || fail "five guesses at another name: $(sort "$QV_TEST_TMP/own" | uniq -c)"
bare POST "${RIGHT#$BASE}"; expect 429 "the correct password after five failures from the same address"

# --- Logins with made-up names from a hundred addresses, each within its
# limits, keep every password-checking thread busy while a browser loads the
# index page and the administrator logs in from the accepted address: the
# page is answered within 1 s, the login (a password check of its own)
# within 2 s, where waiting behind the flood's 400 queued checks would take
# far longer; a bound of 1 s was missed by 0.06 s on a machine busy with
# other work. Last here: the flood's checks still queued when it stops
# would slow what follows.
solo_login 127.0.0.80
pids=()
for n in $(seq 1 100); do
  curl -s --interface "127.0.1.$n" -X POST -o /dev/null "$BASE/v2/login?login=user$n&password=Made-Up-$n&n=[1-4]" \
    >/dev/null 2>&1 &
  pids+=($!)
done
wait_for_log "failed login from 127.0.1." 4
times=""
for k in 1 2 3 4 5; do
  read -r STATUS took < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "$BASE/index.html")
  times+=" page $took"
  [ "$STATUS" = 200 ] || fail "index page $k during the login flood: $STATUS"
  awk -v t="$took" 'BEGIN { exit !(t < 1) }' || fail "index page $k took ${took}s during the login flood (so far:$times)"
  read -r STATUS took < <(curl -s --interface 127.0.0.80 -o /dev/null -w '%{http_code} %{time_total}\n' -X POST "$RIGHT")
  times+=" login $took"
  [ "$STATUS" = 200 ] || fail "the administrator's login $k during the login flood: $STATUS"
  within 2 "$took" || fail "the administrator's login $k took ${took}s during the login flood (alone: ${solo}s; so far:$times)"
done
waiting=0
for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && waiting=$((waiting + 1)); done
kill "${pids[@]}" 2>/dev/null || true
wait "${pids[@]}" 2>/dev/null || true
# The flood was still queued while the two were answered.
[ "$waiting" -gt 0 ] || fail "the login flood ended before the index page and the administrator were measured"
echo "index page within 1 s and administrator within 2 s (s:$times; login alone ${solo}s) while $waiting of 100 addresses still waited for their checks"
