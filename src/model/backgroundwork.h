#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

class QThreadPool;

// The player's slow jobs (peaks, folder scans, neighbour players, Ogg cache fills) on a thread
// pool of their own, below the audio threads: a pool thread that runs one is switched to
// SCHED_BATCH at nice backgroundNice for good (the pool runs nothing else), and what it starts
// inherits that: threads, and helper processes spawned from it. So a busy machine takes its time
// from this work first, never from the decoder or the sound server's stream. Not Qt's global
// pool: Qt's painting hands stripes of large fills to that pool and waits for them, so seconds
// of peaks there would freeze the window, and its threads must not be lowered. Any thread.
//
// The way out of the application stops them all (stop()): a job looks at stopToken() between
// its units of work (a file described, a block of samples read) and ends early, delivering
// nothing; jobs queued and not started are dropped. A job blocked in a system call may never
// see it: the application does not wait for it longer than it can afford (waitUntilIdle).
namespace BackgroundWork {

inline constexpr int backgroundNice = 10;

void start(std::function<void()> job);
// A short job that someone may wait for (reading a cache file, a command the user waits for):
// never queued behind the slow jobs, at the caller's priority, on a pool of its own. False when
// it was dropped (the application is on its way out).
bool startPrompt(std::function<void()> job);
// The pools the jobs run on: one thread per core, and the prompt jobs' (tests wait for them).
QThreadPool* pool();
QThreadPool* promptPool();
// Puts the calling thread at background priority; once per thread, failures ignored (the job
// then runs at the priority it had).
void lowerThisThread();

// Stop requested: the application is on its way out.
std::stop_token stopToken();
// Asks every job to stop and drops the queued ones; a job started from now on is dropped too.
void stop();
// Waits until no job runs or the deadline has passed; true when none runs.
bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

} // namespace BackgroundWork
