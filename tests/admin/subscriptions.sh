#!/usr/bin/env bash
# Notification subscriptions and stored events over the administration API:
# checked event types and addresses, no duplicate pairs, filters and item
# ranges of both lists, removal by type, by address or both; the events'
# restart, removal, clean-up and delivery settings.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

# No delivery pass runs while the test looks at the stored events.
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('EventsSettings/check_interval', '3600')" >/dev/null
start_admin 21770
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
400 POST /v2/subscriptions application/json {"event-type":"new-study-received","subscriber":"email://a@example.invalid"}|Events of type 'new-study-received' have no e-mail form; subscribe an AMQP address.
400 POST /v2/subscriptions application/json {"event-type":"NEW-SERIES-RECEIVED","subscriber":"email://a@example.invalid"}|Events of type 'new-series-received' have no e-mail form; subscribe an AMQP address.
400 GET /v2/subscriptions?event-type=nothing|Incorrect 'type' parameter specified.
400 GET /v2/subscriptions?subscriber=EMAIL://a|Incorrect 'subscriber' parameter specified.
400 DELETE /v2/subscriptions|Specify at least one of the two options.
400 DELETE /v2/subscriptions?event-type=nothing|Incorrect 'event-type' parameter specified.
400 DELETE /v2/subscriptions?subscriber=email://|Incorrect 'subscriber' parameter specified.
TABLE
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS")" = 0 ] || fail "a refused subscription was stored"

# type|subscriber|type answered (the type in lower case when empty).
while IFS='|' read -r type subscriber answered; do
  call POST /v2/subscriptions -H 'Content-Type: application/json; charset=UTF-8' \
    --data-binary "{\"event-type\":\"$type\",\"subscriber\":\"$subscriber\",\"other\":1}"
  expect 201 "add $type $subscriber"
  answered=${answered:-$(tr 'A-Z' 'a-z' <<<"$type")}
  [ "$(jq -c '[."event-type",.subscriber,(.needRestart|type)]' "$BODY")" = "[\"$answered\",\"$subscriber\",\"boolean\"]" ] \
    || fail "add $type $subscriber: $(cat "$BODY")"
done <<'EOF_CASES'
unavailiable-storage|email://a@example.invalid
NEW-SERIES-RECEIVED|amqp://exchange/key
new-study-received|amqp://exchange/key
unavailable-storage|email://a@example.invalid|unavailiable-storage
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
?event-type=UNAVAILIABLE-STORAGE||200|1|items */1
?event-type=unavailable-storage||200|1|items */1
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

# --- Events: type, subscriber, status, event time, delivery time.
event() {
  sql "INSERT INTO NOTIFICATION_EVENTS (EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME, DELIVERY_TIME)
       VALUES ($1, '$2', '{\"study\": \"1.2.3\"}', $3, '$4', ${5:-NULL})" >/dev/null
}
event 6 email://a@example.invalid 1 '2026-03-01 10:00:00.250' "'2026-03-01 10:00:01.000'"
event 7 email://b@example.invalid 2 '2026-03-02 11:00:00.000'
event 6 amqp://exchange/key 2 '2026-03-03 12:00:00.000'
event 0 email://a@example.invalid 1 '2000-01-01 00:00:00.000' "'2000-01-01 00:00:01.000'"
call GET /v2/events/types; expect 200 "types"
body_is '["test","save-file-failed","running-out-free-space","free-space-is-over","unavailiable-storage","mwl-status-changed","new-study-received","new-series-received"]' "types"
call GET /v2/events/statuses; body_is '["pending","sent","failed"]' "statuses"
call GET "/v2/events?sort-by-asc=date"; expect 200 "events"
[ "$(header content-range)" = 'items */4' ] || fail "events range: $(header content-range)"
[ "$(jq -c '.[1]|[."event-type",.subscriber,.context,.status,.datetime,."notification-datetime"]' "$BODY")" = \
  '["new-study-received","email://a@example.invalid","{\"study\":\"1.2.3\"}","sent","2026-03-01 10:00:00.250","2026-03-01 10:00:01.000"]' ] \
  || fail "event json: $(jq -c '.[1]' "$BODY")"
