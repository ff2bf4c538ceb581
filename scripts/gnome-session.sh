#!/usr/bin/env bash
# Runs a command beside a private GNOME session: a throwaway user made for it, a system bus and a
# session bus of its own, and /run/systemd hidden behind an empty folder in a mount namespace of
# its own (GNOME Shell otherwise asks the machine's systemd and logind about a session that does
# not exist). GNOME Shell itself is started by the command, as that user, through the helper the
# session provides, so that a test can put files in place first and start the shell again as a new
# login would:
#
#   scripts/gnome-session.sh COMMAND [ARGS...]
#
# The command sees
#   VESK_GNOME_AS_USER   a program that runs its arguments as the session's user in the session's
#                        environment (exec: the process id it starts under is the program's)
#   VESK_GNOME_HOME      that user's home, holding its configuration and data folders
#   VESK_GNOME_RUNTIME   its runtime folder, where the shell's Wayland socket appears (wayland-0)
#   VESK_GNOME_BUS       the address of its session bus, which root may use too
#   VESK_GNOME_PIDS      a file to append the id of every process the command starts as the user;
#                        whatever of them still runs when the command ends is stopped here
# or, where no such session can be made, only VESK_GNOME_UNAVAILABLE with the reason.
# Everything started here is stopped by its process id, and the user removed, when the command
# ends, also when it fails or the script is interrupted. Asked only to list a test program's
# cases (--gtest_list_tests), the command runs directly.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done

if ! command -v gnome-shell >/dev/null 2>&1; then
  VESK_GNOME_UNAVAILABLE="gnome-shell is not installed (scripts/setup.sh installs it)" exec "$@"
fi
if [ "$(id -u)" -ne 0 ]; then
  VESK_GNOME_UNAVAILABLE="a private GNOME session needs root, to make its throwaway user" exec "$@"
fi
# The rest runs in a mount namespace of its own, where hiding /run/systemd touches nothing outside.
if [ -z "${VESK_GNOME_NAMESPACE:-}" ]; then
  VESK_GNOME_NAMESPACE=1 exec unshare --mount --propagation private --fork -- "$0" "$@"
fi

session=$(mktemp -d "${TMPDIR:-/tmp}/vesk-gnome-XXXXXX")
chmod 755 "$session"
user="vesk-gnome-$(basename "$session" | cut -d- -f3 | tr 'A-Z' 'a-z')"
started=()
made_user=

stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_all() {
  local pid
  # What the command started as the user (the shell) before the buses it talks to.
  if [ -s "$session/pids" ]; then
    while read -r pid; do
      [[ "$pid" =~ ^[0-9]+$ ]] && stop_pid "$pid"
    done <"$session/pids"
  fi
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    stop_pid "${started[i]}"
  done
  started=()
  # The buses start services on demand (dconf, the shell's helpers), as the user: every process
  # left of that user is one this session made.
  if [ -n "$made_user" ]; then
    for pid in $(ps -u "$user" -o pid= 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    userdel "$user" >/dev/null 2>&1 || true
  fi
  rm -rf "$session"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "gnome-session: $*" >&2
  for log in "$session"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

wait_for() {
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}

useradd --system --no-create-home --home-dir "$session/home" --shell /usr/sbin/nologin --user-group "$user" ||
  fail "cannot make the user $user"
made_user=1
mkdir -p "$session/home/.config" "$session/home/.local/share" "$session/home/.cache" "$session/runtime" "$session/system"
chown -R "$user:" "$session/home" "$session/runtime"
chmod 700 "$session/runtime"
: >"$session/pids"

mount -t tmpfs -o mode=755 tmpfs /run/systemd || fail "cannot hide /run/systemd"

cat >"$session/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$session/system/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
# The session bus admits root beside the user: the tests run as root and talk to the shell.
cat >"$session/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$session/runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="root"/>
    <allow user="$user"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

cat >"$session/as-user" <<RUN
#!/bin/sh
exec setpriv --reuid="$user" --regid="$user" --clear-groups env -i PATH=/usr/local/bin:/usr/bin:/bin \\
  HOME="$session/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 LC_ALL=C.UTF-8 \\
  XDG_CONFIG_HOME="$session/home/.config" XDG_DATA_HOME="$session/home/.local/share" \\
  XDG_CACHE_HOME="$session/home/.cache" XDG_RUNTIME_DIR="$session/runtime" \\
  XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg \\
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \\
  DBUS_SESSION_BUS_ADDRESS="unix:path=$session/runtime/bus" \\
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$session/system/bus" "\$@"
RUN
chmod 755 "$session/as-user"

dbus-daemon --config-file="$session/system.conf" --nofork --nopidfile >"$session/system-bus.log" 2>&1 &
started+=($!)
wait_for test -S "$session/system/bus" || fail "the system bus did not start"
"$session/as-user" dbus-daemon --config-file="$session/session.conf" --nofork --nopidfile \
  >"$session/session-bus.log" 2>&1 &
started+=($!)
wait_for test -S "$session/runtime/bus" || fail "the session bus did not start"

# The watchdog: should this script die without running its trap, it takes the session with it.
(
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  kill -KILL "${started[@]}" $(cat "$session/pids" 2>/dev/null) 2>/dev/null || true
) >/dev/null 2>&1 &
started+=($!)

export VESK_GNOME_AS_USER="$session/as-user" VESK_GNOME_HOME="$session/home"
export VESK_GNOME_RUNTIME="$session/runtime" VESK_GNOME_BUS="unix:path=$session/runtime/bus"
export VESK_GNOME_PIDS="$session/pids"
status=0
"$@" || status=$?
exit "$status"
