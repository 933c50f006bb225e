#!/bin/sh
# Runs a program in a private D-Bus session with an unlocked gnome-keyring (the Secret Service),
# HOME and the XDG folders in a fresh temporary folder, removed afterwards.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/data" "$dir/config" "$dir/cache" "$dir/run"
chmod 700 "$dir/run"
HOME=$dir XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
XDG_RUNTIME_DIR=$dir/run
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
# The keyring library picks KWallet on a KDE desktop; this test wants the Secret Service.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION
dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
