# Source it: write_nginx_conf FOLDER PORT ROOT [SERVER LINES] writes
# FOLDER/nginx.conf for nginx serving ROOT on 127.0.0.1:PORT the way the
# benchmarks compare with it (a worker per core, sendfile, no access log);
# start it with: nginx -p FOLDER -c FOLDER/nginx.conf
write_nginx_conf() {
  local folder=$1 port=$2 root=$3 extra=${4:-}
  mkdir -p "$folder/logs"
  cat >"$folder/nginx.conf" <<CONF
worker_processes $(nproc);
pid $folder/nginx.pid;
error_log $folder/logs/error.log warn;
daemon on;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
    $extra
  }
}
CONF
}
