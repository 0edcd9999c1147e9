// Runs the reader probe (tests/textio/reader_probe.cpp) on one of the three
// kinds of source: a file unit, redirected standard input, or standard input
// typed on a pseudo-terminal.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "util/error_report.hpp"
#include "util/run_program.hpp"

namespace reader_testing {

enum class source { file_unit, redirected, terminal };

inline const char* source_name(source s) {
  return s == source::file_unit ? "file unit" : s == source::redirected ? "redirected stdin" : "terminal";
}

// The file a file-unit run reads; its name appears in the reports.
constexpr const char* input_file = "input.dat";

inline std::vector<std::string> split_words(const std::string& program) {
  std::vector<std::string> words;
  std::istringstream in(program);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The run-time error report of a failed read, byte for byte.
using testutil::read_report;

// Runs the statements of `program` (words as the probe takes them, with
// "begin" standing for the source's read_begin) on `input`. On a terminal
// the input is typed as it stands; a trailing Ctrl-D ends it.
inline testutil::run_result run_probe(source s, const std::string& program, const std::string& input,
                                      const std::string& tag = "reader") {
  testutil::run_options options;
  options.dir = testutil::make_temp_dir(tag);
  std::vector<std::string> words = split_words(program);
  if (s == source::file_unit) {
    testutil::write_file(options.dir + "/" + input_file, input);
    options.args.push_back(std::string("open:0:") + input_file);
  } else {
    options.input = input;
    options.pty = s == source::terminal;
  }
  for (const std::string& w : words) {
    if (w == "begin") options.args.push_back(s == source::file_unit ? "unit:0" : "con");
    else options.args.push_back(w);
  }
  options.timeout_seconds = 600;
  return testutil::run_program(READER_PROBE, options);
}

}  // namespace reader_testing
