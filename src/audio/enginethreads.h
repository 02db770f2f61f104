#pragma once

#include <chrono>

// The players' engine threads that are still running, also those winding down after their
// player was dropped (which never waits for them). Before the process closes its sound server
// connection it lets them finish, for a bounded time: a stream still open then can abort in
// libpulse. Any thread.
namespace EngineThreads {

void started();
void ended();
// True when none runs any more; false when the limit passed first.
bool waitForAll(std::chrono::milliseconds limit);

} // namespace EngineThreads
