// Whole runs with checkpoints, for the tests that stop and resume them: the
// golden cases as runs to compare with, a run held at a progress report by
// making "Result.dat" a pipe read snapshot by snapshot (the run waits in the
// next snapshot once the pipe is full) and killed there, a run read to its
// end through such a pipe, and the settings of the parts of a run.
#pragma once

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
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace testutil {

using env_list = std::vector<std::pair<std::string, std::string>>;

using checkpoint_clock = std::chrono::steady_clock;

inline const char checkpoint_name[] = "state.ckpt";
inline const char side_name[] = "state.ckpt.partial";
inline const char lock_name[] = "state.ckpt.lock";

// A whole run of the golden cases: what goes in and what must come out.
struct golden_run {
  std::string parameters, input, out, err, result;
  int status = 0;
  int n = 0, m = 0;
  int reports = 0;  // progress reports of the whole run
};

inline golden_run golden(const std::string& name, int n, int m) {
  const std::string at = fixture_path("golden/cases/" + name);
  golden_run g;
  g.parameters = read_file(at + "/Input_Parameters.Input");
  g.input = read_file(at + "/stdin");
  g.out = read_file(at + "/stdout");
  g.err = read_file(at + "/stderr");
  g.result = read_file(at + "/Result.dat.expected");
  g.status = std::stoi(read_file(at + "/exit_status"));
  g.n = n;
  g.m = m;
  for (std::size_t p = g.out.find("Step=="); p != std::string::npos; p = g.out.find("Step==", p + 1))
    ++g.reports;
  return g;
}

inline const golden_run& converging() {
  static const golden_run g = golden("grid-32x32-re100", 32, 32);  // 88 reports, then the stop
  return g;
}

inline run_options options_in(const std::string& dir, const golden_run& g, const env_list& env,
                                 const char* every = "0") {
  run_options options;
  options.dir = dir;
  options.input = g.input;
  options.unset_env = {"COMSPEC", "OMP_NUM_THREADS", "CAVITY_CHECKPOINT_EVERY"};
  options.env = {{"CAVITY_CHECKPOINT", checkpoint_name}};
  if (every != nullptr) options.env.emplace_back("CAVITY_CHECKPOINT_EVERY", every);
  for (const auto& e : env) options.env.push_back(e);
  return options;
}

inline std::string fresh_case(const std::string& tag, const golden_run& g) {
  const std::string dir = make_temp_dir("checkpoint-" + tag);
  write_file(dir + "/Input_Parameters.Input", g.parameters);
  return dir;
}

// The step of the whole checkpoint at `path`, 0 when there is none.
inline int checkpoint_step(const std::string& path) {
  if (!file_exists(path)) return 0;
  const std::string bytes = read_file(path);
  if (bytes.size() < run::checkpoint_header_bytes || bytes.compare(0, 8, "CAVITYCK") != 0) return 0;
  std::int32_t step = 0;
  std::memcpy(&step, bytes.data() + 32, sizeof step);
  return step;
}

// Starts the run with "Result.dat" a pipe, reads `snapshots` snapshots from
// it, waits until the checkpoint holds step `expect_step` (0: waits a little
// and expects none) and kills the run, which is held in its next snapshot.
inline void hold_and_kill(const std::string& dir, const run_options& options,
                   std::size_t snapshot_bytes, int snapshots, int expect_step) {
  const std::string pipe_path = dir + "/Result.dat";
  unlink(pipe_path.c_str());
  ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0666));
  const int fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // One page: the run can never be a whole snapshot ahead of the reader.
  ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
  const int pid = start_program(CAVITY_BINARY, options);
  const std::size_t want = snapshot_bytes * static_cast<std::size_t>(snapshots);
  std::size_t got = 0;
  std::vector<char> buffer(1 << 16);
  const auto deadline = checkpoint_clock::now() + std::chrono::seconds(300);
  while (got < want && checkpoint_clock::now() < deadline) {
    const ssize_t part = read(fd, buffer.data(), std::min(buffer.size(), want - got));
    if (part > 0)
      got += static_cast<std::size_t>(part);
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  bool step_seen = false;
  const auto settle =
      checkpoint_clock::now() + std::chrono::milliseconds(expect_step == 0 ? 300 : 30000);
  while (!step_seen && checkpoint_clock::now() < settle) {
    step_seen = expect_step != 0 && checkpoint_step(dir + "/" + checkpoint_name) == expect_step;
    if (!step_seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, wait_program(pid));
  close(fd);
  unlink(pipe_path.c_str());
  ASSERT_EQ(want, got) << "the run gave fewer snapshots than asked for";
  if (expect_step != 0)
    ASSERT_TRUE(step_seen) << "no checkpoint of step " << expect_step << " (found step "
                           << checkpoint_step(dir + "/" + checkpoint_name) << ")";
  else
    EXPECT_FALSE(file_exists(dir + "/" + checkpoint_name));
}

// A whole run with "Result.dat" a pipe that the test reads: the run as
// run_program gives it, with the last snapshot in place of the file, and
// how many snapshots it wrote (a resumed run writes none of those before
// its checkpoint).
struct piped_run {
  run_result r;
  std::string last;
  std::size_t snapshots = 0;
};

// A run started with "Result.dat" a pipe that the test reads, and what it
// has read from it so far.
struct held_run {
  int pid = -1;
  int fd = -1;
  std::string all;
};

inline held_run start_piped(const std::string& dir, const run_options& options,
                            std::size_t pipe_bytes = 0) {
  held_run h;
  const std::string pipe_path = dir + "/Result.dat";
  unlink(pipe_path.c_str());
  if (mkfifo(pipe_path.c_str(), 0666) != 0) return h;
  h.fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  // One page: the run can never be a whole snapshot ahead of the reader.
  if (pipe_bytes != 0) fcntl(h.fd, F_SETPIPE_SZ, static_cast<int>(pipe_bytes));
  h.pid = start_program(CAVITY_BINARY, options);
  return h;
}

// Reads until `bytes` have come in all; false when they did not come in time.
inline bool read_piped(held_run& h, std::size_t bytes) {
  std::vector<char> buffer(1 << 16);
  const auto deadline = checkpoint_clock::now() + std::chrono::seconds(300);
  while (h.all.size() < bytes && checkpoint_clock::now() < deadline) {
    const ssize_t part = read(h.fd, buffer.data(), std::min(buffer.size(), bytes - h.all.size()));
    if (part > 0)
      h.all.append(buffer.data(), static_cast<std::size_t>(part));
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return h.all.size() >= bytes;
}

// Reads the pipe until the run ends, and what the run then left: as
// run_program gives it, with the last snapshot in place of the file.
inline piped_run finish_piped(held_run& h, const std::string& dir, std::size_t snapshot_bytes) {
  piped_run out;
  std::vector<char> buffer(1 << 16);
  int status = 0;
  bool ended = false;
  const auto deadline = checkpoint_clock::now() + std::chrono::seconds(600);
  for (;;) {
    const ssize_t part = read(h.fd, buffer.data(), buffer.size());
    if (part > 0) {
      h.all.append(buffer.data(), static_cast<std::size_t>(part));
      continue;
    }
    if (ended) break;  // drained after the end
    if (waitpid(h.pid, &status, WNOHANG) == h.pid) {
      ended = true;
      continue;
    }
    if (checkpoint_clock::now() > deadline) {
      kill(h.pid, SIGKILL);
      waitpid(h.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(h.fd);
  unlink((dir + "/Result.dat").c_str());
  const std::string& all = h.all;
  out.r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.r.out = read_file(dir + "/stdout.txt");
  out.r.err = read_file(dir + "/stderr.txt");
  out.snapshots = all.size() / snapshot_bytes;
  if (all.size() >= snapshot_bytes) out.last = all.substr(all.size() - snapshot_bytes);
  if (all.size() % snapshot_bytes != 0) out.snapshots = static_cast<std::size_t>(-1);
  write_file(dir + "/Result.dat", out.last);
  return out;
}

inline piped_run run_reading_snapshots(const std::string& dir, const run_options& options,
                                       std::size_t snapshot_bytes) {
  held_run h = start_piped(dir, options);
  if (h.pid < 0) return piped_run{};
  return finish_piped(h, dir, snapshot_bytes);
}

// The run must end exactly as the golden run did, and leave no checkpoint.
inline void expect_golden_end(const std::string& dir, const run_result& r, const golden_run& g,
                       const std::string& what) {
  EXPECT_EQ(g.status, r.status) << what << ": " << r.err;
  EXPECT_TRUE(same_text(g.out, r.out)) << what << ": the transcript differs";
  EXPECT_EQ(g.err, r.err) << what;
  EXPECT_TRUE(g.result == read_file(dir + "/Result.dat")) << what << ": Result.dat differs";
  if (g.status == 0) {
    EXPECT_FALSE(file_exists(dir + "/" + checkpoint_name)) << what;
    EXPECT_FALSE(file_exists(dir + "/" + side_name)) << what;
    EXPECT_FALSE(file_exists(dir + "/" + lock_name)) << what;
  }
}

// The settings of a part of a run; a row code this processor lacks is skipped.
struct variant {
  const char* name;
  env_list env;
};

inline const variant reference{"reference", {{"CAVITY_KERNEL", "reference"}}};
inline const variant one_thread{"fast_1_thread", {{"CAVITY_THREADS", "1"}}};
inline const variant four_threads{"fast_4_threads", {{"CAVITY_THREADS", "4"}}};
inline const variant two_threads{"fast_2_threads", {{"CAVITY_THREADS", "2"}}};
inline const variant portable{"portable_3_threads", {{"CAVITY_THREADS", "3"}, {"CAVITY_ISA", "portable"}}};
inline const variant avx2{"avx2_2_threads", {{"CAVITY_THREADS", "2"}, {"CAVITY_ISA", "avx2"}}};
inline const variant avx512{"avx512", {{"CAVITY_ISA", "avx512"}}};

inline bool runs_here(const variant& v) {
  for (const auto& [name, value] : v.env)
    if (name == "CAVITY_ISA" && lattice::fast_row_code_named(value.c_str()) == nullptr) return false;
  return true;
}

}  // namespace testutil
