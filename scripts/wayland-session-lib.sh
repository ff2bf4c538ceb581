# Shared by the scripts that run a command beside a private headless Wayland compositor
# (sway-session.sh and its siblings); sourced, not run. Each session has a folder of its own and a
# throwaway user of its own (compositors refuse to run as root): the compositor and the test
# applications run as that user, with a runtime folder the user owns, and a private session bus.
# Everything started is stopped by its process id when the session ends, also when the script
# fails or is interrupted, and a watchdog stops them even when the script is killed outright; the
# user and the folder are removed again.
#
# A session script calls, in this order: session_begin NAME "$@", session_user, then starts its
# compositor with "${as_user[@]}" COMMAND & and started+=($!), and ends with session_run "$@".
#
# The command the session runs stays root and keeps its own environment, plus:
#   VESK_SESSION_USER, VESK_SESSION_UID, VESK_SESSION_GID  the throwaway user
#   VESK_SESSION_HOME, VESK_SESSION_RUNTIME                its home and runtime folder
#   VESK_SESSION_BUS                                       its session bus address
#   WAYLAND_DISPLAY                                        the compositor's socket, as a full path
#   VESK_SESSION_X11_DISPLAY                               its XWayland's display, where the
#                                                          session script knows it

source "$(dirname "${BASH_SOURCE[0]}")/session-lib.sh"

# Asked only to list a test program's cases (--gtest_list_tests), the command runs directly.
session_begin() {
  local name=$1
  shift
  session_command_check "$@"
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name-session: needs root, to create the session's own user" >&2
    exit 1
  fi
  session_name=$name
  session=$(mktemp -d "/tmp/vesk-$name-XXXXXX")
  chmod 755 "$session"
  session_user_name=
  started=()
  trap session_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Runs the command without a session when PROGRAM is missing, telling the tests to skip.
#   session_require PROGRAM "$@"
session_require() {
  command -v "$1" >/dev/null && return 0
  export VESK_SESSION_SKIP="$1 is not installed (scripts/setup.sh installs it)"
  session_run "${@:2}"
}

session_end() {
  stop_started
  if [ -n "$session_user_name" ]; then
    # Whatever the user still runs (an application a test left behind, a service its bus started)
    # goes with it, each by its id.
    end_user_processes
    retry_locked userdel "$session_user_name" || echo "$session_name-session: could not remove user $session_user_name" >&2
  fi
  rm -rf "$session"
}

end_user_processes() {
  local pid
  for _ in $(seq 50); do
    pids=$(pgrep -U "$VESK_SESSION_UID" || true)
    [ -z "$pids" ] && return 0
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 0.05
  done
}

# useradd and userdel refuse while another one holds the password files: several sessions may
# start at once.
retry_locked() {
  local status
  for _ in $(seq 100); do
    status=0
    "$@" >/dev/null 2>"$session/user.err" || status=$?
    # 10: the password files are locked; 8: the user still has a process that is going.
    [ "$status" -ne 10 ] && [ "$status" -ne 8 ] && ! grep -q "lock" "$session/user.err" && return "$status"
    sleep 0.1
  done
  return "$status"
}

session_user() {
  local candidate="vesk-$session_name-$$"
  retry_locked useradd --system --no-create-home --home-dir "$session/home" --shell /usr/sbin/nologin \
    --user-group "${candidate:0:31}" || session_fail "cannot create the session's user"
  session_user_name=${candidate:0:31}
  export VESK_SESSION_USER=$session_user_name
  export VESK_SESSION_UID
  VESK_SESSION_UID=$(id -u "$session_user_name")
  export VESK_SESSION_GID
  VESK_SESSION_GID=$(id -g "$session_user_name")
  export VESK_SESSION_HOME="$session/home"
  export VESK_SESSION_RUNTIME="$session/runtime"
  mkdir -p "$VESK_SESSION_HOME" "$VESK_SESSION_RUNTIME"
  chown "$VESK_SESSION_UID:$VESK_SESSION_GID" "$VESK_SESSION_HOME" "$VESK_SESSION_RUNTIME"
  chmod 700 "$VESK_SESSION_RUNTIME"
  export VESK_SESSION_BUS="unix:path=$VESK_SESSION_RUNTIME/bus"
  # Runs a command as the session's user, in its home, runtime folder and language, on its bus;
  # the command takes over the process, so that $! of "${as_user[@]}" COMMAND & is its own id.
  as_user=(setpriv --reuid="$VESK_SESSION_UID" --regid="$VESK_SESSION_GID" --clear-groups --
    env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$VESK_SESSION_HOME"
    XDG_RUNTIME_DIR="$VESK_SESSION_RUNTIME" XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
    DBUS_SESSION_BUS_ADDRESS="$VESK_SESSION_BUS")

  start_watchdog remove_session_user
}

# What the watchdog does after killing what was started: the user's own processes, the user and
# the folder go too.
remove_session_user() {
  for pid in $(pgrep -U "$VESK_SESSION_UID"); do kill -KILL "$pid"; done
  sleep 0.5
  userdel "$session_user_name" 2>/dev/null || true
  rm -rf "$session"
}


# The user's private session bus. With "root-too", the command the session runs (root) may use it
# as well, for a compositor it reaches over the bus.
session_bus() {
  if [ "${1:-}" = root-too ]; then
    write_bus_config "$session/bus.conf" session "$VESK_SESSION_BUS" '<allow user="root"/>' \
      "<allow user=\"$VESK_SESSION_USER\"/>" '<allow send_destination="*" eavesdrop="true"/>' \
      '<allow receive_sender="*"/>' '<allow eavesdrop="true"/>' '<allow own="*"/>'
    "${as_user[@]}" dbus-daemon --config-file="$session/bus.conf" --nofork --nopidfile >"$session/bus.log" 2>&1 &
  else
    "${as_user[@]}" dbus-daemon --session --nofork --nopidfile --address="$VESK_SESSION_BUS" >"$session/bus.log" 2>&1 &
  fi
  started+=($!)
  wait_for test -S "$VESK_SESSION_RUNTIME/bus" || session_fail "the session bus did not start"
}

session_run() {
  local status=0
  "$@" || status=$?
  exit "$status"
}
