// Compares two whole texts (a transcript, standard error, a result file) byte
// for byte. On a difference the failure names the first line that differs,
// by number and byte offset, expected and got side by side, with CR, LF and
// other control bytes spelled out: not a diff of every line, each full of
// escaped line ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace testutil {

// A line as shown in a failure: control bytes as <CR>, <LF>, <TAB> or <xNN>;
// cut after `limit` bytes.
inline std::string readable_line(const std::string& line, std::size_t limit = 160) {
  std::string out;
  for (std::size_t k = 0; k < line.size() && k < limit; ++k) {
    const unsigned char c = static_cast<unsigned char>(line[k]);
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (c == '\t') {
      out += "<TAB>";
    } else if (c < 0x20 || c >= 0x7f) {
      const char* hex = "0123456789ABCDEF";
      out += std::string("<x") + hex[c >> 4] + hex[c & 15] + ">";
    } else {
      out += static_cast<char>(c);
    }
  }
  if (line.size() > limit) out += "... (" + std::to_string(line.size()) + " bytes)";
  return out;
}

// Where two texts first differ: the line's number, its byte, and both lines
// with their line ends; empty when they are the same.
inline std::string first_difference(const std::string& expected, const std::string& got) {
  if (expected == got) return "";
  const std::size_t limit = std::min(expected.size(), got.size());
  std::size_t at = 0;
  while (at < limit && expected[at] == got[at]) ++at;
  const std::size_t start = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  const std::size_t line = 1 + static_cast<std::size_t>(
                                   std::count(expected.begin(),
                                              expected.begin() + static_cast<std::ptrdiff_t>(start),
                                              '\n'));
  auto line_of = [start](const std::string& text) -> std::string {
    if (start >= text.size()) return "(the text ends before it)";
    const std::size_t end = text.find('\n', start);
    return "\"" + readable_line(text.substr(start, end == std::string::npos ? end : end + 1 - start)) +
           "\"";
  };
  return "first difference at line " + std::to_string(line) + ", byte " + std::to_string(at) +
         " (the texts have " + std::to_string(expected.size()) + " and " +
         std::to_string(got.size()) + " bytes)\n  expected: " + line_of(expected) +
         "\n  got:      " + line_of(got);
}

// For EXPECT_TRUE / ASSERT_TRUE: passes when the texts are the same.
inline testing::AssertionResult same_text(const std::string& expected, const std::string& got) {
  if (expected == got) return testing::AssertionSuccess();
  return testing::AssertionFailure() << first_difference(expected, got);
}

}  // namespace testutil
