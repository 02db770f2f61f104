#pragma once

#include <spawn.h>
#include <sys/types.h>

// Starts processes from threads that live as long as the player. A child's parent, as
// PR_SET_PDEATHSIG counts it, is the thread that started it: one started from a fill's or a
// pool's thread would be killed when that thread ends. Each start runs on a launcher thread of
// the caller's scheduling policy and nice value (made the first time that pair is asked for),
// so that the child gets the priority it would have had started by the caller itself. Plain
// C++ and POSIX. Any thread.
namespace ProcessLauncher {

// posix_spawn's arguments and result, run on the launcher thread.
int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attributes, char* const argv[], char* const environment[]);

} // namespace ProcessLauncher
