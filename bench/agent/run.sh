#!/usr/bin/env bash
# Loopback benchmark of the agent server: /v1/read of a 10 KB note and /v1/ping, with
# wrk over 4 keep-alive connections, beside nginx serving the same 10 KB as a static
# file in the same run. Needs wrk and nginx (Debian: wrk nginx-light), used only here.
#
#   bench/agent/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=; nginx_pid=
trap 'kill $server_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/stdin"
"$build/bench/bench_agent_server" "$work" <"$work/stdin" >"$work/server.out" &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 50); do [[ -s "$work/server.out" ]] && break; sleep 0.1; done
read -r port token note <"$work/server.out"

# nginx on loopback serving the same bytes, one worker per core as shipped.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
cp "$note" "$work/nginx/html/note.md"
chmod -R a+rX "$work"  # nginx workers run as another user
nginx_port=$((port + 100))
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    default_type application/octet-stream;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

run() {  # label url [auth]
  echo "== $1"
  if [[ -n "${3:-}" ]]; then
    wrk -t2 -c4 -d"${seconds}s" --latency -H "Authorization: Bearer $3" "$2"
  else
    wrk -t2 -c4 -d"${seconds}s" --latency "$2"
  fi | grep -E 'Requests/sec|Transfer/sec| 50%| 75%| 90%| 99%|Non-2xx|Socket errors'
}

# Tail latency follows whatever else the machine runs: print the load beside the figures.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/v1/read?vault=bench&path=note.md" >/dev/null
run "quivet /v1/read (10 KB note)" "http://127.0.0.1:$port/v1/read?vault=bench&path=note.md" "$token"
run "quivet /v1/ping" "http://127.0.0.1:$port/v1/ping" "$token"
run "nginx static 10 KB" "http://127.0.0.1:$nginx_port/note.md"
exec 3>&-
