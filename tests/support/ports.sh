# Ports for test servers, shared by server.sh and with-own-db.sh: a port is
# taken only when no socket uses it and no other test has claimed it.

# take_port PORT: claims exactly PORT when it is free; false otherwise.
take_port() {
  ! ss -Htan "( sport = :$1 )" | grep . >/dev/null && [[ "$used_ports" != *" $1 "* ]] && claim_port "$1" || return 1
  used_ports+="$1 "
}

# free_port FIRST: the first port from FIRST on that no connection holds as
# its local port right now and that this script has not taken yet. Our
# ranges (21000-21999) lie below the kernel's ephemeral ports, so no client
# connection takes the port in the seconds before the server binds it.
# Called as $(free_port N), it runs in a subshell: add the result to
# used_ports afterwards.
# A port is also claimed by creating a file for it in a folder of the whole
# machine, so tests that run side by side (in one run or in runs from other
# checkouts) and start from overlapping first ports never choose the same
# one: a port chosen by one test may stay unbound for seconds before its
# server binds it.
used_ports=" "
port_claims=${QV_PORT_CLAIMS:-/tmp/quarvine-test-ports}
claim_port() {
  mkdir -p "$port_claims"
  (set -o noclobber; echo "$$" >"$port_claims/$1") 2>/dev/null && return 0
  # A claim whose test has ended frees its port again.
  local owner
  owner=$(cat "$port_claims/$1" 2>/dev/null) || return 1
  [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null && return 1
  rm -f "$port_claims/$1"
  (set -o noclobber; echo "$$" >"$port_claims/$1") 2>/dev/null
}
free_port() {
  local port=$1
  while ss -Htan "( sport = :$port )" | grep . >/dev/null || [[ "$used_ports" == *" $port "* ]] || ! claim_port "$port"; do
    port=$((port + 1))
  done
  used_ports+="$port "
  echo "$port"
}