[ "$(jq -c '.[2]."notification-datetime"' "$BODY")" = null ] || fail "undelivered event: $(jq -c '.[2]' "$BODY")"
failed_id=$(jq -r '.[2].id' "$BODY")
# query|range|status|types in order|content range
while IFS='|' read -r query range status expected content_range; do
  call GET "/v2/events$query" ${range:+-H "Range: $range"}; expect "$status" "events $query $range"
  [ "$status" = 400 ] && { [ "$(cat "$BODY")" = "$expected" ] || fail "events $query: $(cat "$BODY")"; continue; }
  [ "$(jq -r '[.[]|.datetime[0:10]]|join(" ")' "$BODY")" = "$expected" ] && [ "$(header content-range)" = "$content_range" ] \
    || fail "events $query $range: $(jq -r '[.[]|.datetime[0:10]]|join(" ")' "$BODY") '$(header content-range)'"
done <<'EOF_CASES'
?sort-by-desc=date||200|2026-03-03 2026-03-02 2026-03-01 2000-01-01|items */4
?sort-by-asc=date|items=1-2|206|2026-03-01 2026-03-02|items 1-2/4
?sort-by-asc=date|items=3-|206|2026-03-03|items 3-3/4
?sort-by-asc=date|items=9-|200||items 0/4
?status=FAILED&sort-by-asc=date||200|2026-03-02 2026-03-03|items */2
?event-type=New-Study-Received&sort-by-asc=date||200|2026-03-01 2026-03-03|items */2
?subscriber=email://a@example.invalid&sort-by-asc=date||200|2000-01-01 2026-03-01|items */2
?event-date=20260302||200|2026-03-02|items */1
?event-date-after=20260302&event-date-before=20260303&sort-by-asc=date||200|2026-03-02 2026-03-03|items */2
?sort-by-asc=id||400|Incorrect sort parameter specified.|
?event-type=nothing||400|Incorrect type parameter specified.|
?status=unknown||400|Incorrect status parameter specified.|
?event-date=2026-03-02||400|Incorrect date parameter specified.|
?subscriber=ftp://x||400|Incorrect subscriber parameter specified.|
EOF_CASES
call GET /v2/events -H 'Range: bytes=0-1'; expect 416 "events bytes"; [ "$(header accept-ranges)" = items ] || fail "events accept-ranges"
run_table <<'TABLE'
400 POST /v2/events/abc/restart
404 POST /v2/events/999999/restart
404 DELETE /v2/events/999999
TABLE
call POST "/v2/events/$failed_id/restart"; expect 200 "restart one"
[ "$(json .status)" = pending ] && [ "$(json .id)" = "$failed_id" ] || fail "restarted: $(cat "$BODY")"
[ "$(sql "SELECT STATUS FROM NOTIFICATION_EVENTS WHERE ID = $failed_id")" = 0 ] || fail "status row"
call POST /v2/events/restart-failed; expect 204 "restart failed"
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE STATUS = 2")" = 0 ] || fail "failed events stay"
call POST /v2/events/cleanup; expect 204 "cleanup"
# Only sent events past their lifetime go (both sent ones are old); the
# pending ones stay.
[ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE STATUS = 0")" = 2 ] && [ "$(sql "SELECT COUNT(*) FROM NOTIFICATION_EVENTS")" = 2 ] || fail "cleanup removed: $(sql "SELECT ID, STATUS, EVENT_TIME FROM NOTIFICATION_EVENTS")"
call DELETE "/v2/events/$failed_id"; expect 204 "remove event"
call DELETE "/v2/events/$failed_id"; expect 404 "remove event again"

# --- Delivery settings.
call GET /v2/events/settings; expect 200 "settings"
[ "$(jq -c '[.attemptsProcessEvent,.checkInterval,.eventLifetime,.canChange]' "$BODY")" = '[0,3600,24,true]' ] || fail "settings: $(cat "$BODY")"
run_table <<'TABLE'
400 PUT /v2/events/settings application/json {"attemptsProcessEvent":3,"checkInterval":5}
400 PUT /v2/events/settings application/json nope
500 PUT /v2/events/settings application/json {"attemptsProcessEvent":0,"checkInterval":5,"eventLifetime":1}
500 PUT /v2/events/settings application/json {"attemptsProcessEvent":null,"checkInterval":5,"eventLifetime":1}
TABLE
call PUT /v2/events/settings -H 'Content-Type: application/json' --data-binary '{"attemptsProcessEvent":"3","checkInterval":4.6,"eventLifetime":true}'
expect 200 "change settings"
[ "$(jq -c '[.attemptsProcessEvent,.checkInterval,.eventLifetime,.needRestart]' "$BODY")" = '[3,5,1,true]' ] || fail "changed settings: $(cat "$BODY")"
[ "$(sql "SELECT VALUE FROM SETTINGS WHERE PARAM = 'EventsSettings/check_interval'")" = 5 ] || fail "setting row"
echo "subscriptions and events on $DB_DRIVER_NAME: ok"
