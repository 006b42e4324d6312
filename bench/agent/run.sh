#!/usr/bin/env bash
# Loopback benchmark of the agent server, in two parts, each interleaved round by round with
# its reference (the order turned every other round):
#  1. /v1/read of a 10 KB note under wrk -t2 -c16 (keep-alive), beside nginx serving the very
#     bytes of that JSON answer as a static file: requests per second and p99 latency, both
#     with the goal of matching nginx or better.
#  2. `quivet-cli read` against `curl` of the same route with the same token, each run as a
#     whole process many times in a row: time per call, goal within 1.1x of curl's.
# With a second build directory, that build's server (an earlier version, as a rule) is measured
# in the same rounds of part 1.
# Needs wrk and nginx (Debian: wrk nginx-light), used only here; bench/run installs them.
#
#   bench/agent/run.sh [BUILD_DIR] [SECONDS] [ROUNDS] [REFERENCE_BUILD_DIR]   (3 s, 5 rounds by default)
#   AGENT_CLI_CALLS=N   calls per side and round in part 2 (200 by default)
#   AGENT_CORES=shared  no pinning: servers and wrk share every core (pinned by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-3}
rounds=${3:-5}
reference=${4:-}
[[ -n "$reference" ]] && reference=$(cd "$reference" && pwd)
calls=${AGENT_CLI_CALLS:-200}
# Both servers run on the same upper half of the cores and wrk on the lower half, so that
# they meet the same neighbours (the tail follows the scheduler) and neither is queued
# behind the load generator.
cores=$(nproc)
pinned=1
[[ ${AGENT_CORES:-pinned} == shared ]] && pinned=0
server_cpus="$((cores / 2))-$((cores - 1))"
client_cpus="0-$((cores / 2 - 1))"
((cores < 2)) && server_cpus=0 client_cpus=0
server_cores=$((cores - cores / 2))
((pinned)) || server_cpus="0-$((cores - 1))" client_cpus="0-$((cores - 1))" server_cores=$cores
# nginx gets as many workers as the agent server has serving threads on the same cores: one
# per two cores it may use, at least 4 and at most 8.
server_threads=$((server_cores / 2))
((server_threads < 4)) && server_threads=4
((server_threads > 8)) && server_threads=8
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

start_server() {  # name build_dir -> sets port_$name token_$name, note
  local name=$1 dir=$2
  mkdir -p "$work/$name"
  mkfifo "$work/$name/stdin"
  taskset -c "$server_cpus" "$dir/bench/bench_agent_server" "$work/$name" <"$work/$name/stdin" >"$work/$name/server.out" &
  pids+=($!)
  # Held open for the whole run: the server stops when its standard input closes.
  eval "exec {fd_$name}>\"$work/$name/stdin\""
  for _ in $(seq 50); do [[ -s "$work/$name/server.out" ]] && break; sleep 0.1; done
  read -r port token note <"$work/$name/server.out"
  eval "port_$name=$port token_$name=$token"
}

start_server current "$build"
[[ -n "$reference" ]] && start_server reference "$reference"

read_url() { echo "http://127.0.0.1:$1/v1/read?vault=bench&path=note.md"; }

# nginx on loopback serving the JSON answer's bytes, one worker per serving thread of the agent server.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
curl -sf -H "Authorization: Bearer $token_current" "$(read_url "$port_current")" >"$work/nginx/html/read.json"
chmod -R a+rX "$work"  # nginx workers run as another user
nginx_port=$((port_current + 100))
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $server_threads;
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
    default_type application/json;
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5
nginx_url="http://127.0.0.1:$nginx_port/read.json"
if ! curl -sf "$nginx_url" | cmp -s - "$work/nginx/html/read.json"; then
  echo "agent: nginx does not serve the answer's bytes" >&2
  exit 1
fi

