// Checkpoints from outside, with the real program. A run is held at a chosen
// progress report by making "Result.dat" a pipe that the test reads snapshot
// by snapshot (the run waits in the next snapshot once the pipe is full),
// then killed with SIGKILL; or it is killed by a file-size limit in the
// middle of writing a checkpoint. Resumed, on other threads, kernels and row
// codes, it must end with the transcript, standard error, exit status and
// "Result.dat" of the run that was never stopped. A checkpoint that is not
// this run's, or not whole, is refused with one line and left as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "run/checkpoint.hpp"
#include "util/checkpoint_runs.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;
using testutil::env_list;
using clock_type = std::chrono::steady_clock;

using testutil::checkpoint_name;
using testutil::side_name;
using testutil::golden_run;
using testutil::golden;
using testutil::converging;
using testutil::options_in;
using testutil::fresh_case;
using testutil::checkpoint_step;
using testutil::hold_and_kill;
using testutil::piped_run;
using testutil::run_reading_snapshots;
using testutil::expect_golden_end;
using testutil::variant;
using testutil::runs_here;
using testutil::reference;
using testutil::one_thread;
using testutil::four_threads;
using testutil::two_threads;
using testutil::portable;
using testutil::avx2;
using testutil::avx512;

struct kill_case {
  const char* name;
  int held_at;  // the report the first part is killed after
  const variant* first;
  const variant* resumed;
};

void PrintTo(const kill_case& c, std::ostream* os) { *os << c.name; }

const kill_case kill_cases[] = {
    {"after_the_first_report", 1, &four_threads, &reference},
    {"after_the_second_report", 2, &reference, &four_threads},
    {"after_report_37", 37, &one_thread, &portable},
    {"after_report_50", 50, &portable, &avx2},
    {"after_report_87", 87, &avx2, &avx512},
    // The last report: the stop test ends the run 1 to 49 steps later.
    {"after_the_last_report", 88, &avx512, &one_thread},
};

class killed_run : public testing::TestWithParam<kill_case> {};

TEST_P(killed_run, resumes_to_the_run_never_stopped) {
  const kill_case& c = GetParam();
  if (!runs_here(*c.first) || !runs_here(*c.resumed)) GTEST_SKIP() << "row code not run here";
  const golden_run& g = converging();
  const std::string dir = fresh_case(c.name, g);
  hold_and_kill(dir, options_in(dir, g, c.first->env), g.result.size(), c.held_at, 50 * c.held_at);
  const piped_run p = run_reading_snapshots(dir, options_in(dir, g, c.resumed->env), g.result.size());
  expect_golden_end(dir, p.r, g, std::string(c.first->name) + " then " + c.resumed->name);
  // The reports after the checkpoint's, and the final one.
  EXPECT_EQ(static_cast<std::size_t>(g.reports - c.held_at + 1), p.snapshots);
}

INSTANTIATE_TEST_SUITE_P(reports, killed_run, testing::ValuesIn(kill_cases),
                         [](const testing::TestParamInfo<kill_case>& p) { return std::string(p.param.name); });

// Killed, resumed, killed again, resumed again: a resumed run's own
// checkpoints carry on the reports it took over. Other grids and cadences.
TEST(killed_run_chain, every_part_takes_over_where_the_last_checkpoint_was) {
  struct chain {
    golden_run g;
    std::vector<int> kills;  // reports after which successive parts are killed
  };
  const chain chains[] = {
      {converging(), {10, 11, 49, 80}},
      {golden("grid-20x12-re200", 20, 12), {3, 60, 88}},
      {golden("grid-8x6-re20", 8, 6), {1, 9}},
  };
  const variant* parts[] = {&four_threads, &reference, &portable, &one_thread, &four_threads};
  for (const chain& ch : chains) {
    const std::string dir = fresh_case("chain", ch.g);
    int done = 0;
    for (std::size_t p = 0; p < ch.kills.size(); ++p) {
      hold_and_kill(dir, options_in(dir, ch.g, parts[p]->env), ch.g.result.size(),
                    ch.kills[p] - done, 50 * ch.kills[p]);
      done = ch.kills[p];
    }
    const piped_run last = run_reading_snapshots(
        dir, options_in(dir, ch.g, parts[ch.kills.size()]->env), ch.g.result.size());
    expect_golden_end(dir, last.r, ch.g, "chain of " + std::to_string(ch.kills.size()) + " kills");
    EXPECT_EQ(static_cast<std::size_t>(ch.g.reports - done + 1), last.snapshots);
  }
}

