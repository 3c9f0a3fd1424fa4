// Hands work to the GTK thread. GTK and WebKit may only be called there; every other
// thread posts instead, and never waits for the posted work.
#pragma once

#include <functional>

namespace hd::window {

// Runs `work` on the GTK thread: at once when called there, else at the loop's next turn,
// never on the calling thread. Work posted while no loop runs waits for the next one; after
// the last loop has ended it never runs.
void run_on_main_thread(std::function<void()> work);

// True on the GTK thread (the process's first thread, which runs the GTK loop).
bool is_main_thread();

}  // namespace hd::window
