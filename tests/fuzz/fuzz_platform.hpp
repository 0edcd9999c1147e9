// The platform layer for fuzzing: standard streams and files live in memory,
// and ending the process throws back to the fuzz target instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

// Thrown by platform::exit_process; the target catches it.
struct process_exit {
  int status;
};

enum class file_kind {
  regular,
  read_only,   // may be opened for reading only
  unreadable,  // mode 000: no open succeeds
  folder,      // a directory under the name
  pipe,        // never cut; reads see nothing
  full_disk,   // like /dev/full: opens, every write fails with no space
};

struct memory_file {
  file_kind kind = file_kind::regular;
  std::string data;
};

struct world {
  // Standard input: the bytes, and how reads hand them out.
  std::string input;
  std::size_t input_pos = 0;
  std::size_t input_chunk = 0;        // a redirected read returns at most this (0: no limit)
  std::size_t input_error_at = SIZE_MAX;  // a read starting at this offset fails
  bool stdin_console = false;
  bool stdout_console = false;

  std::string out;
  std::string err;

  std::map<std::string, memory_file> files;
  bool folder_read_only = false;      // no file can be created
  std::size_t disk_room = SIZE_MAX;   // bytes the disk still takes
  std::size_t max_open = 16;

  std::vector<std::string> commands;  // lines handed to the interpreter
  std::uint64_t memory = 1 << 20;     // what available_memory reports
};

// The one world the platform functions act on.
world& the_world();

// Empties the world; streams and files start afresh, settings at defaults.
// Handles of files still open from an earlier input are dropped.
void reset_world(bool stdin_console, bool stdout_console);

// Raised floating-point flags of the trapped kinds stand for the trap the
// real program takes at the faulting instruction: when any is set, the
// fault is reported now (textio::fatal_math), the flags cleared first.
// Every platform call checks this on entry.
void take_pending_fp_trap();

}  // namespace fuzz
