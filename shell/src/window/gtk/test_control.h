// Test builds only: a socket at $HEARTHDOCK_TEST_CONTROL through which a test reads the
// window's work tally and holds the window's thread, so that what reaches the thread while
// it is busy is decided by the test, not by the machine's speed. One line per connection:
// "tally" answers the tally as one JSON line once the loop's pending work, idle work
// included, has run and the menu bar asked for is built; "hold" answers "held" from the window's
// thread and keeps it until the test sends a byte or closes the connection.
#pragma once

namespace hd::window {

void start_test_control();

}  // namespace hd::window