// The uninterrupted run of a grid, made here: no fixture is that large.
golden_run made_run(int n, int m, const std::string& parameters) {
  golden_run g;
  g.parameters = parameters;
  g.input = std::to_string(n) + "\n" + std::to_string(m) + "\n\n";
  g.n = n;
  g.m = m;
  const std::string dir = fresh_case("uninterrupted", g);
  testutil::run_options options;
  options.dir = dir;
  options.input = g.input;
  options.unset_env = {"COMSPEC", "CAVITY_CHECKPOINT", "CAVITY_CHECKPOINT_EVERY"};
  options.env = {{"CAVITY_THREADS", "2"}};
  options.timeout_seconds = 600;  // a busy machine makes a team wait at every step
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  g.out = r.out;
  g.err = r.err;
  g.status = r.status;
  g.result = read_file(dir + "/Result.dat");
  for (std::size_t p = g.out.find("Step=="); p != std::string::npos; p = g.out.find("Step==", p + 1))
    ++g.reports;
  return g;
}

// A grid large enough for several workers and bands, so that the parts'
// thread counts change how the fast kernel and residual split the work.
TEST(killed_run_chain, on_a_grid_the_threads_split_resumes_on_any_split) {
  const golden_run g = made_run(128, 128, "Reynolds number\r\n100\r\n");
  ASSERT_EQ(0, g.status) << g.err;
  ASSERT_EQ(208, g.reports);
  const std::string dir = fresh_case("threads", g);
  const struct {
    const variant* part;
    int kill_after;
  } parts[] = {{&two_threads, 10}, {&reference, 15}, {&one_thread, 30}, {&portable, 45}};
  int done = 0;
  for (const auto& p : parts) {
    hold_and_kill(dir, options_in(dir, g, p.part->env), g.result.size(), p.kill_after - done,
                  50 * p.kill_after);
    done = p.kill_after;
  }
  const variant& last = runs_here(avx2) ? avx2 : two_threads;
  // No checkpoints of its own: the disk's syncs would cost the test most of its time.
  const piped_run end =
      run_reading_snapshots(dir, options_in(dir, g, last.env, "3600"), g.result.size());
  expect_golden_end(dir, end.r, g, "128 x 128 in five parts");
  EXPECT_EQ(static_cast<std::size_t>(g.reports - done + 1), end.snapshots);
}

struct torn_case {
  const char* name;
  int whole_before;  // checkpoints written whole before the one cut off
  long long cut_at;  // bytes of that one written when the run is killed (negative: from its end)
};

void PrintTo(const torn_case& c, std::ostream* os) { *os << c.name; }

const torn_case torn_cases[] = {
    {"first_checkpoint_cut_in_its_fields", 0, 30000},
    {"checkpoint_21_cut_in_its_digest", 20, -2},
};

class killed_mid_checkpoint : public testing::TestWithParam<torn_case> {};

