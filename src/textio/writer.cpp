#include "textio/writer.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "textio/console.hpp"
#include "textio/real_form.hpp"

namespace textio {

namespace {

constexpr int record_columns = 79;
constexpr int integer_width = 11;
constexpr int real_width = 15;

// The statement being laid out: finished records are kept until write_end,
// so nothing reaches the destination before the statement is complete.
struct statement_state {
  int destination = console;
  int pending_blanks = 1;
  int room = record_columns;
  bool after_number = false;
  std::string text;                 // all records of the statement, back to back
  std::vector<std::size_t> ends;    // end offset of each finished record
};

statement_state st;

void end_record() {
  st.text.append(static_cast<std::size_t>(st.pending_blanks), ' ');
  st.ends.push_back(st.text.size());
}

void add_number(const char* text, int length, int width) {
  int columns = width + (st.after_number ? 1 : 0);
  int leading = columns - length;
  if (columns < st.room) {
    st.text.append(static_cast<std::size_t>(st.pending_blanks), ' ');
    st.room -= columns;
  } else {
    // The item opens a new record on its own blanks; no leading blank is added.
    end_record();
    st.room = record_columns - columns;
  }
  st.pending_blanks = 0;
  st.text.append(static_cast<std::size_t>(leading), ' ');
  st.text.append(text, static_cast<std::size_t>(length));
  st.after_number = true;
}

}  // namespace

int format_integer(std::int32_t value, char* out) {
  char digits[11];
  int count = 0;
  // Work on the magnitude in 64 bits so that -2147483648 needs no special case.
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  return length;
}

void write_begin(int unit) {
  st.destination = unit;
  st.pending_blanks = 1;
  st.room = record_columns;
  st.after_number = false;
  st.text.clear();
  st.ends.clear();
}

void write_text(const char* text, int length) {
  st.pending_blanks = st.pending_blanks == 1 ? 1 : 0;
  st.after_number = false;
  std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
  while (left > 0) {
    if (left < static_cast<std::size_t>(st.room)) {
      st.text.append(static_cast<std::size_t>(st.pending_blanks), ' ');
      st.text.append(text, left);
      st.pending_blanks = 0;
      st.room -= static_cast<int>(left);
      return;
    }
    // Fill the record to its room and go on in a new one.
    std::size_t take = static_cast<std::size_t>(st.room);
    st.text.append(static_cast<std::size_t>(st.pending_blanks), ' ');
    st.text.append(text, take);
    st.pending_blanks = 0;
    end_record();
    st.room = record_columns;
    st.pending_blanks = 1;
    text += take;
    left -= take;
  }
}

void write_integer(std::int32_t value) {
  char text[11];
  int length = format_integer(value, text);
  add_number(text, length, integer_width);
}

void write_real(float value) {
  char text[real_text_max];
  std::size_t length = format_real(value, text);
  add_number(text, static_cast<int>(length), real_width);
}

void write_end() {
  end_record();
  std::size_t begin = 0;
  unit_state* u = st.destination == console ? nullptr : find_unit(st.destination);
  for (std::size_t end : st.ends) {
    const char* record = st.text.data() + begin;
    if (st.destination == console)
      show_console_record(record, end - begin);
    else if (u)
      write_unit_record(*u, record, end - begin);
    begin = end;
  }
  st.text.clear();
  st.ends.clear();
}

}  // namespace textio
