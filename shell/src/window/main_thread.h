// Hands work to the GTK thread. GTK and WebKit may only be called there; every other
// thread posts instead, and never waits for the posted work.
#pragma once

#include <functional>

namespace hd::window {

// Runs `work` on the GTK thread: at once when called there, else at the loop's next turn.
// Work posted after the loop has ended never runs.
void run_on_main_thread(std::function<void()> work);

}  // namespace hd::window