// A limit on the size of the files the run writes kills it in the middle of
// a checkpoint ("Result.dat" leads to a device, which the limit does not
// bind). The earlier checkpoint, or none, is what the next run finds.
TEST_P(killed_mid_checkpoint, leaves_the_earlier_one_which_the_next_run_resumes) {
  const torn_case& c = GetParam();
  const golden_run& g = converging();
  const std::string dir = fresh_case(c.name, g);
  ASSERT_EQ(0, symlink("/dev/null", (dir + "/Result.dat").c_str()));
  const std::uint64_t cut_size = run::checkpoint_bytes(g.n, g.m, static_cast<std::uint64_t>(c.whole_before) + 1);
  const std::uint64_t limit = c.cut_at < 0 ? cut_size - static_cast<std::uint64_t>(-c.cut_at)
                                           : static_cast<std::uint64_t>(c.cut_at);
  testutil::run_options options = options_in(dir, g, four_threads.env);
  options.file_size_limit = limit;
  const testutil::run_result killed = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(128 + SIGXFSZ, killed.status) << killed.err;
  EXPECT_EQ(50 * c.whole_before, checkpoint_step(dir + "/" + checkpoint_name));
  if (c.whole_before > 0) {
    EXPECT_EQ(run::checkpoint_bytes(g.n, g.m, static_cast<std::uint64_t>(c.whole_before)),
              read_file(dir + "/" + checkpoint_name).size());
  }
  ASSERT_TRUE(file_exists(dir + "/" + side_name));
  EXPECT_EQ(limit, read_file(dir + "/" + side_name).size());

  unlink((dir + "/Result.dat").c_str());
  const piped_run p = run_reading_snapshots(dir, options_in(dir, g, reference.env), g.result.size());
  expect_golden_end(dir, p.r, g, c.name);
  EXPECT_EQ(static_cast<std::size_t>(g.reports - c.whole_before + 1), p.snapshots);
}

INSTANTIATE_TEST_SUITE_P(cuts, killed_mid_checkpoint, testing::ValuesIn(torn_cases),
                         [](const testing::TestParamInfo<torn_case>& p) { return std::string(p.param.name); });

// SIGKILL while the side file is being written: the run is held in a
// snapshot, let through it, and killed as soon as the side file of the
// checkpoint that follows appears (before its rename: a kill that comes
// too late is tried again at the next report).
TEST(killed_mid_checkpoint_by_sigkill, leaves_the_earlier_one_which_the_next_run_resumes) {
  const golden_run& g = converging();
  const std::string dir = fresh_case("sigkill-mid-write", g);
  const std::string pipe_path = dir + "/Result.dat";
  const std::string path = dir + "/" + checkpoint_name;
  const std::string side = dir + "/" + side_name;
  ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0666));
  const int fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
  const int pid = testutil::start_program(CAVITY_BINARY, options_in(dir, g, four_threads.env));
  std::vector<char> buffer(g.result.size());
  const auto read_snapshot = [&] {
    std::size_t got = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (got < buffer.size() && clock_type::now() < deadline) {
      const ssize_t part = read(fd, buffer.data() + got, buffer.size() - got);
      if (part > 0) got += static_cast<std::size_t>(part);
    }
    return got == buffer.size();
  };
  int held = 0;
  bool caught = false;
  while (!caught && held < 60) {
    ASSERT_TRUE(read_snapshot()) << "snapshot " << held + 1;
    ++held;
    if (held < 5) continue;  // a few checkpoints first
    // The run now writes its report, its checkpoint of this report and
    // runs on to the next snapshot.
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while (clock_type::now() < deadline) {
      if (access(side.c_str(), F_OK) == 0) {
        kill(pid, SIGKILL);
        caught = true;
        break;
      }
      if (checkpoint_step(path) == 50 * held) break;  // renamed before the kill: try the next one
    }
  }
  if (!caught) kill(pid, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, testutil::wait_program(pid));
  close(fd);
  unlink(pipe_path.c_str());
  ASSERT_TRUE(caught) << "the side file was never seen before its rename";
  // Killed before the rename of this report's checkpoint: the one before stands.
  const int step = checkpoint_step(path);
  EXPECT_TRUE(step == 50 * (held - 1) || step == 50 * held) << step;
  if (step == 50 * (held - 1)) {
    EXPECT_TRUE(file_exists(side));
  }
  const piped_run p = run_reading_snapshots(dir, options_in(dir, g, one_thread.env), g.result.size());
  expect_golden_end(dir, p.r, g, "resumed after a kill mid-write");
  EXPECT_EQ(static_cast<std::size_t>(g.reports - step / 50 + 1), p.snapshots);
}

