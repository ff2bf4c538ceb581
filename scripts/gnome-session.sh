#!/usr/bin/env bash
# Runs a command beside a private GNOME session (see wayland-session-lib.sh): a throwaway user, a
# system bus and a session bus of its own, and /run/systemd hidden behind an empty folder in a mount
# namespace of its own (GNOME Shell otherwise asks the machine's systemd and logind about a session
# that does not exist). GNOME Shell itself is started by the command, as that user, through the
# helper the session provides, so that a test can put files in place first and start the shell
# again as a new login would:
#
#   scripts/gnome-session.sh COMMAND [ARGS...]
#
# Besides the session's variables (WAYLAND_DISPLAY names where the shell's socket will be) the
# command sees
#   VESK_GNOME_AS_USER   a program that runs its arguments as the session's user in the session's
#                        environment (exec: the process id it starts under is the program's)
#   VESK_GNOME_HOME      that user's home, holding its configuration and data folders
#   VESK_GNOME_RUNTIME   its runtime folder, where the shell's Wayland socket appears (wayland-0)
#   VESK_GNOME_BUS       the address of its session bus, which root may use too
#   VESK_GNOME_PIDS      a file to append the id of every process the command starts as the user;
#                        they are asked to end first when the command ends, before the buses go
# or, where no such session can be made, only VESK_GNOME_UNAVAILABLE (and VESK_SESSION_SKIP) with
# the reason.
set -euo pipefail
source "$(dirname "$0")/wayland-session-lib.sh"

skip() {
  export VESK_GNOME_UNAVAILABLE=$1 VESK_SESSION_SKIP=$1
  exec "${@:2}"
}
if [ $# -gt 0 ] && [ -z "${VESK_GNOME_NAMESPACE:-}" ]; then
  session_command_check "$@"
  command -v gnome-shell >/dev/null 2>&1 || skip "gnome-shell is not installed (scripts/setup.sh installs it)" "$@"
  [ "$(id -u)" -eq 0 ] || skip "a private GNOME session needs root, to make its throwaway user" "$@"
  # The rest runs in a mount namespace of its own, where hiding /run/systemd touches nothing outside.
  VESK_GNOME_NAMESPACE=1 exec unshare --mount --propagation private --fork -- "$0" "$@"
fi

session_begin gnome "$@"
# What the command started as the user (the shell) ends before the buses it talks to.
stop_listed() {
  local pid
  [ -s "$session/pids" ] || return 0
  while read -r pid; do
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done <"$session/pids"
}
trap 'stop_listed; session_end' EXIT
session_user
mkdir -p "$VESK_SESSION_HOME/.config" "$VESK_SESSION_HOME/.local/share" "$VESK_SESSION_HOME/.cache" "$session/system"
chown -R "$VESK_SESSION_UID:$VESK_SESSION_GID" "$VESK_SESSION_HOME" "$session/system"
: >"$session/pids"

mount -t tmpfs -o mode=755 tmpfs /run/systemd || session_fail "cannot hide /run/systemd"

write_bus_config "$session/system.conf" system "unix:path=$session/system/bus" '<allow user="*"/>' \
  '<allow own="*"/>' '<allow send_destination="*"/>' '<allow receive_sender="*"/>'

as_gnome_user=("${as_user[@]}" USER="$VESK_SESSION_USER" LOGNAME="$VESK_SESSION_USER"
  XDG_CONFIG_HOME="$VESK_SESSION_HOME/.config" XDG_DATA_HOME="$VESK_SESSION_HOME/.local/share"
  XDG_CACHE_HOME="$VESK_SESSION_HOME/.cache" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$session/system/bus")
{
  echo '#!/bin/sh'
  printf 'exec'
  printf ' %q' "${as_gnome_user[@]}"
  printf ' "$@"\n'
} >"$session/as-user"
chmod 755 "$session/as-user"

# Both buses run as the user, so that the session's watchdog finds them too.
"${as_user[@]}" dbus-daemon --config-file="$session/system.conf" --nofork --nopidfile >"$session/system-bus.log" 2>&1 &
started+=($!)
wait_for test -S "$session/system/bus" || session_fail "the system bus did not start"
# The session bus admits root beside the user: the tests run as root and talk to the shell.
session_bus root-too

export VESK_GNOME_AS_USER="$session/as-user" VESK_GNOME_HOME="$VESK_SESSION_HOME"
export VESK_GNOME_RUNTIME="$VESK_SESSION_RUNTIME" VESK_GNOME_BUS="$VESK_SESSION_BUS"
export VESK_GNOME_PIDS="$session/pids"
# Where the shell's Wayland socket will be, once the command has started it: the first in a runtime
# folder of its own.
export WAYLAND_DISPLAY="$VESK_SESSION_RUNTIME/wayland-0"
session_run "$@"
