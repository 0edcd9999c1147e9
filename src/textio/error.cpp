#include "textio/error.hpp"

#include <cstring>

#include "platform/fp_flags.hpp"
#include "textio/console.hpp"
#include "textio/units.hpp"

namespace textio {

namespace {

struct code_entry {
  error_code code;
  const char* text;
  const char* message;
  error_cause cause = error_cause::usual;
};

// Every code the program can meet, with its message line.
constexpr code_entry code_table[] = {
    {error_code::F6100, "F6100", "integer overflow"},
    {error_code::F6101, "F6101", "invalid integer"},
    {error_code::F6102, "F6102", "real math underflow"},
    {error_code::F6103, "F6103", "invalid real"},
    {error_code::F6104, "F6104", "real math overflow"},
    {error_code::F6302, "F6302", "illegal use of the based-integer sign #"},
    {error_code::F6303, "F6303", "integer base not between 2 and 36"},
    {error_code::F6407, "F6407", "console input line too long"},
    {error_code::F6500, "F6500", "read error"},
    {error_code::F6501, "F6501", "end of file encountered"},
    {error_code::F6501, "F6501",
     "end of file encountered: the second line of the parameter file must hold the Reynolds "
     "number (the first is a title)",
     error_cause::file_end},
    {error_code::F6502, "F6502", "zero repetition factor"},
    {error_code::F6503, "F6503", "multiple repeat field"},
    {error_code::F6504, "F6504", "invalid number in input"},
    {error_code::F6414, "F6414", "access denied"},
    {error_code::F6414, "F6414", "too many levels of symbolic links (a loop of links)",
     error_cause::link_loop},
    {error_code::F6414, "F6414",
     "a pipe or a file that another user made in a folder every user may write: it is not "
     "opened",
     error_cause::foreign_file},
    {error_code::F6416, "F6416", "path not found"},
    {error_code::F6417, "F6417", "too many open files"},
    {error_code::F6421, "F6421", "write to a read-only or locked file"},
    {error_code::F6421, "F6421",
     "the file's folder was removed while the run went on: the file cannot be put there",
     error_cause::folder_gone},
    {error_code::F6421, "F6421",
     "the new content written beside the file was removed by another program before it could "
     "take the file's place",
     error_cause::side_gone},
    {error_code::F6422, "F6422", "disk full"},
    {error_code::F6772, "F6772", "insufficient memory for the solution fields"},
    {error_code::F6773, "F6773", "insufficient memory for a scratch array"},
    {error_code::F6763, "F6763", "insufficient memory for a temporary copy"},
    {error_code::M6101, "M6101", "floating-point error: invalid"},
    {error_code::M6103, "M6103", "floating-point error: divide by zero"},
    {error_code::M6104, "M6104", "floating-point error: overflow"},
};

const code_entry& entry(error_code code, error_cause cause = error_cause::usual) {
  for (const code_entry& e : code_table)
    if (e.code == code && e.cause == cause) return e;
  for (const code_entry& e : code_table)
    if (e.code == code) return e;
  return code_table[0];
}

// The report is laid out in a fixed buffer and written with one call, so that
// it can be made from the trap handler too.
struct report {
  char text[1024];
  std::size_t size = 0;
  void add(const char* s) {
    std::size_t l = std::strlen(s);
    if (l > sizeof text - size) l = sizeof text - size;
    std::memcpy(text + size, s, l);
    size += l;
  }
};

[[noreturn]] void finish(report& r) {
  // The report comes first: the shutdown's line end follows it, as at a
  // normal end, so a console line left pending is ended after the report.
  platform::write_stream(platform::std_err, r.text, r.size);
  shutdown();
  platform::exit_process(1);
}

// CR LF, "run-time error " and the code: the start of every report.
void begin_report(report& r, error_code code) {
  r.add("\r\nrun-time error ");
  r.add(code_text(code));
}

const char* word_text(statement word) {
  switch (word) {
    case statement::read: return "READ";
    case statement::write: return "WRITE";
    case statement::open: return "OPEN";
  }
  return "READ";
}

}  // namespace

error_cause cause_of(platform::io_status status) {
  switch (status) {
    case platform::io_status::link_loop: return error_cause::link_loop;
    case platform::io_status::folder_gone: return error_cause::folder_gone;
    case platform::io_status::side_gone: return error_cause::side_gone;
    case platform::io_status::foreign_file: return error_cause::foreign_file;
    default: return error_cause::usual;
  }
}

const char* code_text(error_code code) { return entry(code).text; }
const char* code_message(error_code code, error_cause cause) {
  return entry(code, cause).message;
}

void fatal_io(error_code code, statement word, const char* name, error_cause cause) {
  report r;
  begin_report(r, code);
  r.add(": ");
  r.add(word_text(word));
  r.add("(");
  r.add(name ? name : "CON");
  r.add(")\r\n- ");
  r.add(code_message(code, cause));
  r.add("\r\n");
  finish(r);
}

void fatal_alloc(error_code code) {
  report r;
  begin_report(r, code);
  r.add("\r\n- ");
  r.add(code_message(code));
  r.add("\r\n");
  finish(r);
}

void fatal_math(platform::fp_fault kind) {
  error_code code = kind == platform::fp_fault::invalid          ? error_code::M6101
                    : kind == platform::fp_fault::divide_by_zero ? error_code::M6103
                                                                 : error_code::M6104;
  report r;
  begin_report(r, code);
  r.add(": MATH\r\n- ");
  r.add(code_message(code));
  r.add("\r\n");
  finish(r);
}

void fatal_usage(const char* message) {
  // Unlike a report, the message has no line end of its own in front: the
  // transcript is ended first, so that it starts on a line of its own.
  shutdown();
  report r;
  r.add(message);
  r.add("\r\n");
  finish(r);
}

void shutdown() {
  flush_all_units();
  end_pending_line();
}

void exit_normally() {
  // A fault that no check met still never ends as a success.
  platform::check_fp_flags();
  shutdown();
  platform::exit_process(0);
}

}  // namespace textio
