#!/usr/bin/env bash
# Loopback benchmark of the agent server: /v1/read of a 10 KB note and /v1/ping, with
# wrk over 4 keep-alive connections, beside nginx serving the same 10 KB as a static
# file (and /v1/ping beside a 5-byte file) in the same rounds, the order turned every other
# round; prints each ratio's minimum and median with its goal. With a second build directory,
# that build's server (an earlier version, as a rule) is measured in the same rounds.
# Needs wrk and nginx (Debian: wrk nginx-light), used only here.
#
#   bench/agent/run.sh [BUILD_DIR] [SECONDS] [ROUNDS] [REFERENCE_BUILD_DIR]   (3 s, 5 rounds by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=${2:-3}
rounds=${3:-5}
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

# One wrk run; prints "requests_per_second p50_ms p99_ms" (non-2xx answers fail the run).
measure() {  # url [auth]
  local out
  if [[ -n "${2:-}" ]]; then
    out=$(wrk -t2 -c4 -d"${seconds}s" --latency -H "Authorization: Bearer $2" "$1")
  else
    out=$(wrk -t2 -c4 -d"${seconds}s" --latency "$1")
  fi
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "agent: errors while measuring $1:" >&2
    grep -E 'Non-2xx|Socket errors' <<<"$out" >&2
    exit 1
  fi
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%s %.4f %.4f\n", rps, p50, p99 }' <<<"$out"
}

read_url() { echo "http://127.0.0.1:$1/v1/read?vault=bench&path=note.md"; }
printf 'pong\n' >"$work/nginx/html/ping.txt"

# Tail latency follows whatever else the machine runs: print the load beside the figures.
echo "agent: $rounds rounds of ${seconds} s per run, wrk -t2 -c4; load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
curl -sf -H "Authorization: Bearer $token_current" "$(read_url "$port_current")" >/dev/null
results="$work/results"
: >"$results"
labels=(read nginx-read ping nginx-ping)
[[ -n "$reference" ]] && labels+=(reference-read reference-ping)
for round in $(seq "$rounds"); do
  order=("${labels[@]}")
  # Every other round runs backwards, so that neither side always follows the other.
  if ((round % 2 == 0)); then
    order=(); for ((i = ${#labels[@]} - 1; i >= 0; i--)); do order+=("${labels[i]}"); done
  fi
  for label in "${order[@]}"; do
    case $label in
      read) line=$(measure "$(read_url "$port_current")" "$token_current") ;;
      ping) line=$(measure "http://127.0.0.1:$port_current/v1/ping" "$token_current") ;;
      nginx-read) line=$(measure "http://127.0.0.1:$nginx_port/note.md") ;;
      nginx-ping) line=$(measure "http://127.0.0.1:$nginx_port/ping.txt") ;;
      reference-read) line=$(measure "$(read_url "$port_reference")" "$token_reference") ;;
      reference-ping) line=$(measure "http://127.0.0.1:$port_reference/v1/ping" "$token_reference") ;;
    esac
    echo "$round $label $line" >>"$results"
    echo "round $round $label: $line (req/s p50-ms p99-ms)"
  done
done

# Figures: per round, project ÷ reference; min and median over the rounds.
figure() {  # name project_label reference_label column(2: rps, as ms per request; 3: p50; 4: p99) goal|- reference_name
  awk -v a="$2" -v b="$3" -v col="$4" '
    { v[$1, $2] = (col == 2) ? 1000 / $3 : $(col + 1); rounds[$1] = 1 }
    END { for (r in rounds) if (((r, a) in v) && ((r, b) in v)) print v[r, a], v[r, b] }' "$results" |
    node "$here/../lib/figure.mjs" "$1" "$5" "$6" ms
}
echo
# Time per request is 1 / throughput at this concurrency: "at least half of nginx's throughput"
# is a ratio of at most 2.
figure "agent /v1/read 10 KB: time per request (1/throughput) ÷ nginx static file" read nginx-read 2 2.0 nginx
figure "agent /v1/read 10 KB: p50 latency ÷ nginx" read nginx-read 3 - nginx
figure "agent /v1/read 10 KB: p99 latency ÷ nginx" read nginx-read 4 - nginx
figure "agent /v1/ping: time per request (1/throughput) ÷ nginx 5-byte file" ping nginx-ping 2 2.0 nginx
figure "agent /v1/ping: p99 latency ÷ nginx" ping nginx-ping 4 - nginx
if [[ -n "$reference" ]]; then
  figure "agent /v1/read 10 KB: time per request ÷ reference build" read reference-read 2 1.0 "reference build"
fi
# The absolute goal: p99 under 2 ms, as the median over the rounds.
awk '$2 == "read" { print $5 }' "$results" | sort -n | awk '{ p[NR] = $1 } END {
  m = (NR % 2) ? p[(NR + 1) / 2] : (p[NR / 2] + p[NR / 2 + 1]) / 2
  printf "figure agent /v1/read 10 KB: p99 latency %.3f ms (min %.3f ms over %d rounds); goal < 2 ms %s\n", m, p[1], NR, m < 2 ? "met" : "MISSED" }'
