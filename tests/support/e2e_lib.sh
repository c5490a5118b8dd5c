# Shell helpers of the end-to-end tests that run the programs as root (sourced).

# Ends the test as skipped (exit 77), or as failed where the run requires CUPS.
skip() {
  echo "skipped: $*"
  [ -n "${HALD_TEST_REQUIRE_CUPS:-}" ] && exit 1
  exit 77
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when it did not in time.
wait_for() {
  local n=$(($1 * 10)); shift
  while ! "$@" >/dev/null 2>&1; do
    n=$((n - 1))
    [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}

# free_port SOCK_STREAM|SOCK_DGRAM: a port on 127.0.0.1 nobody uses now.
free_port() {
  python3 -c "import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])" "$1"
}
