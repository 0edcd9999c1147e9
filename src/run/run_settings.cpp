#include "run/run_settings.hpp"

#include <omp.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "platform/platform.hpp"
#include "platform/team.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

// The processors this process may run on: its affinity mask and a CPU
// quota of its control group.
int cores() { return platform::usable_processors(); }

// How many of `wanted` threads the system lets the process hold at once,
// with the stacks the OpenMP runtime will give them: counting the caller, at
// least 1. The runtime ends the process when it cannot start a thread, so
// the team is sized before it is ever asked for.
int startable_threads(int wanted) {
  const int started = platform::startable_threads(wanted);
  // At a limit, one place is left for the pause's command interpreter.
  return started < wanted && started > 1 ? started - 1 : started;
}

// CAVITY_ISA: the fast kernel's row code for the whole run, so that every
// variant this processor runs can be run whole and compared.
void choose_row_code(const char* isa, run_settings& record) {
  if (isa == nullptr) return;
  for (const char* name : lattice::fast_row_code_names)
    if (std::strcmp(isa, name) == 0 && lattice::fast_row_code_named(name) != nullptr) {
      record.isa = name;
      return;
    }
  std::vector<const char*> runs;
  for (const char* name : lattice::fast_row_code_names)
    if (lattice::fast_row_code_named(name) != nullptr) runs.push_back(name);
  std::string message = "cavity: CAVITY_ISA must be ";
  for (std::size_t r = 0; r < runs.size(); ++r)
    message += std::string(r == 0 ? "" : r + 1 == runs.size() ? " or " : ", ") + runs[r];
  message += std::string(" on this processor (it is \"") + isa + "\")";
  textio::fatal_usage(message.c_str());
}

// CAVITY_TOLERANCE: a positive number, rounded once to the nearest float
// (not through a double, which could round a halfway case the other way).
void choose_tolerance(const char* text, float& tolerance) {
  if (text == nullptr) return;
  const char* end = text + std::strlen(text);
  float value = 0.0f;
  const auto parsed = std::from_chars(text, end, value, std::chars_format::general);
  // isfinite first: comparing a NaN would raise the invalid trap.
  if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value) || value <= 0.0f) {
    const std::string message =
        std::string("cavity: CAVITY_TOLERANCE must be a positive number (it is \"") + text + "\")";
    textio::fatal_usage(message.c_str());
  }
  tolerance = value;
}

// CAVITY_CHECKPOINT and CAVITY_CHECKPOINT_EVERY: a file name, and a whole
// number of seconds (one past the range of a long long counts as never).
void read_checkpoint_settings(run_settings& record) {
  const char* every = std::getenv("CAVITY_CHECKPOINT_EVERY");
  if (every != nullptr) {
    const char* end = every + std::strlen(every);
    long long value = 0;
    const auto parsed = std::from_chars(every, end, value);
    if (parsed.ec == std::errc::result_out_of_range && parsed.ptr == end && *every != '-') {
      value = LLONG_MAX;
    } else if (parsed.ec != std::errc() || parsed.ptr != end || value < 0) {
      const std::string message = std::string(
                                      "cavity: CAVITY_CHECKPOINT_EVERY must be a whole number of "
                                      "seconds (it is \"") +
                                  every + "\")";
      textio::fatal_usage(message.c_str());
    }
    record.checkpoint_every = value;
  }
  const char* path = std::getenv("CAVITY_CHECKPOINT");
  if (path == nullptr) return;
  if (*path == '\0') textio::fatal_usage("cavity: CAVITY_CHECKPOINT must name a file (it is empty)");
  record.checkpoint = path;
}

