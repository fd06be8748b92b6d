# companion_bench_lib: the steps the route benchmarks share, sourced by them: start a real
# `tessarix --headless` in a scratch config folder, wait until a URL answers, pair a phone.
# Sets `work` (the scratch folder, removed at exit) and `pid` (the companion, stopped at exit).
# Usage: source companion_bench_lib.sh; port=$(free_base_port); start_companion BINARY PORT;
#        wait_until_serving URL; token=$(pair_companion PORT)

# A base port whose five TCP and UDP ports are free now, as the integration cases take theirs:
# a benchmark run by hand beside another one, or beside the tests, takes none of their ports.
free_base_port() {
  local pick='import sys; sys.path.insert(0, sys.argv[1]); import companion_harness as harness
print(harness.free_base_port())'
  /usr/bin/python3 -B -c "$pick" "$(dirname "${BASH_SOURCE[0]}")/../tests/integration"
}

# Starts the companion on the base port PORT (TLS listener on PORT+3); its output goes to
# $work/out and $work/err.
start_companion() {
  local binary=$1 port=$2
  work=$(mktemp -d)
  pid=
  trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
  TESSARIX_CONFIG_DIR=$work/config XDG_DATA_HOME=$work/data TESSARIX_PORT=$port \
    "$binary" --headless >"$work/out" 2>"$work/err" &
  pid=$!
}

# Polls URL (-k: the TLS listener's certificate is self-signed) for up to ten seconds.
wait_until_serving() {
  local url=$1
  for _ in $(seq 200); do
    curl -sk -o /dev/null "$url" && return 0
    sleep 0.05 # polling the start
  done
  echo "the companion did not start serving $url" >&2
  cat "$work/err" >&2
  return 1
}

# Pairs with the PIN from the companion's banner over the plain listener on PORT and prints the
# device token; fails when no token comes back.
pair_companion() {
  local port=$1 pin token
  pin=$(sed -n 's/^  Pairing PIN:  \([0-9]*\)$/\1/p' "$work/out")
  token=$(curl -s -H 'Content-Type: application/json' -d "{\"pin\":\"$pin\"}" \
    "http://127.0.0.1:$port/pair/confirm" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [ -n "$token" ] || {
    echo "pairing failed" >&2
    return 1
  }
  echo "$token"
}
