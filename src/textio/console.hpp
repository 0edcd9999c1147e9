// The console's line state, shared by the record writer, the record reader
// and the pause.
#pragma once

#include <cstddef>

namespace textio {

// A record has been shown on the console whose line end is not yet written.
extern bool line_pending;

// Writes the pending CR LF, if any, and clears the flag.
void end_pending_line();

// Shows one console record: the pending line end first, then the record
// without its first (line-control) character.
void show_console_record(const char* record, std::size_t size);

// Writes raw bytes to standard output (the pause's prompt).
void write_console_bytes(const char* data, std::size_t size);

}  // namespace textio
