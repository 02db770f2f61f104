#pragma once

#include <functional>

// The player's slow jobs (peaks, folder scans, neighbour players, Ogg cache fills) on the global
// thread pool, below the audio threads: a pool thread that runs one is switched to SCHED_BATCH
// at nice backgroundNice for good (the pool runs nothing else), and what it starts inherits
// that: threads, and helper processes spawned from it. So a busy machine takes its time from
// this work first, never from the decoder or the sound server's stream. Any thread.
namespace BackgroundWork {

inline constexpr int backgroundNice = 10;

void start(std::function<void()> job);
// Puts the calling thread at background priority; once per thread, failures ignored (the job
// then runs at the priority it had).
void lowerThisThread();

} // namespace BackgroundWork