// CAVITY_LID_SPEED as a float: 0.1 when unset; a value that is not a positive
// number of at most 0.5 ends the run with one line on standard error.
float lid_speed_setting() {
  const char* text = std::getenv("CAVITY_LID_SPEED");
  if (text == nullptr) return 0.1f;
  const char* end = text + std::strlen(text);
  float value = 0.0f;
  const auto parsed = std::from_chars(text, end, value, std::chars_format::general);
  // Beyond about half the lattice's speed of sound (0.58) the BGK flow is no
  // longer nearly incompressible; isfinite first, as a NaN would trap.
  if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value) || value <= 0.0f ||
      value > 0.5f) {
    const std::string message =
        std::string("cavity: CAVITY_LID_SPEED must be a positive number of at most 0.5 (it is \"") +
        text + "\")";
    textio::fatal_usage(message.c_str());
  }
  return value;
}

}  // namespace

run_settings load_run_settings() {
  run_settings record;
  const char* kernel = std::getenv("CAVITY_KERNEL");
  if (kernel != nullptr && std::strcmp(kernel, "reference") != 0 &&
      std::strcmp(kernel, "fast") != 0) {
    const std::string message =
        std::string("cavity: CAVITY_KERNEL must be reference or fast (it is \"") + kernel + "\")";
    textio::fatal_usage(message.c_str());
  }
  record.reference = kernel != nullptr && std::strcmp(kernel, "reference") == 0;
  choose_row_code(std::getenv("CAVITY_ISA"), record);
  choose_tolerance(std::getenv("CAVITY_TOLERANCE"), record.tolerance);
  if (const char* history = std::getenv("CAVITY_HISTORY")) {
    if (*history == '\0') textio::fatal_usage("cavity: CAVITY_HISTORY must name a file (it is \"\")");
    record.history = history;
  }
  read_checkpoint_settings(record);
  record.lid_speed = lid_speed_setting();
  if (const char* hold = std::getenv("CAVITY_TEST_SNAPSHOT_HOLD")) {
    if (std::strcmp(hold, "0") != 0 && std::strcmp(hold, "1") != 0) {
      const std::string message =
          std::string("cavity: CAVITY_TEST_SNAPSHOT_HOLD must be 0 or 1 (it is \"") + hold + "\")";
      textio::fatal_usage(message.c_str());
    }
    record.snapshot_hold = *hold == '1';
  }

  int wanted = omp_get_max_threads();
  const char* omp_threads = std::getenv("OMP_NUM_THREADS");
  const char* text = std::getenv("CAVITY_THREADS");
  if (text == nullptr && (omp_threads == nullptr || *omp_threads == '\0')) {
    // Every core: the run's team follows the load (team_for_load), and may
    // grow to all of them when the other programs are done. Under an
    // address-space limit the stacks of threads ended and started again
    // could take the fields' room: the team the load leaves now, for good.
    record.follow_load = !record.reference && !platform::address_space_limited();
    wanted = record.follow_load ? cores()
                                : team_for_load(cores(), cores(), platform::other_running_tasks());
  }
  if (text != nullptr) {
    const char* end = text + std::strlen(text);
    int value = 0;
    const auto parsed = std::from_chars(text, end, value);
    if (parsed.ec == std::errc::result_out_of_range && parsed.ptr == end && *text != '-') {
      value = cores();
    } else if (parsed.ec != std::errc() || parsed.ptr != end || value < 1) {
      const std::string message =
          std::string("cavity: CAVITY_THREADS must be a whole number of at least 1 (it is \"") +
          text + "\")";
      textio::fatal_usage(message.c_str());
    }
    wanted = value;
  }
  if (wanted > cores()) wanted = cores();
  // Under ulimit -v the stacks must leave room for the fields.
  if (wanted > platform::threads_within_address_limit())
    wanted = platform::threads_within_address_limit();
  if (wanted < 1) wanted = 1;
  if (record.reference) wanted = 1;
  record.threads = wanted > 1 ? startable_threads(wanted) : 1;
  // The team starts now, before the fields take the address space.
  platform::team_run(record.threads, [](int, int) {});
  return record;
}

int team_for_load(int most, int processors, int others) {
  const int free = others > 0 && others < processors ? processors - others
                   : others > 0                      ? 1
                                                     : processors;
  const int team = free < most ? free : most;
  return team < 1 ? 1 : team;
}

int usable_cores() { return cores(); }

}  // namespace run
