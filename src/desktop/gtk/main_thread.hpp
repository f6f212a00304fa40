#pragma once
#include <functional>

namespace glimsor {

// Runs `fn` on the GTK main thread: now, if this is the main thread's loop
// turn; otherwise queued. Safe from any thread.
void onMainThread(std::function<void()> fn);

}  // namespace glimsor
