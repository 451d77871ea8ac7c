#!/usr/bin/env bash
# Credential-store tests against a real Secret Service: a keyring daemon on a private session bus,
# its keyrings in a temporary home so the real one is never touched. The locked-keyring tests leave
# the keyring locked, so they get a bus and a daemon of their own.
set -euo pipefail
bin=$PWD/build/asan/tests/secret_service/secret_service_tests
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No display: a keyring prompt cannot be shown and ends at once.
unset DISPLAY WAYLAND_DISPLAY
with_keyring() {
  dbus-run-session -- bash -c '
    set -euo pipefail
    eval "$(printf "test-password" | gnome-keyring-daemon --unlock --components=secrets)"
    export PELMAR_TEST_SECRET_SERVICE=1
    "$0" "$@"
  ' "$bin" "$@" 2> >(grep -v "Failed to set fd limit\|cannot open display" >&2)
}
with_keyring --gtest_filter='-SecretServiceLocked.*:SecretServiceRestart.*'
with_keyring --gtest_filter='SecretServiceLocked.*'
# The keyring daemon of a new bus starts with the keyring of the last run locked.
with_keyring --gtest_filter='SecretServiceRestart.FilesASecretBeforeTheRestart'
dbus-run-session -- env PELMAR_TEST_SECRET_SERVICE=1 "$bin" --gtest_filter='SecretServiceRestart.FindsTheSecretBehindTheKeyringLockedSinceTheStart' \
  2> >(grep -v "Failed to set fd limit\|cannot open display\|Activat\|control socket\|discover_other_daemon" >&2)
