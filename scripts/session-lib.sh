# Shared by every script that runs a command on a private desktop of its own (x11-session.sh and
# the Wayland sessions through wayland-session-lib.sh); sourced, not run. It keeps the list of
# processes the session started (started=(...)), stops them by their ids, waits for the pieces to
# come up, and reports a failure with the tails of the session's logs.

# Exits with the usage when no command is given; asked only to list a test program's cases
# (--gtest_list_tests), the command runs directly, without a session.
session_command_check() {
  if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
  fi
  for arg in "$@"; do
    if [ "$arg" = "--gtest_list_tests" ]; then
      exec "$@"
    fi
  done
}

# Stops what the session started, in the reverse order of starting (the clients before their
# servers): each is asked to end, and killed when it has not after a few seconds.
stop_started() {
  local pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill -TERM "${started[i]}" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  started=()
}

session_fail() {
  echo "$session_name-session: $*" >&2
  for log in "$session"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Waits up to ten seconds for a condition.
wait_for() {
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}

# The watchdog: should the script die without running its trap, it takes the session with it. The
# optional argument names a function that the watchdog runs after killing what was started.
start_watchdog() {
  local cleanup=${1:-}
  (
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    kill -KILL "${started[@]}" 2>/dev/null || true
    [ -n "$cleanup" ] && "$cleanup"
  ) >/dev/null 2>&1 &
  started+=($!)
}

# Writes a D-Bus configuration for a bus of the given type (session or system) listening at the
# address, open to every user the policy lines admit:
#   write_bus_config FILE TYPE ADDRESS [POLICY LINE...]
write_bus_config() {
  local file=$1 type=$2 address=$3
  shift 3
  {
    echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
    echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
    echo '<busconfig>'
    echo "  <type>$type</type>"
    echo "  <listen>$address</listen>"
    echo '  <auth>EXTERNAL</auth>'
    [ "$type" = session ] && echo '  <standard_session_servicedirs/>'
    echo '  <policy context="default">'
    for line in "$@"; do echo "    $line"; done
    echo '  </policy>'
    echo '</busconfig>'
  } >"$file"
  chmod 644 "$file"
}
