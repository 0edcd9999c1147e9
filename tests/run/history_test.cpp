// The residual history (CAVITY_HISTORY) and the stop tolerance
// (CAVITY_TOLERANCE), through the real program: the history holds every
// step's residual, the same values the progress reports show, and leaves the
// transcript and the result file byte for byte as they are; the tolerance is
// the float nearest the number given, a residual equal to it goes on.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "run/run_settings.hpp"
#include "textio/real_form.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

const char parameters[] = "Reynolds number\r\n100\r\n";
const char typed[] = "24\n20\n\n";

struct run {
  testutil::run_result r;
  std::string result_file;
  std::string history;  // the file's bytes, empty when none was asked for
};

run run_with(const std::string& tag, std::vector<std::pair<std::string, std::string>> env = {},
             const char* input = typed) {
  const std::string dir = testutil::make_temp_dir("history-" + tag);
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = input;
  options.unset_env = {"COMSPEC", "CAVITY_HISTORY", "CAVITY_TOLERANCE"};
  options.env = std::move(env);
  options.timeout_seconds = 600;
  run out;
  out.r = testutil::run_program(CAVITY_BINARY, options);
  if (testutil::file_exists(dir + "/Result.dat")) out.result_file = testutil::read_file(dir + "/Result.dat");
  if (testutil::file_exists(dir + "/history.csv")) out.history = testutil::read_file(dir + "/history.csv");
  return out;
}

struct history_line {
  std::int32_t step;
  float residual;
  double seconds;
};

// The file's first line: "# tolerance=X isa=NAME threads=T".
std::string comment_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Parses the file strictly: the comment line, the header, then "step,residual,seconds" lines.
std::vector<history_line> parse_history(const std::string& text) {
  std::vector<history_line> lines;
  std::istringstream in(text);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(0u, line.rfind("# tolerance=", 0)) << line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ("step,residual,seconds", line);
  while (std::getline(in, line)) {
    history_line h{};
    const char* p = line.data();
    const char* end = p + line.size();
    auto a = std::from_chars(p, end, h.step);
    EXPECT_TRUE(a.ec == std::errc() && *a.ptr == ',') << line;
    auto b = std::from_chars(a.ptr + 1, end, h.residual);
    EXPECT_TRUE(b.ec == std::errc() && *b.ptr == ',') << line;
    auto c = std::from_chars(b.ptr + 1, end, h.seconds);
    EXPECT_TRUE(c.ec == std::errc() && c.ptr == end) << line;
    lines.push_back(h);
  }
  return lines;
}

// The texts after "Residual of Flow==" in a transcript, in order.
std::vector<std::string> reported_residuals(const std::string& transcript) {
  std::vector<std::string> out;
  const std::string key = "Residual of Flow==";
  for (std::size_t at = transcript.find(key); at != std::string::npos;
       at = transcript.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    std::string text = transcript.substr(start, transcript.find('\r', start) - start);
    out.push_back(text.substr(text.find_first_not_of(' ')));
  }
  return out;
}

std::string real_text(float v) {
  char text[textio::real_text_max];
  return std::string(text, textio::format_real(v, text));
}

