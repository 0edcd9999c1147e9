// Grid sizes typed on a terminal, the way a user types them: a line ended
// by Ctrl-D instead of Enter, a literal carriage return before the line
// feed, Ctrl-Z at the end of a line. A run that reads its sizes must be the
// run of the same sizes typed plainly, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "util/error_report.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

const char parameters[] = "Reynolds number\r\n10\r\n";

testutil::run_result typed_run(const std::string& typed, std::string& result) {
  testutil::run_options options;
  options.dir = testutil::make_temp_dir("typed-sizes");
  testutil::write_file(options.dir + "/Input_Parameters.Input", parameters);
  options.input = typed;
  options.pty = true;
  options.unset_env = {"COMSPEC"};
  options.timeout_seconds = 600;
  testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  const std::string path = options.dir + "/Result.dat";
  result = testutil::file_exists(path) ? testutil::read_file(path) : "";
  return r;
}

std::string read_report(const std::string& code, const std::string& message) {
  return testutil::read_report(code, "CON", message);
}

TEST(typed_sizes, line_ends_on_a_terminal) {
  // Ctrl-V makes the next key a character: Ctrl-V Ctrl-M is a literal CR.
  const std::string cr = "\x16\r";
  const std::string ctrl_z = "\x16\x1a";
  const std::string ctrl_d = "\x04";
  const std::string blanks_129(129, ' ');
  const std::string blanks_130(130, ' ');
  struct typed_case {
    const char* what;
    std::string typed;
    const char* same_as;  // the plainly typed run it must equal, or null
    const char* code;     // otherwise the report's code and message
    const char* message;
  };
  const typed_case cases[] = {
      {"Ctrl-D ends the line of n", "4" + ctrl_d + "3\n\n", "4\n3\n\n", nullptr, nullptr},
      {"Ctrl-D ends both lines", "4" + ctrl_d + "3" + ctrl_d + "\n", "4\n3\n\n", nullptr, nullptr},
      {"Ctrl-D after blanks and a value", "  4 " + ctrl_d + "3\n\n", "4\n3\n\n", nullptr, nullptr},
      {"Ctrl-D twice: no line for m", "4" + ctrl_d + ctrl_d, nullptr, "F6501", "end of file encountered"},
      {"131 characters ended by Ctrl-D", blanks_130 + "4" + ctrl_d, nullptr, "F6407",
       "console input line too long"},
      {"130 characters ended by Ctrl-D", blanks_129 + "4" + ctrl_d + "3\n\n", "4\n3\n\n", nullptr, nullptr},
      {"130 characters, CR and Enter", blanks_129 + "4" + cr + "\n3\n\n", "4\n3\n\n", nullptr, nullptr},
      {"131 characters, CR and Enter", blanks_130 + "4" + cr + "\n", nullptr, "F6407",
       "console input line too long"},
      {"Ctrl-Z, CR and Enter", "4" + ctrl_z + cr + "\n", nullptr, "F6501", "end of file encountered"},
      {"Ctrl-Z, CR and Enter at m", "4\n" + ctrl_z + cr + "\n", nullptr, "F6501", "end of file encountered"},
  };
  for (const typed_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result;
    const testutil::run_result r = typed_run(c.typed, result);
    if (c.same_as) {
      std::string plain_result;
      const testutil::run_result plain = typed_run(c.same_as, plain_result);
      ASSERT_EQ(0, plain.status);
      EXPECT_EQ(0, r.status);
      EXPECT_TRUE(testutil::same_text(plain.out, r.out));
      EXPECT_EQ("", r.err);
      EXPECT_TRUE(testutil::same_text(plain_result, result));
      EXPECT_NE(std::string::npos, result.find(" ZONE I=          5J=          4\r\n"));
    } else {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(read_report(c.code, c.message), r.err);
      EXPECT_EQ("", result);
    }
  }
}

}  // namespace
