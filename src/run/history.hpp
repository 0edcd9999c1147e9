// The residual history of a run (CAVITY_HISTORY=FILE): a comment line with the
// run's stop bound, row code and team, the header "step,residual,seconds" and
// one CSV line a step, kept apart from the transcript and the result file.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace run {

struct history_file {
  std::FILE* file = nullptr;  // null: no history asked for
  std::string name;
  std::chrono::steady_clock::time_point start;
};

// Before anything of the run is opened for writing: a name no history may
// be written at (another user's link, pipe or file in a sticky folder every
// user may write; a pipe, a device or a folder; a loop of links) ends the
// run with one line on standard error, and nothing is touched. An empty
// name asks for none.
void check_history(const std::string& name);

// Creates the file (or cuts the one there to nothing); an empty name asks
// for none. A file that cannot be made ends the run with one line on
// standard error.
void open_history(history_file& history, const std::string& name);

// The two lines before the steps': "# tolerance=X isa=NAME threads=T" (the stop
// bound as its shortest text, the fast row code or "reference", the starting
// team), then "step,residual,seconds". Written once the solver is made, since
// the team depends on the grid.
void write_history_header(history_file& history, float tolerance, const char* isa, int threads);

// The clock of the third column starts here: at the first step, not during the dialogue.
void start_history_clock(history_file& history);

// One step's line: its number, the residual its update left (shortest text
// that reads back as the same float) and the seconds since the clock started.
void record_history(history_file& history, std::int32_t step, float residual);

// Writes out the buffered lines: at every report, so a reader sees the run so far.
void flush_history(history_file& history);

// Flushes and closes the file at the end of the run.
void close_history(history_file& history);

}  // namespace run
