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
    # The daemon may go to the background before it owns its bus name; a program that asked
    # earlier would have the bus start a second, locked keyring. Wait (bounded) for the name.
    owner=false
    for _ in $(seq 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            owner=true
            break
        fi
        sleep 0.05
    done
    if [ "$owner" != true ]; then
        echo "keyring-session: the keyring did not take its bus name" >&2
        exit 1
    fi
    "$@"' keyring-session "$folder" "$@"
status=$?
rm -rf "$folder"
exit $status
