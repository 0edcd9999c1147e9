// The one run-time error report: every failure of the program is fatal and
// ends here, with the report on standard error and exit status 1.
#pragma once

#include "platform/platform.hpp"

namespace textio {

enum class error_code {
  // input
  F6100, F6101, F6102, F6103, F6104, F6302, F6303, F6407,
  F6500, F6501, F6502, F6503, F6504,
  // files
  F6414, F6416, F6417, F6421, F6422,
  // allocation
  F6772, F6773, F6763,
  // floating-point traps
  M6101, M6103, M6104,
  // Not a code: how many there are.
  code_count,
};

// The statement word shown before the source or destination.
enum class statement { read, write, open };

// What lies behind a code when its usual message would mislead: a name that
// is a loop of symbolic links is refused as access denied, but says so; the
// end of a file that is read (the parameter file is the only one) says what
// the file must hold; a file that could not be put in place says whether its
// folder or the new content beside it went away.
enum class error_cause { usual, link_loop, file_end, folder_gone, side_gone, foreign_file };

// The cause an opening's or a write's failure reports.
error_cause cause_of(platform::io_status status);

// The code's text ("F6501") and its message line.
const char* code_text(error_code code);
const char* code_message(error_code code, error_cause cause = error_cause::usual);

// A failed input or output statement: "run-time error F6501: READ(name)".
// A null name stands for the console, shown as CON.
[[noreturn]] void fatal_io(error_code code, statement word, const char* name,
                           error_cause cause = error_cause::usual);

// A failed allocation: the code alone, then the message.
[[noreturn]] void fatal_alloc(error_code code);

// A trapped floating-point fault; safe to call from the trap handler.
[[noreturn]] void fatal_math(platform::fp_fault kind);

// A grid size the solver cannot run with: a one-line message, then exit 1.
[[noreturn]] void fatal_usage(const char* message);

// The shutdown shared by a normal end and an error: open units written out
// and closed, a pending console line ended.
void shutdown();

// Normal end of the process with status 0, after shutdown().
[[noreturn]] void exit_normally();

}  // namespace textio
