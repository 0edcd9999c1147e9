#include "textio/console.hpp"

#include "platform/platform.hpp"

namespace textio {

bool line_pending = false;

void end_pending_line() {
  if (!line_pending) return;
  platform::write_stream(platform::std_out, "\r\n", 2);
  line_pending = false;
}

void show_console_record(const char* record, std::size_t size) {
  // The first character of a console record is line control: a blank
  // means "start a new line", so the previous line is ended now.
  if (line_pending) platform::write_stream(platform::std_out, "\r\n", 2);
  if (size > 1) platform::write_stream(platform::std_out, record + 1, size - 1);
  line_pending = true;
}

void write_console_bytes(const char* data, std::size_t size) {
  platform::write_stream(platform::std_out, data, size);
}

}  // namespace textio
