// A small pool of worker threads for the fast kernel and the fast residual.
// Work is a list of tasks handed out one at a time as threads come free, so
// a thread that the system deschedules holds up at most the task it holds,
// never the others. Waiting threads spin briefly, then sleep.
#pragma once

#include <atomic>

namespace lattice {

// CAVITY_THREADS from the environment, read once: a positive count, or all
// cores when it is unset or not a positive integer.
int fast_thread_count();

// CAVITY_KERNEL=reference selects the plain transcription for the whole run.
bool use_reference_kernel();

// Runs task(t, worker) once for every t = 0 .. tasks-1 on up to `workers`
// threads, the calling thread being worker 0, and returns when every task
// has finished. Tasks are handed out in increasing order to whichever thread
// asks next; worker ids are below `workers`, and one worker runs one task at
// a time. Pool threads have floating-point traps enabled. Not reentrant.
void fast_run_tasks(int workers, int tasks, void (*task)(int t, int worker));

// Returns once `flag` holds `value`: spins briefly, then sleeps. The writer
// stores with release order and calls notify_all.
void fast_wait_for(const std::atomic<unsigned>& flag, unsigned value);

}  // namespace lattice
