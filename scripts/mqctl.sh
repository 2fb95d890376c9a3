#!/usr/bin/env bash
# A private RabbitMQ node on loopback for the tests. Nothing here touches the
# system's own broker: node name, data, logs, Erlang cookie and ports are ours.
#
#   scripts/mqctl.sh start    start the node, wait for it, create the test user
#   scripts/mqctl.sh stop     stop it
#   scripts/mqctl.sh ctl ...  run rabbitmqctl against the node (stop_app, ...)
#   scripts/mqctl.sh env      print the QV_MQ_* variables to export
#
# Environment (defaults in brackets):
#   QV_MQ_DIR  [<repo>/build/testmq]  data, logs and the node's home
#   QV_MQ_PORT [26720]  AMQP port; the distribution port is QV_MQ_PORT+2,
#                       the port mapper QV_MQ_PORT+3. Below the kernel's
#                       ephemeral range (32768-60999), so that no outgoing
#                       connection takes the port while a test restarts the
#                       broker (a reconnecting client can even connect to
#                       itself on it).
#   QV_MQ_USER [qvtest] QV_MQ_PASSWORD [qvtest-pass]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_MQ_DIR:=$repo/build/testmq}"
: "${QV_MQ_PORT:=26720}"
: "${QV_MQ_USER:=qvtest}" "${QV_MQ_PASSWORD:=qvtest-pass}"
RMQ=/usr/lib/rabbitmq/bin

mkdir -p "$QV_MQ_DIR"
QV_MQ_DIR=$(cd "$QV_MQ_DIR" && pwd)

export HOME="$QV_MQ_DIR/home"
export RABBITMQ_NODENAME="quarvine-test-$QV_MQ_PORT@localhost"
export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
export RABBITMQ_NODE_PORT="$QV_MQ_PORT"
export RABBITMQ_DIST_PORT=$((QV_MQ_PORT + 2))
export ERL_EPMD_PORT=$((QV_MQ_PORT + 3))
export ERL_EPMD_ADDRESS=127.0.0.1
export RABBITMQ_MNESIA_BASE="$QV_MQ_DIR/mnesia"
export RABBITMQ_LOG_BASE="$QV_MQ_DIR/log"
export RABBITMQ_PID_FILE="$QV_MQ_DIR/rabbit.pid"
export RABBITMQ_CONFIG_FILE="$QV_MQ_DIR/rabbitmq.conf"
export RABBITMQ_ENABLED_PLUGINS_FILE="$QV_MQ_DIR/enabled_plugins"
export RABBITMQ_CONF_ENV_FILE="$QV_MQ_DIR/rabbitmq-env.conf"
export RABBITMQ_ADVANCED_CONFIG_FILE="$QV_MQ_DIR/advanced.config"
export RABBITMQ_CTL_DIST_PORT_MIN=$((QV_MQ_PORT + 4)) RABBITMQ_CTL_DIST_PORT_MAX=$((QV_MQ_PORT + 9))

ctl() { "$RMQ/rabbitmqctl" -n "$RABBITMQ_NODENAME" "$@"; }

running() { [ -f "$RABBITMQ_PID_FILE" ] && kill -0 "$(cat "$RABBITMQ_PID_FILE")" 2>/dev/null; }

start() {
  mkdir -p "$HOME" "$RABBITMQ_LOG_BASE" "$RABBITMQ_MNESIA_BASE"
  chmod 700 "$HOME"
  [ -f "$HOME/.erlang.cookie" ] || { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$HOME/.erlang.cookie"; chmod 400 "$HOME/.erlang.cookie"; }
  : >"$RABBITMQ_CONF_ENV_FILE"
  echo "[]." >"$RABBITMQ_ADVANCED_CONFIG_FILE"
  echo "[]." >"$RABBITMQ_ENABLED_PLUGINS_FILE"
  cat >"$RABBITMQ_CONFIG_FILE" <<CONF
listeners.tcp.default = 127.0.0.1:$QV_MQ_PORT
loopback_users = none
log.file.level = info
log.console = false
CONF
  if running && ctl status >/dev/null 2>&1; then return 0; fi
  rm -f "$RABBITMQ_PID_FILE" "$QV_MQ_DIR/erl_crash.dump"
  (cd "$QV_MQ_DIR" && exec setsid "$RMQ/rabbitmq-server" >"$RABBITMQ_LOG_BASE/startup.log" 2>&1 </dev/null) &
  local launcher=$!
  # The pid file appears once the VM is up; await_startup then waits for the app.
  for _ in $(seq 1 120); do
    [ -s "$RABBITMQ_PID_FILE" ] && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.5
  done
  if ! ctl await_startup --timeout 300 >/dev/null 2>&1; then
    echo "mqctl: RabbitMQ did not start" >&2
    tail -n 40 "$RABBITMQ_LOG_BASE/startup.log" >&2 || true
    exit 1
  fi
  ctl add_user "$QV_MQ_USER" "$QV_MQ_PASSWORD" >/dev/null 2>&1 || ctl change_password "$QV_MQ_USER" "$QV_MQ_PASSWORD" >/dev/null
  ctl set_permissions -p / "$QV_MQ_USER" '.*' '.*' '.*' >/dev/null
}

stop() {
  running || return 0
  ctl stop "$RABBITMQ_PID_FILE" >/dev/null 2>&1 || kill "$(cat "$RABBITMQ_PID_FILE")" 2>/dev/null || true
  rm -f "$RABBITMQ_PID_FILE"
  # The node's own port mapper would otherwise keep running on our port.
  "$(ls /usr/lib/erlang/erts-*/bin/epmd | head -n 1)" -port "$ERL_EPMD_PORT" -kill >/dev/null 2>&1 || true
}

cmd=${1:-}; shift || true
case "$cmd" in
start) start ;;
stop) stop ;;
ctl) ctl "$@" ;;
env)
  echo "export QV_MQ_DIR=$QV_MQ_DIR QV_MQ_PORT=$QV_MQ_PORT QV_MQ_USER=$QV_MQ_USER QV_MQ_PASSWORD=$QV_MQ_PASSWORD" ;;
*) echo "usage: $0 start|stop|ctl ...|env" >&2; exit 2 ;;
esac
