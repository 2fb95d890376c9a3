#!/usr/bin/env bash
# Behind a trusted reverse proxy (nginx, from 127.0.0.9) the client address
# on both HTTP ports is the one nginx itself wrote, never what the client
# sent: nginx once appends to X-Forwarded-For (and drops a client's
# Forwarded) and once writes Forwarded while passing the client's
# X-Forwarded-For through. An unknown client that
# names the DICOMweb client or the administrator in its own headers gets
# none of their rights, and the login throttle and the sessions follow the
# address nginx saw.
source "$QV_SOURCE_DIR/tests/support/server.sh"
source "$QV_SOURCE_DIR/tests/admin/admin.sh"
command -v nginx >/dev/null || fail "nginx is not installed (scripts/install-deps.sh)"

enable_dicomweb 21900
setting HttpServiceSettings/trusted-proxies 127.0.0.9
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('WEB_FIND', 'http test', '127.0.0.1', 0, 0, 1, 2)" >/dev/null
start_admin 21930
wait_for_log "Successfully started service [0-9]*WadoRsService on port $web"

# nginx in front of both ports, once per header style; it connects from
# 127.0.0.9, the trusted proxy.
ngx="$QV_TEST_TMP/nginx"
mkdir -p "$ngx"
declare -A front
servers=""
for style in xff forwarded; do
  for upstream in web admin; do
    port=$(free_port $((web + 40))); used_ports+="$port "
    front[$style-$upstream]=$port
    target=$web; [ $upstream = admin ] && target=$HTTP_PORT
    # A proxy that writes X-Forwarded-For drops a client's Forwarded, which
    # would otherwise be taken for its own.
    header='proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for; proxy_set_header Forwarded "";'
    [ $style = forwarded ] && header='proxy_set_header Forwarded "for=$remote_addr";'
    servers+="server { listen 127.0.0.1:$port; location / { proxy_pass http://127.0.0.1:$target; proxy_bind 127.0.0.9; $header } }
"
  done
done
cat >"$ngx/nginx.conf" <<CONF
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $ngx/body; proxy_temp_path $ngx/proxy; fastcgi_temp_path $ngx/fastcgi;
  uwsgi_temp_path $ngx/uwsgi; scgi_temp_path $ngx/scgi;
  $servers
}
CONF
nginx -p "$ngx" -e "$ngx/error.log" -c "$ngx/nginx.conf" -g 'daemon off;' 2>"$ngx/stderr" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null || true; cleanup_server' EXIT
for port in "${front[@]}"; do
  for try in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$nginx_pid" 2>/dev/null || fail "nginx did not start: $(cat "$ngx/stderr" "$ngx/error.log")"
    sleep 0.1
  done
done

# via STYLE UPSTREAM FROM METHOD PATH [curl arguments...]: the status of one
# request from the loopback address FROM through nginx.
via() {
  local style=$1 upstream=$2 from=$3 method=$4 path=$5; shift 5
  curl -s -g --interface "$from" -X "$method" -o "$BODY" -D "$HEADERS" -w '%{http_code}' "$@" \
    "http://127.0.0.1:${front[$style-$upstream]}$path"
}
check() { [[ "$2" =~ ^($3)$ ]] || fail "$1: status $2, expected $3"; }

for style in xff forwarded; do
  # DICOMweb: the configured client is itself through the proxy; a stranger
  # naming it in either header is still a stranger.
  check "$style: the DICOMweb client" "$(via $style web 127.0.0.1 GET /studies)" '200|204'
  check "$style: a stranger" "$(via $style web 127.0.0.5 GET /studies)" 401
  for forged in "X-Forwarded-For: 127.0.0.1" "Forwarded: for=127.0.0.1"; do
    check "$style: a stranger sending '$forged'" "$(via $style web 127.0.0.5 GET /studies -H "$forged")" 401
  done
  check "$style: a stranger sending both" \
    "$(via $style web 127.0.0.5 GET /studies -H "X-Forwarded-For: 127.0.0.1" -H "Forwarded: for=127.0.0.1")" 401

  # A session belongs to the address nginx saw.
  rm -f "$JAR"
  check "$style: login" "$(via $style admin 127.0.0.1 POST "/v2/login?login=admin&password=$(jq -rn --arg p "$ADMIN_PASSWORD" '$p|@uri')" -c "$JAR")" 200
  check "$style: the session from its address" "$(via $style admin 127.0.0.1 GET /v2/about -b "$JAR")" 200
  check "$style: the session from another address" "$(via $style admin 127.0.0.2 GET /v2/about -b "$JAR")" 401
  check "$style: the session from another address naming the first" \
    "$(via $style admin 127.0.0.2 GET /v2/about -b "$JAR" -H "X-Forwarded-For: 127.0.0.1" -H "Forwarded: for=127.0.0.1")" 401

  # The login throttle counts the address nginx saw: a blocked client stays
  # blocked whatever it names, and the client it names is not blocked.
  blocked=127.0.0.6; [ $style = forwarded ] && blocked=127.0.0.7
  name=nobody-$style
  for k in 1 2 3 4 5; do
    check "$style: guess $k" "$(via $style admin $blocked POST "/v2/login?login=$name&password=Wr0ng-$k")" 401
  done
  check "$style: the blocked client" "$(via $style admin $blocked POST "/v2/login?login=$name&password=x")" 429
  check "$style: the blocked client naming another" \
    "$(via $style admin $blocked POST "/v2/login?login=$name&password=x" -H "X-Forwarded-For: 127.0.0.8" -H "Forwarded: for=127.0.0.8")" 429
  check "$style: another client" "$(via $style admin 127.0.0.8 POST "/v2/login?login=$name&password=x")" 401
done
server_log | grep -E "failed login from 127\.0\.0\.(6|7)$" >/dev/null || fail "the log does not name the clients behind nginx"
server_log | grep -E "failed login from 127\.0\.0\.9$" >/dev/null && fail "the log names the proxy as the client"
echo "forwarded addresses through nginx on $DB_DRIVER_NAME: ok"
