#!/usr/bin/env bash
# Session lifetime: each accepted request moves the expiry to now plus the
# lifetime; a session left alone longer than that is refused until the next
# login. (Lifetime 8 s; waits of 2 s and 12 s leave wide margins, also for
# a curl that takes seconds to start on a loaded machine.)
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"

setting HttpServiceSettings/web-lifetime 8
setting LoggingsSettings/log-level DEBUG
start_admin 22070
login
for _ in 1 2 3; do
  sleep 2
  call GET /v2/about; expect 200 "a session kept alive by its requests"
done
sleep 12
call GET /v2/about; expect 401 "a session left alone past its lifetime"
wait_for_log "checkSession: session timeout for ip 127.0.0.1" 1 5
call GET /v2/about; expect 401 "an expired session stays expired"
login
call GET /v2/about; expect 200 "a new login after the expiry"
echo "sessions on $DB_DRIVER_NAME: ok"
