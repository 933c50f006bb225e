#!/bin/sh
# Runs a program beside a private PulseAudio server that lives only as long as the program.
#
#   tests/with_pulse.sh <program> [args...]
#
# The server has no system or user daemon behind it: its own runtime folder and HOME in a fresh
# temporary folder (removed afterwards), no autospawn, no idle exit, anonymous access over one
# Unix socket. One null sink, "ostrel_test_sink" (48000 Hz stereo, described "Ostrel Test Sink"),
# is the default output. It works as root too (the server only warns that it is not meant to).
#
# The program sees:
#   PULSE_SERVER             unix:<socket>; libpulse, pactl, paplay and parec connect there
#   OSTREL_TEST_PULSE_SINK   the default sink's name
#   OSTREL_TEST_PULSE_DIR    a folder of the run for the program's own files (sockets, WAVs)
# Further sinks: pactl load-module module-null-sink sink_name=... ; the server log is printed
# when it fails to start. The exit status is the program's.
#
# Null sinks: an idle one renders in 2 s blocks, so a new recording of its monitor may get its
# first (silent) samples up to 2 s late; what paplay plays into it arrives whole, except that the
# server may drop up to one fragment (20 ms) where the playback joins.
set -eu

if [ $# -eq 0 ]; then
  echo "usage: $0 <program> [args...]" >&2
  exit 2
fi
command -v pulseaudio >/dev/null || { echo "with_pulse: pulseaudio is not installed" >&2; exit 2; }
command -v pactl >/dev/null || { echo "with_pulse: pactl is not installed" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-pulse.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$dir/home" "$dir/run" "$dir/work"
chmod 700 "$dir/run"
socket="$dir/run/native"
: >"$dir/client.conf"

# The server's own environment: nothing of the caller's sound set-up.
env -u PULSE_SERVER -u PULSE_SINK -u PULSE_SOURCE -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
  PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/home/state" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --disallow-module-loading=no --log-target=stderr \
  -L "module-null-sink sink_name=ostrel_test_sink rate=48000 channels=2 sink_properties='device.description=\"Ostrel Test Sink\"'" \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  >"$dir/pulse.log" 2>&1 &
server_pid=$!

PULSE_SERVER="unix:$socket"
PULSE_CLIENTCONFIG="$dir/client.conf"
OSTREL_TEST_PULSE_SINK=ostrel_test_sink
OSTREL_TEST_PULSE_DIR="$dir/work"
export PULSE_SERVER PULSE_CLIENTCONFIG OSTREL_TEST_PULSE_SINK OSTREL_TEST_PULSE_DIR
unset PULSE_SINK PULSE_SOURCE

# Up to 10 s for the server to answer.
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
    echo "with_pulse: the PulseAudio server did not start; its log:" >&2
    cat "$dir/pulse.log" >&2
    exit 1
  fi
  sleep 0.1
done
pactl set-default-sink ostrel_test_sink

status=0
"$@" || status=$?
exit "$status"
