#!/usr/bin/env bash
# Notification subscriptions over the administration API: checked event types
# and addresses, no duplicate pairs, filters and item ranges of the list, and
# removal by type, by address or both, in the database and the running cache.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

start_admin 21930
login

call GET /v2/subscriptions; expect 200 "empty list"
body_is '[]' "empty list"; [ "$(header content-range)" = 'items 0/0' ] || fail "empty range: $(header content-range)"
run_table <<'TABLE'
415 POST /v2/subscriptions text/plain {"event-type":"test","subscriber":"email://a@example.invalid"}
400 POST /v2/subscriptions application/json {"event-type":"test"}
400 POST /v2/subscriptions application/json nope
400 POST /v2/subscriptions application/json {"event-type":"nothing","subscriber":"email://a@example.invalid"}|Incorrect 'event-type' parameter specified.
400 POST /v2/subscriptions application/json {"event-type":"test","subscriber":"EMAIL://a"}|Incorrect 'subscriber' parameter specified.
400 POST /v2/subscriptions application/json {"event-type":"test","subscriber":"email://"}|Incorrect 'subscriber' parameter specified.
400 POST /v2/subscriptions application/json {"event-type":"test","subscriber":"ftp://a"}|Incorrect 'subscriber' parameter specified.
400 POST /v2/subscriptions application/json {"event-type":"test","subscriber":7}|Incorrect 'subscriber' parameter specified.
400 GET /v2/subscriptions?event-type=nothing|Incorrect 'type' parameter specified.
400 GET /v2/subscriptions?subscriber=EMAIL://a|Incorrect 'subscriber' parameter specified.
400 DELETE /v2/subscriptions|Specify at least one of the two options.
400 DELETE /v2/subscriptions?event-type=nothing|Incorrect 'event-type' parameter specified.
400 DELETE /v2/subscriptions?subscriber=email://|Incorrect 'subscriber' parameter specified.
TABLE
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS")" = 0 ] || fail "a refused subscription was stored"

while IFS='|' read -r type subscriber; do
  call POST /v2/subscriptions -H 'Content-Type: application/json; charset=UTF-8' \
    --data-binary "{\"event-type\":\"$type\",\"subscriber\":\"$subscriber\",\"other\":1}"
  expect 201 "add $type $subscriber"
  [ "$(jq -c '[."event-type",.subscriber,(.needRestart|type)]' "$BODY")" = "[\"$(tr 'A-Z' 'a-z' <<<"$type")\",\"$subscriber\",\"boolean\"]" ] \
    || fail "add $type $subscriber: $(cat "$BODY")"
done <<'EOF_CASES'
new-study-received|email://a@example.invalid
NEW-SERIES-RECEIVED|amqp://exchange/key
new-study-received|amqp://exchange/key
new-study-received|email://a@example.invalid
test|email://b@example.invalid
EOF_CASES
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS")" = 4 ] || fail "rows: $(sql "SELECT * FROM NOTIFICATION_SUBSCRIPTIONS")"

# Filters and ranges: query|range|status|count|content range.
while IFS='|' read -r query range status count content_range; do
  call GET "/v2/subscriptions$query" ${range:+-H "Range: $range"}; expect "$status" "list $query $range"
  [ "$(jq length "$BODY")" = "$count" ] && [ "$(header content-range)" = "$content_range" ] \
    || fail "list $query $range: $(jq -c . "$BODY") '$(header content-range)'"
done <<'EOF_CASES'
||200|4|items */4
|items=1-1|206|1|items 1-1/4
|items=2-|206|2|items 2-3/4
|items=-1|206|2|items 0-1/4
|items=5-|200|0|items 0/4
?event-type=NEW-STUDY-RECEIVED||200|2|items */2
?subscriber=amqp://exchange/key||200|2|items */2
?event-type=test&subscriber=amqp://exchange/key||200|0|items 0/0
EOF_CASES
call GET /v2/subscriptions -H 'Range: bytes=0-1'; expect 416 "bytes"; [ "$(header accept-ranges)" = items ] || fail "accept-ranges"
call GET /v2/subscriptions -H 'Range: items=2-1'; expect 416 "backwards"; [ -z "$(header accept-ranges)" ] || fail "accept-ranges on a bad range"
call GET /v2/subscriptions?event-type=test
body_is '[{"event-type":"test","subscriber":"email://b@example.invalid"}]' "test subscription"

# Removal: by type and address, by address, by type (also when none is left).
call DELETE "/v2/subscriptions?event-type=new-study-received&subscriber=amqp://exchange/key"; expect 200 "remove one pair"
[ "$(json '.needRestart|type')" = boolean ] || fail "remove answer: $(cat "$BODY")"
call DELETE "/v2/subscriptions?subscriber=email://a@example.invalid"; expect 200 "remove by address"
call GET /v2/subscriptions
[ "$(jq -c '[.[]|[."event-type",.subscriber]]|sort' "$BODY")" = '[["new-series-received","amqp://exchange/key"],["test","email://b@example.invalid"]]' ] \
  || fail "after removals: $(cat "$BODY")"
call DELETE "/v2/subscriptions?event-type=test"; expect 200 "remove by type"
call DELETE "/v2/subscriptions?event-type=test"; expect 200 "remove by type again"
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS")" = 1 ] || fail "rows after removals"
echo "subscriptions on $DB_DRIVER_NAME: ok"
