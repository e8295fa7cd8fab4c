#!/bin/sh
# Runs a test program in a D-Bus session of its own with gnome-keyring's secrets component,
# unlocked with a test password, in a temporary home: no keyring or bus of the machine is touched.
# The session bus ends with the program, and the keyring daemon with the bus.
folder=$(mktemp -d) || exit 1
dbus-run-session -- sh -c '
    folder=$1; shift
    export HOME="$folder" XDG_DATA_HOME="$folder/share" XDG_CONFIG_HOME="$folder/config" \
        XDG_CACHE_HOME="$folder/cache" XDG_RUNTIME_DIR="$folder/run"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf %s tarnwick-keyring-test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    "$@"' keyring-session "$folder" "$@"
status=$?
rm -rf "$folder"
exit $status
