#include "textio/console.hpp"

#include "textio/error.hpp"
#include "platform/platform.hpp"

namespace textio {

// The console is the process's: the reader, the pause and the fault's
// shutdown all end its pending line.
bool line_pending = false;

namespace {

// Set once a console write has been refused: the report is on its way, and
// the shutdown after it must not try the console again.
bool console_refused = false;

// A console record that the system refuses (a full disk, a closed stream)
// ends the run as a refused file write does, naming the console.
void write_console(const char* data, std::size_t size) {
  if (console_refused) return;
  const platform::io_status status = platform::write_stream(platform::std_out, data, size);
  if (status == platform::io_status::ok) return;
  console_refused = true;
  fatal_io(status == platform::io_status::disk_full ? error_code::F6422 : error_code::F6421,
           statement::write, nullptr);
}

}  // namespace

void end_pending_line() {
  if (!line_pending) return;
  line_pending = false;
  write_console("\r\n", 2);
}

void show_console_record(const char* record, std::size_t size) {
  // The first character of a console record is line control: a blank
  // means "start a new line", so the previous line is ended now.
  if (line_pending) write_console("\r\n", 2);
  if (size > 1) write_console(record + 1, size - 1);
  line_pending = true;
}

void write_console_bytes(const char* data, std::size_t size) { write_console(data, size); }

}  // namespace textio
