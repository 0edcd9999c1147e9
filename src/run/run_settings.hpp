// The choices a run makes from its environment, read once by main at its
// start and handed down as a value, so that every stage sees the same
// record: the kernel, the thread count, the row code and the files.
#pragma once

#include <string>

namespace run {

struct run_settings {
  // CAVITY_KERNEL=reference: the plain transcription for the whole run (step,
  // residual and result file), so that any run can be checked against it.
  bool reference = false;
  // CAVITY_THREADS, else OpenMP's own count (OMP_NUM_THREADS, else the
  // cores), capped at the cores and at the threads the system lets us start:
  // the most threads the run ever uses.
  int threads = 1;
  // Neither CAVITY_THREADS nor OMP_NUM_THREADS: the team follows the load of
  // the machine while the run goes on (team_for_load), up to `threads`.
  bool follow_load = false;
  // CAVITY_TOLERANCE: the stop test's bound, the float nearest the number given.
  float tolerance = 1.0e-7f;
  // CAVITY_HISTORY: the file that gets one line per step (empty: none).
  std::string history;
  // CAVITY_CHECKPOINT: the file the run keeps its whole state in, and
  // continues from (empty: no checkpoints); CAVITY_CHECKPOINT_EVERY: the
  // seconds between two of them, 0 for every progress report.
  std::string checkpoint;
  long long checkpoint_every = 600;
  // CAVITY_TEST_SNAPSHOT_HOLD=1 (for tests): a snapshot handed to the writer
  // thread is begun only once something waits for its outcome, so that the
  // steps after a report surely run while it is in flight.
  bool snapshot_hold = false;
  // CAVITY_ISA: the fast kernel's row code for the whole run, "portable",
  // "avx2" or "avx512", where the processor runs it (null: the best it runs).
  const char* isa = nullptr;
  // CAVITY_LID_SPEED: the lid's speed in lattice units, the float nearest the
  // number given (0.1 unset).
  float lid_speed = 0.1f;
};

// Reads the environment and starts the threads; an invalid CAVITY_THREADS,
// CAVITY_ISA, CAVITY_TOLERANCE, CAVITY_HISTORY, CAVITY_CHECKPOINT,
// CAVITY_CHECKPOINT_EVERY, CAVITY_TEST_SNAPSHOT_HOLD or CAVITY_LID_SPEED ends
// the run with one line on standard error. Called once by main, before the
// dialogue.
run_settings load_run_settings();

// The team worth running on `processors` while `others` tasks of other
// programs run there, with at most `most` threads: a thread that shares a
// processor with a busy program holds the whole team at every step, so one
// thread per processor left free, at least 1.
int team_for_load(int most, int processors, int others);

// The processors this process may run on (platform::usable_processors).
int usable_cores();

}  // namespace run
