// A small pool of worker threads for the fast kernel and the fast residual.
// The calling thread is worker 0; the others wait for work between calls,
// spinning briefly first so that back-to-back steps do not pay a wake-up.
#pragma once

namespace lattice {

// CAVITY_THREADS from the environment, read once: a positive count, or all
// cores when it is unset or not a positive integer.
int fast_thread_count();

// CAVITY_KERNEL=reference selects the plain transcription for the whole run.
bool use_reference_kernel();

// Runs work(worker, workers) for worker = 0 .. workers-1, worker 0 on the
// calling thread, and returns when every worker has returned. Workers have
// floating-point traps enabled. Not reentrant.
void fast_parallel(int workers, void (*work)(int worker, int workers));

// Waits until all `workers` of the current fast_parallel call arrive.
void fast_barrier(int workers);

}  // namespace lattice
