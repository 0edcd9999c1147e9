#include "textio/console_input.hpp"

#include "platform/platform.hpp"
#include "textio/error.hpp"

namespace textio {

namespace {

// Standard input is the process's, read through one buffer for the whole run.
unit_state standard_input;

// Ctrl-Z typed as the last character of a line stands for the end of input.
constexpr char end_of_file_char = 26;

// A typed line holds this many characters before its line end.
constexpr std::size_t typed_line_max = console_line_size - 2;

bool at_end(unit_state& u) {
  u.in_pos = 0;
  u.in_len = 0;
  u.in_eof = true;
  return false;
}

}  // namespace

unit_state& console_input() {
  if (standard_input.in.size() < console_line_size) standard_input.in.resize(console_line_size);
  return standard_input;
}

bool console_input_interactive() {
  static const bool interactive = platform::is_console(platform::std_in);
  return interactive;
}

bool take_block(unit_state& u, long got) {
  if (got > 0) {
    u.in_pos = 0;
    u.in_len = static_cast<std::size_t>(got);
    return true;
  }
  // Only at the real end, not after a short read: a pipe may deliver a
  // line in pieces.
  if (u.in_len > 0 && u.in[u.in_len - 1] != '\n') {
    u.in[0] = '\n';
    u.in_pos = 0;
    u.in_len = 1;
    return true;
  }
  return at_end(u);
}

bool fill_console_input() {
  unit_state& u = console_input();
  long got = platform::read_stream(platform::std_in, u.in.data(), console_line_size);
  if (got < 0) fatal_io(error_code::F6500, statement::read, nullptr);
  if (!console_input_interactive()) return take_block(u, got);
  // A typed line is one read. One that comes without its line feed (Ctrl-D
  // after some characters) ends there all the same; a carriage return just
  // before the line feed is part of the line end, not of the line.
  std::size_t size = static_cast<std::size_t>(got);
  if (size == 0) return at_end(u);
  if (u.in[size - 1] != '\n') {
    if (size == console_line_size) fatal_io(error_code::F6407, statement::read, nullptr);
    u.in[size++] = '\n';
  }
  std::size_t chars = size - 1;
  if (chars > 0 && u.in[chars - 1] == '\r') --chars;
  if (chars > typed_line_max) fatal_io(error_code::F6407, statement::read, nullptr);
  if (chars > 0 && u.in[chars - 1] == end_of_file_char) return at_end(u);
  u.in_pos = 0;
  u.in_len = size;
  return true;
}

}  // namespace textio
