// Standard input, buffered once for the whole process: the record reader
// and the pause take their bytes from the same buffer, so that what one has
// read ahead is not lost to the other.
#pragma once

#include <cstddef>

#include "textio/units.hpp"

namespace textio {

// A typed line is read into a buffer of this size: 130 characters and its
// carriage return and line feed. Redirected input and file units are read
// in blocks of the same size.
constexpr std::size_t console_line_size = 132;

// The buffer of standard input; only its read fields (in, in_pos, in_len,
// in_eof) are used.
unit_state& console_input();

// Whether standard input is an interactive console (asked once).
bool console_input_interactive();

// Refills the console buffer once its bytes are used up: one typed line on
// an interactive console (ended by a line feed, supplied when the read
// brought none), otherwise a block. False at the end of input; a read error
// or a typed line that is too long ends the run.
bool fill_console_input();

// Refills a buffer from a block read that returned `got` bytes, supplying a
// line feed once when the input really ends without one. False at the end.
bool take_block(unit_state& u, long got);

}  // namespace textio
