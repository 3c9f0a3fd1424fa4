// Tests against a real Secret Service: the test program runs the current test once more
// inside a private D-Bus session with its own gnome-keyring-daemon, unlocked with a
// throw-away password, and with HOME and the XDG folders in a fresh temporary folder, so
// no user's keyring is ever touched. Works headless and as root.
//
//   TEST(SecretServiceStore, RoundTrip) {
//     if (!hd::testing::inside_keyring_session()) return hd::testing::run_in_keyring_session();
//     ...  // talks to the private keyring
//   }
//
// In the outer run, `run_in_keyring_session` waits for the inner one and takes over its
// outcome: a failure there fails the test; a session that cannot start (no
// dbus-run-session, or the daemon does not come up) skips the test, saying why.
//
// `run_in_bus_session` does the same without the keyring, for tests of other services of a
// desktop's session bus. dbus-run-session stops the bus when the inner run ends, however
// it ends.
#pragma once

namespace hd::testing {

bool inside_keyring_session();
void run_in_keyring_session();

bool inside_bus_session();
void run_in_bus_session();

}  // namespace hd::testing