# One wrk run; prints "requests_per_second p50_ms p99_ms" (non-2xx answers fail the run).
measure() {  # url [auth]
  local out
  if [[ -n "${2:-}" ]]; then
    out=$(taskset -c "$client_cpus" wrk -t2 -c16 -d"${seconds}s" --latency -H "Authorization: Bearer $2" "$1")
  else
    out=$(taskset -c "$client_cpus" wrk -t2 -c16 -d"${seconds}s" --latency "$1")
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

# `calls` whole-process calls in a row; prints the mean time per call in ms. A failed call,
# or an answer other than the one nginx serves, fails the run.
cli=$build/quivet-cli
export XDG_CONFIG_HOME=$work/current/config
if [[ "$("$cli" read bench note.md)" != "$(cat "$work/nginx/html/read.json")" ]]; then
  echo "agent: quivet-cli read does not print the answer" >&2
  exit 1
fi
time_calls() {  # cli|curl
  local start end i
  start=$(date +%s%N)
  if [[ $1 == cli ]]; then
    for ((i = 0; i < calls; i++)); do "$cli" read bench note.md >/dev/null; done
  else
    for ((i = 0; i < calls; i++)); do
      curl -sf -H "Authorization: Bearer $token_current" "$(read_url "$port_current")" >/dev/null
    done
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$calls" 'BEGIN { printf "%.4f\n", ns / n / 1e6 }'
}

# Tail latency follows whatever else the machine runs: print the load beside the figures.
echo "agent: $rounds rounds; /v1/read ${seconds} s per run with wrk -t2 -c16 beside nginx serving the same $(wc -c <"$work/nginx/html/read.json") bytes;" \
  "$calls calls per side of quivet-cli read and curl; servers on cores $server_cpus ($server_threads threads or workers each), wrk on $client_cpus;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores"
results="$work/results"
: >"$results"
labels=(read nginx-read cli curl)
[[ -n "$reference" ]] && labels+=(reference-read)
for round in $(seq "$rounds"); do
  order=("${labels[@]}")
  # Every other round runs backwards, so that neither side always follows the other.
  if ((round % 2 == 0)); then
    order=(); for ((i = ${#labels[@]} - 1; i >= 0; i--)); do order+=("${labels[i]}"); done
  fi
  for label in "${order[@]}"; do
    case $label in
      read) line=$(measure "$(read_url "$port_current")" "$token_current") ;;
      nginx-read) line=$(measure "$nginx_url") ;;
      reference-read) line=$(measure "$(read_url "$port_reference")" "$token_reference") ;;
      cli | curl) line=$(time_calls "$label") ;;
    esac
    echo "$round $label $line" >>"$results"
    case $label in
      cli | curl) echo "round $round $label: $line ms per call" ;;
      *) echo "round $round $label: $line (req/s p50-ms p99-ms)" ;;
    esac
  done
done

# Figures: per round, project ÷ reference; min and median over the rounds.
figure() {  # name project_label reference_label column(2: rps, as ms per request; 3: p50; 4: p99; 5: ms per call) goal|- reference_name
  awk -v a="$2" -v b="$3" -v col="$4" '
    { v[$1, $2] = (col == 2) ? 1000 / $3 : (col == 5) ? $3 : $(col + 1); rounds[$1] = 1 }
    END { for (r in rounds) if (((r, a) in v) && ((r, b) in v)) print v[r, a], v[r, b] }' "$results" |
    node "$here/../lib/figure.mjs" "$1" "$5" "$6" ms
}
echo
# Time per request is 1 / throughput at this concurrency: "at least nginx's requests per second"
# is a ratio of at most 1.
figure "agent /v1/read 10 KB: time per request (1/throughput) ÷ nginx, same bytes, wrk -t2 -c16" read nginx-read 2 1.0 nginx
figure "agent /v1/read 10 KB: p99 latency ÷ nginx, wrk -t2 -c16" read nginx-read 4 1.0 nginx
figure "agent /v1/read 10 KB: p50 latency ÷ nginx, wrk -t2 -c16" read nginx-read 3 - nginx
figure "quivet-cli read ÷ curl of the same route: time per call" cli curl 5 1.1 curl
if [[ -n "$reference" ]]; then
  figure "agent /v1/read 10 KB: time per request ÷ reference build" read reference-read 2 1.0 "reference build"
fi
