#include "run/foreign_files.hpp"

#include <string>

#include "output/result_records.hpp"
#include "platform/platform.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

// As run_parameters.cpp names it.
constexpr char parameter_file[] = "Input_Parameters.Input";

void refuse_if_foreign(const char* name) {
  const platform::io_status status = platform::look_at_name(name, false);
  // Refused as the opening would refuse it, only before anything is made.
  if (status == platform::io_status::planted_link)
    textio::fatal_io(textio::error_code::F6414, textio::statement::open, name,
                     textio::cause_of(status));
  if (status != platform::io_status::foreign_file) return;
  const std::string message = "cavity: \"" + std::string(name) +
                              "\" is a pipe that another user made in a folder every user may "
                              "write: it is not opened";
  textio::fatal_usage(message.c_str());
}

}  // namespace

void refuse_foreign_files() {
  refuse_if_foreign(parameter_file);
  refuse_if_foreign(output::result_name);
}

}  // namespace run