// The shortest text that reads back as the float.
std::string shortest(float v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

TEST(history, every_step_once_and_the_reported_residuals_exactly) {
  const run plain = run_with("off");
  const run on = run_with("on", {{"CAVITY_HISTORY", "history.csv"}});
  ASSERT_EQ(0, plain.r.status) << plain.r.err;
  ASSERT_EQ(0, on.r.status) << on.r.err;
  EXPECT_EQ("", on.r.err);
  // Not a byte of the transcript or the result file changes.
  EXPECT_TRUE(testutil::same_text(plain.r.out, on.r.out));
  EXPECT_TRUE(testutil::same_text(plain.result_file, on.result_file));
  EXPECT_EQ("", plain.history);

  const std::vector<history_line> h = parse_history(on.history);
  const std::vector<std::string> reported = reported_residuals(on.r.out);
  ASSERT_GT(reported.size(), 3u);
  ASSERT_GE(h.size(), reported.size() * 50);
  for (std::size_t k = 0; k < h.size(); ++k) {
    EXPECT_EQ(static_cast<std::int32_t>(k + 1), h[k].step);
    if (k > 0) {
      EXPECT_GE(h[k].seconds, h[k - 1].seconds) << "step " << h[k].step;
    }
  }
  // The report of step 50 k shows the residual that step 50 k - 1 left.
  for (std::size_t k = 1; k <= reported.size(); ++k)
    EXPECT_EQ(reported[k - 1], real_text(h[50 * k - 2].residual)) << "report " << k;
  // The run stops at the first residual below 1.0e-7, and no step runs after it.
  for (std::size_t k = 0; k + 1 < h.size(); ++k) EXPECT_GE(h[k].residual, 1.0e-7f);
  EXPECT_LT(h.back().residual, 1.0e-7f);
  EXPECT_EQ(reported.size(), static_cast<std::size_t>(h.back().step / 50));
}

TEST(history, the_comment_line_names_the_bound_the_row_code_and_the_starting_team) {
  // The team is the one the grid gets, not the count asked for: a 24 x 20 grid is
  // too small for a second worker, a 128 x 128 one takes three.
  const bool three_cores = ::run::usable_cores() >= 3;
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    const char* typed;
    const char* comment;
  } cases[] = {
      {{{"CAVITY_KERNEL", "reference"}, {"CAVITY_THREADS", "3"}}, typed,
       "# tolerance=1e-07 isa=reference threads=1"},
      {{{"CAVITY_ISA", "portable"}, {"CAVITY_THREADS", "3"}, {"CAVITY_TOLERANCE", "2.5e-4"}},
       typed, "# tolerance=0.00025 isa=portable threads=1"},
      {{{"CAVITY_ISA", "portable"}, {"CAVITY_THREADS", "3"}, {"CAVITY_TOLERANCE", "1e-3"}},
       "128\n128\n\n",
       three_cores ? "# tolerance=0.001 isa=portable threads=3" : nullptr},
  };
  for (const auto& c : cases) {
    if (c.comment == nullptr) continue;  // fewer than three processors to run on
    auto env = c.env;
    env.emplace_back("CAVITY_HISTORY", "history.csv");
    const run r = run_with("comment", env, c.typed);
    ASSERT_EQ(0, r.r.status) << r.r.err;
    EXPECT_EQ(c.comment, comment_line(r.history));
    EXPECT_FALSE(parse_history(r.history).empty()) << c.comment;
  }
  // Without CAVITY_ISA: the row code the run picked, one of the fast ones.
  const run plain = run_with("comment", {{"CAVITY_HISTORY", "history.csv"}});
  const std::string line = comment_line(plain.history);
  bool named = false;
  for (const char* isa : lattice::fast_row_code_names)
    named = named || line.find(std::string(" isa=") + isa + " ") != std::string::npos;
  EXPECT_TRUE(named) << line;
  EXPECT_EQ(0u, line.rfind("# tolerance=1e-07 isa=", 0)) << line;
}

TEST(history, a_file_that_cannot_be_made_is_refused_before_the_dialogue) {
  const struct {
    const char* value;
    const char* err;
  } cases[] = {
      {"", "cavity: CAVITY_HISTORY must name a file (it is \"\")\r\n"},
      {"no-such-folder/history.csv",
       "cavity: CAVITY_HISTORY: cannot write \"no-such-folder/history.csv\" (No such file or "
       "directory)\r\n"},
      {".",
       "cavity: CAVITY_HISTORY: cannot write \".\" (not a regular file: a pipe, a device or a "
       "folder)\r\n"},
  };
  for (const auto& c : cases) {
    const run r = run_with("bad", {{"CAVITY_HISTORY", c.value}});
    EXPECT_EQ(1, r.r.status) << c.value;
    EXPECT_EQ("", r.r.out) << c.value;
    EXPECT_EQ(c.err, r.r.err) << c.value;
    EXPECT_EQ("", r.result_file) << c.value;
  }
}

