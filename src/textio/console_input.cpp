#include "textio/console_input.hpp"

#include "platform/error.hpp"
#include "platform/platform.hpp"

namespace textio {

namespace {

unit_state standard_input;

// Ctrl-Z typed as the last character of a line stands for the end of input.
constexpr char end_of_file_char = 26;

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
  u.in_pos = 0;
  u.in_len = 0;
  u.in_eof = true;
  return false;
}

bool fill_console_input() {
  unit_state& u = console_input();
  long got = platform::read_stream(platform::std_in, u.in.data(), console_line_size);
  if (got < 0) fatal_io(error_code::F6500, statement::read, nullptr);
  if (console_input_interactive()) {
    // A typed line arrives whole with its line feed; filling the buffer
    // means it had more than 130 characters.
    if (got == static_cast<long>(console_line_size)) fatal_io(error_code::F6407, statement::read, nullptr);
    if (got >= 2 && u.in[got - 1] == '\n' && u.in[got - 2] == end_of_file_char) {
      u.in_pos = 0;
      u.in_len = 0;
      u.in_eof = true;
      return false;
    }
  }
  return take_block(u, got);
}

}  // namespace textio
