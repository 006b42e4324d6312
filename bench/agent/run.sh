#!/usr/bin/env bash
# Loopback benchmark of the agent server: /v1/read of a 10 KB note and /v1/ping, with
# wrk over 4 keep-alive connections, beside nginx serving the same 10 KB as a static
# file in the same run, round by round. With a second build directory, that build's
# server (an earlier version, as a rule) is measured in the same rounds.
# Needs wrk and nginx (Debian: wrk nginx-light), used only here.
#
#   bench/agent/run.sh [BUILD_DIR] [SECONDS] [ROUNDS] [REFERENCE_BUILD_DIR]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
rounds=${3:-1}
reference=${4:-}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

start_server() {  # name build_dir -> sets port_$name token_$name, note
  local name=$1 dir=$2
  mkdir -p "$work/$name"
  mkfifo "$work/$name/stdin"
  "$dir/bench/bench_agent_server" "$work/$name" <"$work/$name/stdin" >"$work/$name/server.out" &
  pids+=($!)
  # Held open for the whole run: the server stops when its standard input closes.
  eval "exec {fd_$name}>\"$work/$name/stdin\""
  for _ in $(seq 50); do [[ -s "$work/$name/server.out" ]] && break; sleep 0.1; done
  read -r port token note <"$work/$name/server.out"
  eval "port_$name=$port token_$name=$token"
}

start_server current "$build"
[[ -n "$reference" ]] && start_server reference "$reference"

# nginx on loopback serving the same bytes, one worker per core as shipped.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
cp "$note" "$work/nginx/html/note.md"
chmod -R a+rX "$work"  # nginx workers run as another user
nginx_port=$((port_current + 100))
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
pids+=($!)
sleep 0.5

run() {  # label url [auth]
  echo "== $1"
  if [[ -n "${3:-}" ]]; then
    wrk -t2 -c4 -d"${seconds}s" --latency -H "Authorization: Bearer $3" "$2"
  else
    wrk -t2 -c4 -d"${seconds}s" --latency "$2"
  fi | grep -E 'Requests/sec|Transfer/sec| 50%| 75%| 90%| 99%|Non-2xx|Socket errors'
}

read_url() { echo "http://127.0.0.1:$1/v1/read?vault=bench&path=note.md"; }

# Tail latency follows whatever else the machine runs: print the load beside the figures.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
curl -sf -H "Authorization: Bearer $token_current" "$(read_url "$port_current")" >/dev/null
for round in $(seq "$rounds"); do
  echo "### round $round"
  run "quivet /v1/read (10 KB note)" "$(read_url "$port_current")" "$token_current"
  [[ -n "$reference" ]] && run "reference quivet /v1/read (10 KB note)" "$(read_url "$port_reference")" "$token_reference"
  run "nginx static 10 KB" "http://127.0.0.1:$nginx_port/note.md"
  run "quivet /v1/ping" "http://127.0.0.1:$port_current/v1/ping" "$token_current"
  [[ -n "$reference" ]] && run "reference quivet /v1/ping" "http://127.0.0.1:$port_reference/v1/ping" "$token_reference"
done
