#!/usr/bin/env bash
# h2: the routes GET "/" and GET "/device/status" of a real `tessarix --headless` on its TLS
# listener, over HTTP/2 (h2load, 16 connections, 1 and 10 streams each) against the same over
# HTTP/1.1 (h2load --h1, 16 keep-alive connections), in one run: requests per second, mean
# latency, and the HTTP/2 to HTTP/1.1 ratio. Run by `make bench` through scripts/netns-run.
# Usage: h2.sh TESSARIX_BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=24277
secure=$((port + 3))
TESSARIX_CONFIG_DIR=$work/config XDG_DATA_HOME=$work/data TESSARIX_PORT=$port \
  "$binary" --headless >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do
  curl -sk -o /dev/null "https://127.0.0.1:$secure/" && break
  sleep 0.05 # polling the start
done
pin=$(sed -n 's/^  Pairing PIN:  \([0-9]*\)$/\1/p' "$work/out")
token=$(curl -s -H 'Content-Type: application/json' -d "{\"pin\":\"$pin\"}" \
  "http://127.0.0.1:$port/pair/confirm" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "pairing failed" >&2; exit 1; }

# Requests per second and mean request time of one h2load run; fails unless every request got 2xx.
measure() {
  h2load "$@" >"$work/h2load"
  grep -q ' 0 failed, 0 errored' "$work/h2load" || { cat "$work/h2load" >&2; exit 1; }
  local rps mean
  rps=$(awk '/^finished in/ {print $4}' "$work/h2load")
  mean=$(awk '$1 == "time" && $3 == "request:" {print $6}' "$work/h2load")
  echo "$rps $mean"
}

run() {
  local name=$1 path=$2 url="https://127.0.0.1:$secure$2"
  h2load -n 2000 -c 16 "$url" >/dev/null # warm-up
  read -r h1_rps h1_mean < <(measure --h1 -n 20000 -c 16 "$url")
  read -r h2_rps h2_mean < <(measure -n 20000 -c 16 -m 1 "$url")
  read -r h2m_rps h2m_mean < <(measure -n 40000 -c 16 -m 10 "$url")
  printf '%-22s HTTP/1.1      %10s req/s  mean %s\n' "$name" "$h1_rps" "$h1_mean"
  printf '%-22s HTTP/2 x1     %10s req/s  mean %s  (%s of HTTP/1.1)\n' "$name" "$h2_rps" \
    "$h2_mean" "$(awk -v a="$h2_rps" -v b="$h1_rps" 'BEGIN {printf "%.2fx", a / b}')"
  printf '%-22s HTTP/2 x10    %10s req/s  mean %s  (%s of HTTP/1.1)\n' "$name" "$h2m_rps" \
    "$h2m_mean" "$(awk -v a="$h2m_rps" -v b="$h1_rps" 'BEGIN {printf "%.2fx", a / b}')"
}
run 'GET /' '/'
run 'GET /device/status' "/device/status?token=$token"
