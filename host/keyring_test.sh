#!/bin/sh
# Runs the host's keyring tests against a Secret Service of their own, and then with none at all.
# Usage: keyring_test.sh <vantle_host_tests binary>
# The first run gets a private D-Bus session with a gnome-keyring unlocked on a temporary HOME, so
# nothing reaches the user's own keyring and the daemon ends with the session. The second points
# the session bus at nothing. Neither run may print the secrets the tests store.
set -eu

binary=$1
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "keyring_test.sh: $tool is not installed" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-keyring-test-XXXXXX")
# The keyring daemon normally ends with its session bus; one that did not is found by the HOME
# only this run gives, and ended by its process id.
cleanup() {
  for process in /proc/[0-9]*; do
    if tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "HOME=$work/home"; then
      kill "${process#/proc/}" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -m 700 "$work/home" "$work/runtime"

# Without a display, nothing may try to start a bus or a desktop keyring of its own.
unset DISPLAY WAYLAND_DISPLAY KDE_FULL_SESSION KDE_SESSION_VERSION XDG_CURRENT_DESKTOP

status=0
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" VANTLE_KEYRING_TEST=session \
  timeout 60 dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    exec "$0" --gtest_filter="Keyring*"' "$binary" >"$work/session.log" 2>&1 || status=1

HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" VANTLE_KEYRING_TEST=absent \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  timeout 30 "$binary" --gtest_filter="NoSecretService*" >"$work/absent.log" 2>&1 || status=1

cat "$work/session.log" "$work/absent.log"
# The secrets the tests write (see secrets_test.cpp) must appear in no output.
if grep -e "9Hs8dK2mQ" -e "second-key-0000" -e "cookie-secret" "$work/session.log" "$work/absent.log"
then
  echo "keyring_test.sh: a secret appeared in the output" >&2
  status=1
fi
# Both runs must really have run tests, not skipped them all.
for log in session absent; do
  if ! grep -q "^\[  PASSED  \] [1-9]" "$work/$log.log" || grep -q "SKIPPED" "$work/$log.log"; then
    echo "keyring_test.sh: the $log run did not pass all of its tests" >&2
    status=1
  fi
done
exit $status
