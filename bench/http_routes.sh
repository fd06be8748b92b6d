#!/usr/bin/env bash
# http_routes: GET "/" and GET "/device/status" of a real `tessarix --headless`, 16 keep-alive
# clients (wrk), requests per second and p99 latency; then one keep-alive connection sending
# GET "/device/status" one request at a time, plain and TLS (KEEPALIVE_CLIENT), with its p50 and
# p99 latency, the server's CPU time and context switches per request, the server threads that
# took part (with their switches per request), the TLS/plain ratio and the targets. Run by
# `make bench` through scripts/netns-run, so the companion's broadcasts and mDNS stay inside a
# private namespace.
# Usage: http_routes.sh TESSARIX_BINARY KEEPALIVE_CLIENT [REQUESTS]
set -euo pipefail
binary=$1
client=$2
requests=${3:-20000}
source "$(dirname "${BASH_SOURCE[0]}")/companion_bench_lib.sh"
port=$(free_base_port)
start_companion "$binary" "$port"
wait_until_serving "http://127.0.0.1:$port/"
token=$(pair_companion "$port")

run() {
  local name=$1 path=$2
  # 1,000 requests as a warm-up pass, then a timed run of the same clients.
  wrk -t4 -c16 -d1s "http://127.0.0.1:$port$path" >/dev/null
  wrk -t4 -c16 -d3s --latency "http://127.0.0.1:$port$path" >"$work/wrk"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk")
  printf '%-28s %12s req/s   p99 %s\n' "$name" "$rps" "$p99"
}
run 'GET /' '/'
run 'GET /device/status' "/device/status?token=$token"

# One connection, one request at a time: what a phone polling its status costs. Plain and TLS
# take turns, three rounds each, and each figure is the median of its rounds: a burst of other
# work on the machine spoils one round, not the result.
target="/device/status?token=$token"
for round in 1 2 3; do
  "$client" plain 127.0.0.1 "$port" "$target" "$pid" "$requests" >"$work/plain.$round"
  "$client" tls 127.0.0.1 "$((port + 3))" "$target" "$pid" "$requests" >"$work/tls.$round"
done
/usr/bin/python3 - "$work" "$requests" <<'PY'
import statistics
import sys

work, requests = sys.argv[1], sys.argv[2]

def figures(path):
    first, ran = open(path).read().splitlines()[:2]
    words = first.split()
    return {words[i]: words[i + 1] for i in range(1, len(words) - 1, 2)} | {
        "of": words[-1], "ran": ran.split(":", 1)[1].strip()}

def median_of(mode):
    rounds = [figures(f"{work}/{mode}.{n}") for n in (1, 2, 3)]
    middle = sorted(rounds, key=lambda f: float(f["p50"]))[1]
    return middle | {key: statistics.median(float(f[key]) for f in rounds)
                     for key in ("p50", "p99", "cpu", "client", "switches")}

plain, tls = median_of("plain"), median_of("tls")
print(f"keep-alive GET /device/status, one connection, {requests} requests a round,"
      " median of 3 rounds")
for name, f in (("plain", plain), ("TLS", tls)):
    print(f"  {name:<6} p50 {f['p50']:7.1f} us   p99 {f['p99']:7.1f} us   "
          f"CPU {f['cpu']:6.1f} us/request (client {f['client']:5.1f})   "
          f"{f['switches']:5.2f} switches/request   "
          f"threads that ran {f['threads']} of {f['of']} ({f['ran']})")
ratio = tls["p50"] / plain["p50"]
cpu_ratio = tls["cpu"] / max(plain["cpu"], 1e-9)
print(f"  TLS/plain p50 {ratio:.2f}x   CPU {cpu_ratio:.2f}x")
def verdict(ok):
    return "met" if ok else "MISSED"
print(f"  targets: plain p50 <= 60 us: {verdict(plain['p50'] <= 60)};"
      f" CPU <= 50 us/request: {verdict(plain['cpu'] <= 50 and tls['cpu'] <= 50)};"
      f" TLS p50 <= 1.2x plain: {verdict(ratio <= 1.2)}")
PY