// A run that ends by a trap keeps its last checkpoint; resumed from it, on
// any kernel, it meets the same trap with the same report, and keeps it still.
TEST(trapped_run, keeps_its_checkpoint_and_resumes_to_the_same_report) {
  const golden_run g = golden("grid-32x32-re-100-overflow", 32, 32);
  const std::string dir = fresh_case("trap", g);
  const testutil::run_result first = testutil::run_program(CAVITY_BINARY, options_in(dir, g, four_threads.env));
  expect_golden_end(dir, first, g, "the first run");
  ASSERT_EQ(50, checkpoint_step(dir + "/" + checkpoint_name));
  const std::string kept = read_file(dir + "/" + checkpoint_name);
  for (const variant* v : {&reference, &one_thread, &portable, &avx2}) {
    if (!runs_here(*v)) continue;
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options_in(dir, g, v->env));
    expect_golden_end(dir, r, g, std::string("resumed on ") + v->name);
    EXPECT_TRUE(kept == read_file(dir + "/" + checkpoint_name)) << v->name;
  }
}

// The dialogue and banner that come before a checkpoint is looked for.
std::string up_to_the_banner(const golden_run& g) {
  const std::string stars(78, '*');
  return g.out.substr(0, g.out.find(stars) + stars.size()) + "\r\n";
}

struct refusal {
  const char* name;
  const char* why;  // what the line says after the file's name
  void (*spoil)(std::string& bytes);
  const char* typed = nullptr;       // other grid sizes
  const char* parameters = nullptr;  // another parameter file
};

void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

void set_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A header change that keeps the header's hash right, as another program
// writing that header would.
void rehash_header(std::string& bytes) {
  const std::uint64_t h = run::checkpoint_hash(bytes.data(), 88);
  std::memcpy(bytes.data() + 88, &h, sizeof h);
}

// The digest of a whole file, made anew as another program writing it would
// (each section hashed in pieces of 1 MiB, then the pieces' hashes).
void redigest(std::string& bytes) {
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 44, sizeof count);
  std::uint64_t nodes = 0;
  std::memcpy(&nodes, bytes.data() + 56, sizeof nodes);
  const std::uint64_t sizes[] = {96, 4 * std::uint64_t{count}, 36 * nodes, 4 * nodes,
                                 4 * nodes, 4 * nodes, 4 * nodes, 4 * nodes};
  std::vector<std::uint64_t> hashes;
  std::uint64_t at = 0;
  for (const std::uint64_t size : sizes) {
    for (std::uint64_t piece = 0; piece < size; piece += std::uint64_t{1} << 20) {
      const std::uint64_t length = std::min<std::uint64_t>(size - piece, std::uint64_t{1} << 20);
      hashes.push_back(run::checkpoint_hash(bytes.data() + at + piece, length));
    }
    at += size;
  }
  const std::uint64_t digest =
      run::checkpoint_hash(hashes.data(), hashes.size() * sizeof(std::uint64_t));
  ASSERT_EQ(at + 8, bytes.size());
  std::memcpy(bytes.data() + at, &digest, sizeof digest);
}

