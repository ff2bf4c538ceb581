#!/usr/bin/env bash
# Runs a command on a private desktop of its own: Xvfb on a free display, the openbox window manager
# and a PulseAudio server with a null sink and a null source, each with its own runtime folder and
# socket. Several sessions can run side by side. Everything started here is stopped by its process
# id when the command ends, also when it fails or the script is interrupted; a watchdog stops them
# even when this script is killed outright.
#
#   scripts/x11-session.sh COMMAND [ARGS...]
#
# The screen is 1280 × 800 unless VESK_X11_SCREEN names another (WIDTHxHEIGHTxDEPTH, such as
# 1366x768x24 for the common laptop screen).
#
# The command sees DISPLAY and PULSE_SERVER for the session. Asked only to list a test program's
# cases (--gtest_list_tests), the command runs directly, without a session.
set -euo pipefail

source "$(dirname "$0")/session-lib.sh"
session_command_check "$@"

session_name=x11
session=$(mktemp -d "${TMPDIR:-/tmp}/vesk-x11-XXXXXX")
started=()

stop_all() {
  stop_started
  rm -rf "$session"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The session's own programs run in a home, folders and language of their own, whatever the caller's
# environment says: none reads the user's configuration or writes into the user's folders, and
# what they say is always in the same language. The command itself keeps the caller's environment
# (the test programs isolate themselves; an application shown here keeps the language it was asked
# for).
mkdir -p "$session/home" "$session/runtime"
chmod 700 "$session/runtime"
private=(env -u LANGUAGE LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$session/home"
  XDG_CONFIG_HOME="$session/home/.config" XDG_DATA_HOME="$session/home/.local/share"
  XDG_STATE_HOME="$session/home/.local/state" XDG_CACHE_HOME="$session/home/.cache"
  XDG_RUNTIME_DIR="$session/runtime" XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
  DBUS_SESSION_BUS_ADDRESS="unix:path=$session/runtime/bus")

# Xvfb chooses a free display number itself and writes it to the descriptor it is given.
exec {display_fd}>"$session/display"
"${private[@]}" Xvfb -displayfd "$display_fd" -screen 0 "${VESK_X11_SCREEN:-1280x800x24}" -nolisten tcp -noreset >"$session/xvfb.log" 2>&1 &
started+=($!)
exec {display_fd}>&-
wait_for grep -q '[0-9]' "$session/display" || session_fail "Xvfb did not start"
export DISPLAY=":$(tr -dc '0-9' <"$session/display")"

"${private[@]}" openbox --sm-disable >"$session/openbox.log" 2>&1 &
started+=($!)
wait_for sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || session_fail "openbox did not start"

mkdir -p -m 700 "$session/pulse"
cat >"$session/pulse/session.pa" <<PA
load-module module-native-protocol-unix socket=$session/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=vesk_speakers
load-module module-null-source source_name=vesk_microphone
set-default-sink vesk_speakers
set-default-source vesk_microphone
PA
"${private[@]}" XDG_RUNTIME_DIR="$session/pulse" PULSE_RUNTIME_PATH="$session/pulse" \
  PULSE_STATE_PATH="$session/pulse" \
  pulseaudio -n -F "$session/pulse/session.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disable-shm=yes --log-target=stderr >"$session/pulseaudio.log" 2>&1 &
started+=($!)
export PULSE_SERVER="unix:$session/pulse/native"
wait_for "${private[@]}" pactl info || session_fail "PulseAudio did not start"

start_watchdog

status=0
"$@" || status=$?
exit "$status"
