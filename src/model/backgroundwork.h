#pragma once

#include <functional>

class QThreadPool;

// The player's slow jobs (peaks, folder scans, neighbour players, Ogg cache fills) on a thread
// pool of their own, below the audio threads: a pool thread that runs one is switched to
// SCHED_BATCH at nice backgroundNice for good (the pool runs nothing else), and what it starts
// inherits that: threads, and helper processes spawned from it. So a busy machine takes its time
// from this work first, never from the decoder or the sound server's stream. Not Qt's global
// pool: Qt's painting hands stripes of large fills to that pool and waits for them, so seconds
// of peaks there would freeze the window, and its threads must not be lowered. Any thread.
namespace BackgroundWork {

inline constexpr int backgroundNice = 10;

void start(std::function<void()> job);
// The pool the jobs run on, one thread per core (tests wait for it).
QThreadPool* pool();
// Puts the calling thread at background priority; once per thread, failures ignored (the job
// then runs at the priority it had).
void lowerThisThread();

} // namespace BackgroundWork
