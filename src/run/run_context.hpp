// The run's state beside the fields, owned by the driver for the whole run
// and handed down to what needs it: the settings it was started with, the
// parameters initialize_run gave back, what the checkpoints keep, and the
// result file's and the snapshot writer's buffers and threads.
#pragma once

#include "output/fast_result_file.hpp"
#include "run/resume.hpp"
#include "run/run_parameters.hpp"
#include "run/run_settings.hpp"
#include "run/snapshot_in_flight.hpp"

namespace run {

struct run_context {
  run_settings settings;
  run_parameters parameters;
  checkpoint_keeper checkpoints;
  output::result_file_buffers result_file;
  snapshot_writer snapshot;
};

}  // namespace run