const refusal refusals[] = {
    {"truncated", "is truncated: it has 60108 bytes of 61108",
     [](std::string& b) { b.resize(b.size() - 1000); }},
    {"cut_inside_its_header", "is truncated: it has 50 bytes, not even a header",
     [](std::string& b) { b.resize(50); }},
    {"flipped_byte_in_the_fields", "is damaged: its contents fail their checksum",
     [](std::string& b) { b[30000] = static_cast<char>(b[30000] ^ 0x10); }},
    {"flipped_byte_in_the_reports", "is damaged: its contents fail their checksum",
     [](std::string& b) { b[100] = static_cast<char>(b[100] ^ 0x01); }},
    {"flipped_byte_in_the_digest", "is damaged: its contents fail their checksum",
     [](std::string& b) { b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 0x80); }},
    {"flipped_byte_in_the_header", "is damaged: its header fails its checksum",
     [](std::string& b) { b[13] = static_cast<char>(b[13] ^ 0x04); }},
    {"unknown_format", "has format version 2; this program reads version 1",
     [](std::string& b) { set_u32(b, 8, 2); rehash_header(b); }},
    {"not_a_checkpoint", "is not a cavity checkpoint",
     [](std::string& b) { b = "Step==          1\r\n"; }},
    {"empty", "is not a cavity checkpoint", [](std::string& b) { b.clear(); }},
    {"another_grid", "is for a 32 x 32 grid; this run's is 32 x 31", [](std::string&) {},
     "32\n31\n\n"},
    {"at_the_step_limit",
     "is damaged: its step 1000000 is not one a run writes a checkpoint at (1 to 999999)",
     [](std::string& b) { set_u32(b, 32, 1000000); rehash_header(b); }},
    {"far_past_the_step_limit",
     "is damaged: its step 2147483600 is not one a run writes a checkpoint at (1 to 999999)",
     [](std::string& b) { set_u32(b, 32, 2147483600u); rehash_header(b); }},
    {"before_any_step", "is damaged: its step 0 is not one a run writes a checkpoint at (1 to 999999)",
     [](std::string& b) { set_u32(b, 32, 0); rehash_header(b); }},
    {"a_negative_step",
     "is damaged: its step -50 is not one a run writes a checkpoint at (1 to 999999)",
     [](std::string& b) { set_u32(b, 32, static_cast<std::uint32_t>(-50)); rehash_header(b); }},
    {"reports_of_another_step", "is damaged: its step and its reports do not agree",
     [](std::string& b) { set_u32(b, 32, 300); rehash_header(b); }},
    {"a_residual_not_a_number",
     "is damaged: its residual or its velocity square sum is not a finite number",
     [](std::string& b) { set_u32(b, 36, 0x7fc00000u); rehash_header(b); }},
    {"a_negative_residual",
     "is damaged: its residual or its velocity square sum is not a finite number",
     [](std::string& b) { set_u32(b, 36, 0xbf800000u); rehash_header(b); }},
    {"an_infinite_square_sum",
     "is damaged: its residual or its velocity square sum is not a finite number",
     [](std::string& b) { set_u32(b, 40, 0x7f800000u); rehash_header(b); }},
    {"a_report_not_a_number", "is damaged: a report's residual is not a finite number",
     [](std::string& b) { set_u32(b, 96 + 4 * 2, 0xffc00000u); redigest(b); }},
    {"an_infinite_report", "is damaged: a report's residual is not a finite number",
     [](std::string& b) { set_u32(b, 96, 0x7f800000u); redigest(b); }},
    {"another_reynolds_number",
     "is for Reynolds number 100 (bits 42C80000); this run's is 101 (bits 42CA0000)",
     [](std::string&) {}, nullptr, "Reynolds number\r\n101\r\n"},
};

class refused_checkpoint : public testing::TestWithParam<refusal> {
 protected:
  // A real checkpoint of report 5 of the converging run, made once.
  static const std::string& real_checkpoint() {
    static const std::string bytes = [] {
      const golden_run& g = converging();
      const std::string dir = fresh_case("source", g);
      hold_and_kill(dir, options_in(dir, g, four_threads.env), g.result.size(), 5, 250);
      return read_file(dir + "/" + checkpoint_name);
    }();
    return bytes;
  }
};