TEST(tolerance, anything_but_a_positive_number_is_refused_before_the_dialogue) {
  // Out of a float's range both ways, not numbers, signs, blanks, trailing text.
  for (const char* bad : {"", "0", "-1e-7", "abc", "1e-7x", " 1e-7", "+1e-7", "inf", "nan",
                          "1e-50", "1e39", "0x1p-20"}) {
    const run r = run_with("bad", {{"CAVITY_TOLERANCE", bad}});
    EXPECT_EQ(1, r.r.status) << '"' << bad << '"';
    EXPECT_EQ("", r.r.out) << '"' << bad << '"';
    EXPECT_EQ(std::string("cavity: CAVITY_TOLERANCE must be a positive number (it is \"") + bad +
                  "\")\r\n",
              r.r.err)
        << '"' << bad << '"';
  }
}

TEST(tolerance, the_bound_is_the_nearest_float_and_a_residual_equal_to_it_goes_on) {
  // A small grid: five whole runs, one of them to a ten times smaller bound.
  const char small[] = "12\n10\n\n";
  const run plain = run_with("default", {{"CAVITY_HISTORY", "history.csv"}}, small);
  ASSERT_EQ(0, plain.r.status) << plain.r.err;
  // 1e-7 written otherwise is the same bound: the same bytes.
  const run same = run_with("same", {{"CAVITY_TOLERANCE", "0.00000010000000000000000001"}}, small);
  EXPECT_TRUE(testutil::same_text(plain.r.out, same.r.out));
  EXPECT_TRUE(testutil::same_text(plain.result_file, same.result_file));

  // A smaller bound runs on past the default stop, through the same steps.
  const run fine = run_with("fine", {{"CAVITY_TOLERANCE", "1e-8"},
                                     {"CAVITY_HISTORY", "history.csv"}}, small);
  ASSERT_EQ(0, fine.r.status) << fine.r.err;
  const std::vector<history_line> hp = parse_history(plain.history);
  const std::vector<history_line> hf = parse_history(fine.history);
  ASSERT_GT(hf.size(), hp.size());
  for (std::size_t k = 0; k < hp.size(); ++k) EXPECT_EQ(hp[k].residual, hf[k].residual);
  for (std::size_t k = 0; k + 1 < hf.size(); ++k) EXPECT_GE(hf[k].residual, 1.0e-8f);
  EXPECT_LT(hf.back().residual, 1.0e-8f);
  const std::string head = plain.r.out.substr(0, plain.r.out.rfind("Residual of Flow=="));
  EXPECT_EQ(head, fine.r.out.substr(0, head.size()));

  // The bound set exactly to a residual the run meets at a new lowest value:
  // that step goes on, and the run stops at the next step below it. One float
  // above, it stops at that step.
  std::size_t s = 0;
  float lowest = hf[0].residual;
  for (std::size_t k = 1; k < hf.size(); ++k) {
    if (hf[k].residual < lowest) {
      lowest = hf[k].residual;
      if (k >= hp.size()) {
        s = k;
        break;
      }
    }
  }
  ASSERT_GT(s, 0u);
  const float bound = hf[s].residual;
  std::size_t stop = s + 1;
  while (hf[stop].residual >= bound) ++stop;
  const run equal = run_with("equal", {{"CAVITY_TOLERANCE", shortest(bound)},
                                       {"CAVITY_HISTORY", "history.csv"}}, small);
  const std::vector<history_line> he = parse_history(equal.history);
  ASSERT_FALSE(he.empty());
  EXPECT_EQ(hf[stop].step, he.back().step);
  const run over = run_with("over", {{"CAVITY_TOLERANCE", shortest(std::nextafter(bound, 1.0f))},
                                     {"CAVITY_HISTORY", "history.csv"}}, small);
  const std::vector<history_line> ho = parse_history(over.history);
  ASSERT_FALSE(ho.empty());
  EXPECT_EQ(hf[s].step, ho.back().step);
}

}  // namespace
