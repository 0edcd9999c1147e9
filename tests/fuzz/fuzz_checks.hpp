// What every fuzzed run must satisfy, checked after it ends; a violation
// aborts, which the fuzzer records as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textio/console.hpp"
#include "textio/console_input.hpp"

namespace fuzz {

// Standard input and the console line state as at the start of a process:
// the next input starts on an empty buffer.
inline void reset_console_input() {
  textio::unit_state& in = textio::console_input();
  in.in_pos = 0;
  in.in_len = 0;
  in.in_eof = false;
  textio::line_pending = false;
}

[[noreturn]] inline void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s\n---\n%s\n---\n", what, detail.c_str());
  std::abort();
}

// The parts of one run-time error report.
struct parsed_report {
  std::string code;   // "F6501", "M6104"
  std::string word;   // "READ", "WRITE", "OPEN", "MATH", or empty (allocation)
  std::string place;  // inside the parentheses
  std::string message;
};

// Parses the whole of standard error as exactly one report; false when it
// is anything else.
inline bool parse_report(const std::string& err, parsed_report& r) {
  const std::string head = "\r\nrun-time error ";
  if (err.compare(0, head.size(), head) != 0) return false;
  std::size_t p = head.size();
  if (err.size() < p + 5) return false;
  r.code = err.substr(p, 5);
  if (r.code[0] != 'F' && r.code[0] != 'M') return false;
  for (int k = 1; k < 5; ++k)
    if (r.code[k] < '0' || r.code[k] > '9') return false;
  p += 5;
  if (err.compare(p, 2, ": ") == 0) {
    p += 2;
    std::size_t line_end = err.find("\r\n", p);
    if (line_end == std::string::npos) return false;
    std::string rest = err.substr(p, line_end - p);
    if (rest == "MATH") {
      r.word = "MATH";
    } else {
      std::size_t open = rest.find('(');
      if (open == std::string::npos || rest.back() != ')') return false;
      r.word = rest.substr(0, open);
      r.place = rest.substr(open + 1, rest.size() - open - 2);
    }
    p = line_end;
  }
  if (err.compare(p, 4, "\r\n- ") != 0) return false;
  p += 4;
  std::size_t end = err.find("\r\n", p);
  if (end == std::string::npos || end + 2 != err.size()) return false;
  r.message = err.substr(p, end - p);
  return !r.message.empty() && r.message.find('\n') == std::string::npos &&
         r.message.find('\r') == std::string::npos;
}

inline bool one_of(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (s == e) return true;
  return false;
}

// A report of a failed read statement, with a code the reader can give.
inline bool is_read_report(const parsed_report& r, const std::string& place) {
  return r.word == "READ" && r.place == place &&
         one_of(r.code, {"F6100", "F6101", "F6102", "F6103", "F6104", "F6302", "F6303", "F6407",
                         "F6500", "F6501", "F6502", "F6503", "F6504"});
}

// The fixed message of each trap.
inline bool is_math_report(const parsed_report& r) {
  return r.word == "MATH" &&
         ((r.code == "M6101" && r.message == "floating-point error: invalid") ||
          (r.code == "M6103" && r.message == "floating-point error: divide by zero") ||
          (r.code == "M6104" && r.message == "floating-point error: overflow"));
}

}  // namespace fuzz