TEST_P(refused_checkpoint, with_one_line_and_nothing_changed) {
  const refusal& c = GetParam();
  const golden_run& g = converging();
  std::string bytes = real_checkpoint();
  ASSERT_EQ(run::checkpoint_bytes(32, 32, 5), bytes.size());
  c.spoil(bytes);
  const std::string dir = fresh_case(c.name, g);
  if (c.parameters != nullptr) write_file(dir + "/Input_Parameters.Input", c.parameters);
  write_file(dir + "/" + checkpoint_name, bytes);
  const std::string earlier_result = "an earlier snapshot\r\n";
  write_file(dir + "/Result.dat", earlier_result);
  testutil::run_options options = options_in(dir, g, four_threads.env);
  if (c.typed != nullptr) options.input = c.typed;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string("cavity: checkpoint ") + checkpoint_name + " " + c.why + "\r\n", r.err);
  if (c.typed == nullptr) {
    EXPECT_TRUE(testutil::same_text(up_to_the_banner(g), r.out));
  }
  EXPECT_EQ(std::string::npos, r.out.find("Step=="));
  EXPECT_TRUE(bytes == read_file(dir + "/" + checkpoint_name)) << "the checkpoint was changed";
  EXPECT_EQ(earlier_result, read_file(dir + "/Result.dat"));
  EXPECT_FALSE(file_exists(dir + "/" + side_name));
}

INSTANTIATE_TEST_SUITE_P(files, refused_checkpoint, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal>& p) { return std::string(p.param.name); });

// How often: at every report with 0, at none of a short run's with the
// default or a long interval; whichever, a normal end leaves no checkpoint
// and no side file, not even one a killed run left.
TEST(checkpoint_cadence, follows_the_interval_and_a_normal_end_leaves_nothing) {
  const golden_run& g = converging();
  for (const char* every : {static_cast<const char*>(nullptr), "3600"}) {
    const std::string dir = fresh_case("cadence", g);
    hold_and_kill(dir, options_in(dir, g, four_threads.env, every), g.result.size(), 5, 0);
    EXPECT_FALSE(file_exists(dir + "/" + side_name)) << (every ? every : "default");
  }
  for (const char* every : {static_cast<const char*>(nullptr), "0", "3600"}) {
    const std::string dir = fresh_case("cadence-end", g);
    write_file(dir + "/" + side_name, "left by a killed run");
    const testutil::run_result r =
        testutil::run_program(CAVITY_BINARY, options_in(dir, g, four_threads.env, every));
    expect_golden_end(dir, r, g, every ? every : "default");
  }
}

// A checkpoint whose folder is missing is refused at the start, with the
// run-time error report naming its lock file, before the dialogue.
TEST(checkpoint_cadence, a_checkpoint_in_a_missing_folder_ends_the_run_with_a_report) {
  const golden_run& g = converging();
  const std::string dir = fresh_case("missing-folder", g);
  testutil::run_options options = options_in(dir, g, four_threads.env);
  options.env[0].second = "missing/state.ckpt";
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\r\nrun-time error F6416: OPEN(missing/state.ckpt.lock)\r\n- path not found\r\n", r.err);
  EXPECT_EQ("", r.out);
}

// A checkpoint that cannot be written ends the run like any file that
// cannot: with the run-time error report, at the first checkpoint, the
// earlier one kept.
TEST(checkpoint_cadence, a_checkpoint_that_cannot_be_written_ends_the_run_with_a_report) {
  const golden_run& g = converging();
  const std::string dir = fresh_case("unwritable", g);
  // Where its side file would go, a folder that cannot be removed.
  ASSERT_EQ(0, mkdir((dir + "/" + side_name).c_str(), 0777));
  write_file(dir + "/" + side_name + "/inside", "kept");
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options_in(dir, g, four_threads.env));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\r\nrun-time error F6414: OPEN(state.ckpt.partial)\r\n- access denied\r\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Step==          1"));
  EXPECT_EQ(std::string::npos, r.out.find("Step==          2"));
  EXPECT_EQ("kept", read_file(dir + "/" + side_name + "/inside"));
  EXPECT_FALSE(file_exists(dir + "/" + checkpoint_name));
}

}  // namespace
