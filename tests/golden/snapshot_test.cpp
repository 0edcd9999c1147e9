// Snapshots as users meet them, from outside: a run killed or refused in the
// middle of rewriting "Result.dat" leaves the earlier whole snapshot, a
// reader never finds part of one, a full disk keeps the earlier file, and a
// link, a mode or a file of another kind stays what it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>

#include "util/error_report.hpp"
#include "util/run_program.hpp"
#include "util/side_files.hpp"
#include "util/whole_snapshot.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::snapshot_bytes;
using testutil::snapshot_fault;
using testutil::write_file;
using clock_type = std::chrono::steady_clock;

// The name the side file had before each run made its own: something
// planted there is no concern of any run.
const char old_side_name[] = "Result.dat.partial";

// Whether no side file of "Result.dat" is left in the folder.
bool no_side_files(const std::string& dir) {
  return testutil::side_files_of(dir + "/Result.dat").empty();
}

std::string fixture(const std::string& grid) {
  return read_file(testutil::fixture_path("golden/cases/" + grid + "/Result.dat.expected"));
}

long long size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The whole text of the file and the inode it was read from; false when
// it cannot be opened. An open file stays the snapshot it was, whatever
// takes its name meanwhile.
bool read_snapshot(const std::string& path, std::string& text, ino_t& inode) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  inode = st.st_ino;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t part = read(fd, text.data() + got, text.size() - got);
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  text.resize(got);
  close(fd);
  return true;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// Why a big run cannot be made here ("" when it can): the folder's disk
// and the free memory must hold it with room to spare.
std::string no_room_for(const std::string& dir, std::uint64_t disk, std::uint64_t memory) {
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return "cannot ask the file system for its free space";
  if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < disk)
    return "needs " + std::to_string(disk >> 20) + " MB free on disk";
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0 &&
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) < memory)
    return "needs " + std::to_string(memory >> 20) + " MB of free memory";
  return "";
}

testutil::run_options cavity_in(const std::string& dir, const std::string& typed) {
  testutil::run_options options;
  options.dir = dir;
  options.input = typed;
  options.unset_env = {"COMSPEC"};
  return options;
}

// A big run on a few threads, so that tests side by side leave each other room.
testutil::run_options big_run_in(const std::string& dir, const std::string& typed) {
  testutil::run_options options = cavity_in(dir, typed);
  options.env = {{"CAVITY_THREADS", "4"}};
  return options;
}

void remove_big_files(const std::string& dir) {
  unlink((dir + "/Result.dat").c_str());
  for (const std::string& side : testutil::side_files_of(dir + "/Result.dat")) unlink(side.c_str());
}

struct kill_case {
  const char* name;
  int signal;
};

void PrintTo(const kill_case& c, std::ostream* os) { *os << c.name; }

class killed_mid_snapshot : public testing::TestWithParam<kill_case> {};

// A 1024 x 1024 run is stopped a fifth of the way into its second or a
// later snapshot; "Result.dat" must then be the snapshot before, byte for
// byte, unless the new one took its place first.
TEST_P(killed_mid_snapshot, leaves_the_earlier_whole_snapshot) {
  const kill_case& c = GetParam();
  const int n = 1024, m = 1024;
  const long long bytes = static_cast<long long>(snapshot_bytes(n, m));
  const std::string dir = testutil::make_temp_dir(std::string("killed-") + c.name);
  const std::string why = no_room_for(dir, 4 * static_cast<std::uint64_t>(bytes), 1ull << 30);
  if (!why.empty()) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  const std::string result = dir + "/Result.dat";

  const int pid = testutil::start_program(CAVITY_BINARY, big_run_in(dir, "1024\n1024\n\n"));
  std::string earlier;
  ino_t earlier_inode = 0;
  bool stopped = false;
  // The bound only catches a hang: a loaded machine may take minutes to
  // reach the second snapshot of this grid.
  const auto deadline = clock_type::now() + std::chrono::seconds(600);
  while (!stopped && clock_type::now() < deadline) {
    const long long written = testutil::largest_side_file(result);
    const ino_t now_inode = inode_of(result);
    if (now_inode != 0 && now_inode != earlier_inode && written < 0) {
      // A new snapshot is in place and the next not yet begun: keep its text.
      read_snapshot(result, earlier, earlier_inode);
    } else if (now_inode != 0 && now_inode == earlier_inode && written >= bytes / 5 &&
               written < bytes) {
      kill(pid, c.signal);
      stopped = true;
    }
  }
  if (!stopped) kill(pid, SIGKILL);
  const int status = testutil::wait_program(pid);
  ASSERT_TRUE(stopped) << "no snapshot was seen being written beside Result.dat";
  EXPECT_EQ(128 + c.signal, status);
  ASSERT_EQ("", snapshot_fault(earlier, n, m)) << "the snapshot kept before the kill";

  const std::string left = read_file(result);
  EXPECT_EQ("", snapshot_fault(left, n, m));
  if (inode_of(result) == earlier_inode) {
    EXPECT_TRUE(left == earlier) << "Result.dat is not the snapshot before the kill";
  }
  // An interrupt or a termination removes the side file; a kill cannot.
  if (c.signal != SIGKILL) {
    EXPECT_TRUE(no_side_files(dir));
  }
  // The next run replaces what the killed one left beside the file.
  write_file(dir + "/Input_Parameters.Input", "Re\r\n10\r\n");
  const testutil::run_result next = testutil::run_program(CAVITY_BINARY, cavity_in(dir, "2\n1\n\n"));
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(fixture("grid-2x1-re10"), read_file(result));
  EXPECT_TRUE(no_side_files(dir));
  remove_big_files(dir);
}

INSTANTIATE_TEST_SUITE_P(signals, killed_mid_snapshot,
                         testing::Values(kill_case{"sigkill", SIGKILL},
                                         kill_case{"sigint", SIGINT},
                                         kill_case{"sigterm", SIGTERM}),
                         [](const testing::TestParamInfo<kill_case>& param) {
                           return std::string(param.param.name);
                         });

// A user plotting while the program runs: every look at "Result.dat" finds
// it missing (before the first snapshot) or holding one whole snapshot.
TEST(snapshot_reader, never_finds_part_of_a_snapshot) {
  const int n = 512, m = 512;
  const std::string dir = testutil::make_temp_dir("snapshot-reader");
  const std::string why = no_room_for(dir, 4 * snapshot_bytes(n, m), 512ull << 20);
  if (!why.empty()) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  const std::string result = dir + "/Result.dat";

  const int pid = testutil::start_program(CAVITY_BINARY, big_run_in(dir, "512\n512\n\n"));
  int whole = 0, missing = 0, replaced = 0;
  int made = 0;  // snapshots the run has put in place: its progress reports
  std::string fault;
  ino_t last_inode = 0;
  // Judged once the run has made 15 snapshots and the reader has seen a
  // few of them, however slow a loaded machine makes either; the bound only
  // catches a hang.
  const auto hang = clock_type::now() + std::chrono::seconds(900);
  for (long look = 0; fault.empty() && (made < 15 || replaced < 3) && clock_type::now() < hang;
       ++look) {
    if (look % 16 == 0) {
      const std::string out = read_file(dir + "/stdout.txt");
      made = 0;
      for (std::size_t p = out.find("Step=="); p != std::string::npos;
           p = out.find("Step==", p + 1))
        ++made;
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) break;  // ended (it was not to, this soon)
    }
    std::string text;
    ino_t inode = 0;
    if (!read_snapshot(result, text, inode)) {
      ++missing;
    } else {
      fault = snapshot_fault(text, n, m);
      ++whole;
      if (inode != last_inode) ++replaced;
      last_inode = inode;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  testutil::wait_program(pid);
  EXPECT_EQ("", fault) << "after " << whole << " whole samples";
  EXPECT_GE(made, 15) << "the run ended or hung after " << made << " snapshots";
  EXPECT_GE(replaced, 3) << "the reader saw " << replaced << " of the run's " << made
                         << " snapshots (" << whole << " samples, " << missing
                         << " before the first)";
  remove_big_files(dir);
}

// The run's folder made read-only while a snapshot is being written beside
// "Result.dat", in a run without checkpoints: the run goes on to its normal
// end (its snapshots written in place from then on), and the side file it
// can no longer remove is named at the end, one line, with nothing else on
// standard error; no side file stays unsaid.
TEST(snapshot_side_files, one_left_in_a_folder_made_read_only_is_named_at_the_end) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as another user for whom permissions hold";
  const int n = 256, m = 256;
  const std::string dir = testutil::make_temp_dir("snapshot-read-only-folder");
  const std::string why = no_room_for(dir, 4 * snapshot_bytes(n, m), 256ull << 20);
  if (!why.empty()) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
  const std::string result = dir + "/Result.dat";
  testutil::run_options options = big_run_in(dir, "256\n256\n\n");
  options.unprivileged = true;
  const int pid = testutil::start_program(CAVITY_BINARY, options);
  // A snapshot of the second report or later, begun beside the file.
  bool locked_out = false;
  const auto hang = clock_type::now() + std::chrono::seconds(600);
  while (!locked_out && clock_type::now() < hang) {
    if (file_exists(result) && testutil::largest_side_file(result) > 0) {
      ASSERT_EQ(0, chmod(dir.c_str(), 0555));
      locked_out = true;
    }
  }
  const int status = testutil::wait_program(pid);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(locked_out) << "no snapshot was seen being written beside Result.dat";
  EXPECT_EQ(0, status) << read_file(dir + "/stderr.txt");
  EXPECT_EQ("", snapshot_fault(read_file(result), n, m));
  std::string expected;
  for (const std::string& side : testutil::side_files_of(result))
    expected += "cavity: could not remove the side file " + side.substr(dir.size() + 1) +
                " (Permission denied): it is of no use, and may be removed\r\n";
  EXPECT_FALSE(expected.empty()) << "the snapshot took its place before the folder was locked";
  EXPECT_EQ(expected, read_file(dir + "/stderr.txt"));
  remove_big_files(dir);
}

// Runs side by side in one folder, as a user starting a second one by
// mistake: each writes its own side file, so every run finishes and
// "Result.dat" is always one whole snapshot, whichever rename came last.
struct side_by_side_case {
  const char* name;
  int runs;
  int killed;  // of them, killed with SIGKILL in the middle of a snapshot
};

void PrintTo(const side_by_side_case& c, std::ostream* os) { *os << c.name; }

class runs_side_by_side : public testing::TestWithParam<side_by_side_case> {};

TEST_P(runs_side_by_side, each_finishes_and_the_file_is_always_whole) {
  const side_by_side_case& c = GetParam();
  // 160 x 160 at Re 10: 77 snapshots of 2.2 MB in a few seconds.
  const int n = 160, m = 160;
  const std::string dir = testutil::make_temp_dir(std::string("side-by-side-") + c.name);
  const std::string why = no_room_for(dir, 4 * (c.runs + 1) * snapshot_bytes(n, m), 1ull << 30);
  if (!why.empty()) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n10\r\n");
  const std::string result = dir + "/Result.dat";
  // A file only its owner may read: no side file may ever be readable by more.
  write_file(result, "old snapshot\r\n");
  chmod(result.c_str(), 0600);

  std::vector<int> pids;
  std::vector<std::string> folders;
  for (int k = 0; k < c.runs; ++k) {
    // Each run's transcript in a folder of its own; the runs share `dir`.
    folders.push_back(testutil::make_temp_dir("side-by-side-run"));
    testutil::run_options options = cavity_in(folders.back(), "160\n160\n\n");
    // One thread each: a team waits for its slowest member at every step,
    // which a loaded machine makes slow.
    options.env = {{"CAVITY_THREADS", "1"}};
    options.args = {"-c", "cd '" + dir + "' && exec '" CAVITY_BINARY "'"};
    pids.push_back(testutil::start_program("/bin/sh", options));
  }
  std::string fault, wide_side;
  int samples = 0, killed = 0;
  // Until every run has ended, however slow a loaded machine makes them;
  // the bound only catches a hang.
  const auto deadline = clock_type::now() + std::chrono::seconds(1200);
  std::vector<bool> ended(pids.size(), false);
  std::vector<int> status(pids.size(), -1);
  while (clock_type::now() < deadline) {
    std::string text;
    ino_t inode = 0;
    if (read_snapshot(result, text, inode) && text != "old snapshot\r\n") {
      const std::string why_not = snapshot_fault(text, n, m);
      if (fault.empty() && !why_not.empty()) fault = why_not;
      ++samples;
    }
    for (const std::string& side : testutil::side_files_of(result)) {
      const unsigned mode = mode_of(side);
      if ((mode & 077) != 0 && wide_side.empty())
        wide_side = side + " has mode " + std::to_string(mode);
    }
    // The first runs are killed while a snapshot is being written beside the file.
    if (killed < c.killed && testutil::largest_side_file(result) >
                                 static_cast<long long>(snapshot_bytes(n, m) / 5)) {
      kill(pids[static_cast<std::size_t>(killed)], SIGKILL);
      ++killed;
    }
    bool all_ended = true;
    for (std::size_t k = 0; k < pids.size(); ++k) {
      if (ended[k]) continue;
      int raw = 0;
      if (waitpid(pids[k], &raw, WNOHANG) == pids[k]) {
        ended[k] = true;
        status[k] = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        all_ended = false;
      }
    }
    if (all_ended) break;
  }
  for (std::size_t k = 0; k < pids.size(); ++k)
    if (!ended[k]) {
      kill(pids[k], SIGKILL);
      status[k] = testutil::wait_program(pids[k]);
    }
  EXPECT_EQ(c.killed, killed) << "no snapshot was seen being written";
  EXPECT_EQ("", fault) << "after " << samples << " samples";
  EXPECT_EQ("", wide_side);
  const std::string finished = read_file(folders.back() + "/stdout.txt");
  for (std::size_t k = 0; k < pids.size(); ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    if (static_cast<int>(k) < killed) {
      EXPECT_EQ(128 + SIGKILL, status[k]);
      continue;
    }
    EXPECT_EQ(0, status[k]);
    EXPECT_EQ("", read_file(folders[k] + "/stderr.txt"));
    EXPECT_EQ(finished, read_file(folders[k] + "/stdout.txt"));
  }
  EXPECT_NE(std::string::npos, finished.find("Thanks For Using This Code."));
  EXPECT_EQ("", snapshot_fault(read_file(result), n, m));
  EXPECT_EQ(0600u, mode_of(result));
  // The last run to write swept what the killed ones left.
  EXPECT_TRUE(no_side_files(dir));
  remove_big_files(dir);
}

INSTANTIATE_TEST_SUITE_P(runs, runs_side_by_side,
                         testing::Values(side_by_side_case{"two", 2, 0},
                                         side_by_side_case{"four", 4, 0},
                                         side_by_side_case{"four_two_killed", 4, 2}),
                         [](const testing::TestParamInfo<side_by_side_case>& param) {
                           return std::string(param.param.name);
                         });

// Both runs killed in the middle of their snapshots: the file stays whole.
TEST(runs_side_by_side_killed, both_killed_mid_snapshot_leave_a_whole_file) {
  const int n = 256, m = 256;
  const std::string dir = testutil::make_temp_dir("side-by-side-both-killed");
  const std::string why = no_room_for(dir, 8 * snapshot_bytes(n, m), 1ull << 30);
  if (!why.empty()) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  const std::string result = dir + "/Result.dat";
  std::vector<int> pids;
  for (int k = 0; k < 2; ++k) {
    // The transcripts go elsewhere; the runs work in the same folder.
    testutil::run_options options = cavity_in(testutil::make_temp_dir("side-by-side-both-killed-run"), "256\n256\n\n");
    options.env = {{"CAVITY_THREADS", "1"}};
    options.args = {"-c", "cd '" + dir + "' && exec '" CAVITY_BINARY "'"};
    pids.push_back(testutil::start_program("/bin/sh", options));
  }
  const int a = pids[0], b = pids[1];
  bool stopped = false;
  const auto deadline = clock_type::now() + std::chrono::seconds(180);
  while (!stopped && clock_type::now() < deadline) {
    // Both side files begun, the file already holding a snapshot.
    const std::vector<std::string> sides = testutil::side_files_of(result);
    int writing = 0;
    for (const std::string& side : sides)
      if (size_of(side) > 0) ++writing;
    if (writing >= 2 && file_exists(result)) {
      kill(a, SIGKILL);
      kill(b, SIGKILL);
      stopped = true;
    }
  }
  if (!stopped) {
    kill(a, SIGKILL);
    kill(b, SIGKILL);
  }
  testutil::wait_program(a);
  testutil::wait_program(b);
  ASSERT_TRUE(stopped) << "the two runs were never seen writing at once";
  EXPECT_EQ("", snapshot_fault(read_file(result), n, m));
  // The next run sweeps both side files away.
  write_file(dir + "/Input_Parameters.Input", "Re\r\n10\r\n");
  const testutil::run_result next = testutil::run_program(CAVITY_BINARY, cavity_in(dir, "2\n1\n\n"));
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(fixture("grid-2x1-re10"), read_file(result));
  EXPECT_TRUE(no_side_files(dir));
  remove_big_files(dir);
}

// A small file system of its own, where the test may mount one.
class small_disk : public testing::Test {
 protected:
  // Mounts a tmpfs of `kilobytes` on a fresh folder; false, with the
  // reason in `why`, where that is not allowed.
  bool mount_small_disk(int kilobytes) {
    dir = testutil::make_temp_dir("small-disk");
    const std::string size = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      why = std::string("cannot mount a tmpfs here (needs root): ") + std::strerror(errno);
      return false;
    }
    mounted = true;
    return true;
  }
  void TearDown() override {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
  std::string dir, why;
  bool mounted = false;
};

// What "Result.dat" holds after the run.
enum class left_behind { new_result, earlier, none };

struct disk_case {
  const char* name;
  int kilobytes;        // the tmpfs, in pages of 4 KB
  const char* earlier;  // the grid of the earlier run's file, or nullptr: none
  int status;
  left_behind result;
};

void PrintTo(const disk_case& c, std::ostream* os) { *os << c.name; }

// A 20 x 12 run (89 snapshots of 22,994 bytes, 6 pages); the parameter file
// takes a page and the earlier file 6 (an older 20 x 12 one) or 1 (2 x 1).
const disk_case disk_cases[] = {
    {"room_for_two_snapshots", 64, "grid-20x12-re200", 0, left_behind::new_result},
    // 1 page free: only the old snapshot's room lets the new one in.
    {"room_only_in_place", 32, "grid-20x12-re200", 0, left_behind::new_result},
    // 4 pages free and 1 held: no room either way.
    {"no_room_either_way", 24, "grid-2x1-re10", 1, left_behind::earlier},
    {"no_room_and_no_earlier_file", 12, nullptr, 1, left_behind::none},
};

class full_disk : public small_disk, public testing::WithParamInterface<disk_case> {};

TEST_P(full_disk, keeps_the_earlier_whole_file_or_writes_where_it_fits) {
  const disk_case& c = GetParam();
  if (!mount_small_disk(c.kilobytes)) GTEST_SKIP() << why;
  write_file(dir + "/Input_Parameters.Input", "Re\r\n200\r\n");
  std::string earlier;
  if (c.earlier) {
    earlier = fixture(c.earlier);
    // An older run of the same grid differs from this one's result.
    for (char& ch : earlier)
      if (ch == '1') ch = '2';
    write_file(dir + "/Result.dat", earlier);
  }
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, cavity_in(dir, "20\n12\n\n"));
  EXPECT_EQ(c.status, r.status);
  if (c.status == 1) {
    EXPECT_EQ(testutil::error_report("F6422: WRITE(Result.dat)", "disk full"), r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Step=="));
  }
  switch (c.result) {
    case left_behind::new_result: EXPECT_EQ(fixture("grid-20x12-re200"), read_file(dir + "/Result.dat")); break;
    case left_behind::earlier: EXPECT_EQ(earlier, read_file(dir + "/Result.dat")); break;
    case left_behind::none: EXPECT_FALSE(file_exists(dir + "/Result.dat")); break;
  }
  EXPECT_TRUE(no_side_files(dir));
}

INSTANTIATE_TEST_SUITE_P(cases, full_disk, testing::ValuesIn(disk_cases),
                         [](const testing::TestParamInfo<disk_case>& param) {
                           return std::string(param.param.name);
                         });

// The files a user may have made "Result.dat": each keeps its kind, its
// link and its mode, and ends with the run's last snapshot.
class result_kinds : public testing::Test {
 protected:
  void SetUp() override {
    dir = testutil::make_temp_dir("result-kind");
    chmod(dir.c_str(), 0777);
    write_file(dir + "/Input_Parameters.Input", "Re\r\n20\r\n");
  }
  // An 8 x 6 run: ten snapshots and the final one.
  testutil::run_result run(bool unprivileged = false) {
    testutil::run_options options = cavity_in(dir, "8\n6\n\n");
    options.unprivileged = unprivileged;
    return testutil::run_program(CAVITY_BINARY, options);
  }
  std::string dir;
  const std::string expected = fixture("grid-8x6-re20");
};

TEST_F(result_kinds, regular_file_keeps_its_mode) {
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  chmod((dir + "/Result.dat").c_str(), 0604);
  const testutil::run_result r = run();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  EXPECT_EQ(0604u, mode_of(dir + "/Result.dat"));
  EXPECT_TRUE(no_side_files(dir));
}

TEST_F(result_kinds, symbolic_link_stays_and_its_target_is_replaced) {
  ASSERT_EQ(0, mkdir((dir + "/plots").c_str(), 0777));
  write_file(dir + "/plots/latest.dat", "old snapshot\r\n");
  chmod((dir + "/plots/latest.dat").c_str(), 0640);
  ASSERT_EQ(0, symlink("plots/latest.dat", (dir + "/Result.dat").c_str()));
  const testutil::run_result r = run();
  EXPECT_EQ(0, r.status) << r.err;
  char link[256] = {};
  ASSERT_GT(readlink((dir + "/Result.dat").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ("plots/latest.dat", link);
  EXPECT_EQ(expected, read_file(dir + "/plots/latest.dat"));
  EXPECT_EQ(0640u, mode_of(dir + "/plots/latest.dat"));
  EXPECT_TRUE(no_side_files(dir));
  EXPECT_TRUE(testutil::side_files_of(dir + "/plots/latest.dat").empty());
}

// "Result.dat" a link to the standard output or error where that stream is
// a pipe (the system's link names "pipe:[...]", no path): each snapshot is
// written into the pipe in place, as to any pipe or device, and the run
// ends as usual.
TEST_F(result_kinds, link_to_a_standard_stream_that_is_a_pipe_gets_every_snapshot) {
  const std::string golden = testutil::fixture_path("golden/cases/grid-8x6-re20");
  const std::string transcript = read_file(golden + "/stdout");
  for (const char* stream : {"/dev/stdout", "/dev/stderr", "/proc/self/fd/1"}) {
    SCOPED_TRACE(stream);
    unlink((dir + "/Result.dat").c_str());
    ASSERT_EQ(0, symlink(stream, (dir + "/Result.dat").c_str()));
    const testutil::run_result r = run();
    EXPECT_EQ(0, r.status) << r.err;
    const std::string& piped = std::string(stream) == "/dev/stderr" ? r.err : r.out;
    std::size_t snapshots = 0;
    for (std::size_t at = piped.find(expected); at != std::string::npos;
         at = piped.find(expected, at + 1))
      ++snapshots;
    // The final snapshot whole, among the ten of the reports.
    EXPECT_EQ(1u, snapshots);
    std::size_t headers = 0;
    for (std::size_t at = piped.find(" VARIABLES ="); at != std::string::npos;
         at = piped.find(" VARIABLES =", at + 1))
      ++headers;
    EXPECT_EQ(11u, headers);
    if (std::string(stream) == "/dev/stderr") {
      EXPECT_EQ(transcript, r.out);
    } else {
      EXPECT_EQ("", r.err);
    }
    struct stat st;
    ASSERT_EQ(0, lstat((dir + "/Result.dat").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(no_side_files(dir));
  }
}

// A second name of the file sees every snapshot, as it always did.
TEST_F(result_kinds, file_with_a_second_name_is_written_in_place) {
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  ASSERT_EQ(0, link((dir + "/Result.dat").c_str(), (dir + "/copy.dat").c_str()));
  const testutil::run_result r = run();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  EXPECT_EQ(expected, read_file(dir + "/copy.dat"));
}

// Nothing can be created in the folder, but the file may be written.
TEST_F(result_kinds, writable_file_in_a_read_only_folder_is_written_in_place) {
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  chmod((dir + "/Result.dat").c_str(), 0666);
  chmod(dir.c_str(), 0555);
  const testutil::run_result r = run(true);
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  EXPECT_TRUE(no_side_files(dir));
}

// Another user's file that this one may write, in a sticky folder (as in
// /tmp): it keeps its owner, and the run its snapshots.
TEST_F(result_kinds, another_users_file_in_a_sticky_folder_is_written_in_place) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  chmod((dir + "/Result.dat").c_str(), 0666);
  chmod(dir.c_str(), 01777);
  const testutil::run_result r = run(true);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  struct stat st;
  ASSERT_EQ(0, stat((dir + "/Result.dat").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_TRUE(no_side_files(dir));
}

// A file mounted on the name (a container's bind mount) cannot be renamed
// over; it still gets every snapshot.
TEST_F(result_kinds, file_mounted_on_the_name_is_written_in_place) {
  const std::string outside = testutil::make_temp_dir("result-kind-mount") + "/shared.dat";
  write_file(outside, "old snapshot\r\n");
  write_file(dir + "/Result.dat", "");
  if (mount(outside.c_str(), (dir + "/Result.dat").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount a file here (needs root): " << std::strerror(errno);
  const testutil::run_result r = run();
  umount2((dir + "/Result.dat").c_str(), MNT_DETACH);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(outside));
  EXPECT_TRUE(no_side_files(dir));
}

// A side file left by a killed run, even one that may not be written, is
// replaced and then gone.
TEST_F(result_kinds, stale_side_file_is_replaced) {
  // At the old fixed name and at a name of the present kind.
  for (const std::string& name : {std::string(old_side_name), std::string(old_side_name) + ".99999.00000000deadbeef"}) {
    write_file(dir + "/" + name, std::string(100000, 'x'));
    chmod((dir + "/" + name).c_str(), 0444);
  }
  const testutil::run_result r = run(true);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  EXPECT_TRUE(no_side_files(dir));
}

// What another user planted at the names of side files, old and new, in a
// sticky folder that everyone may write: it is neither followed, removed
// nor written, and the run still replaces "Result.dat" whole each time.
TEST_F(result_kinds, things_planted_at_side_file_names_are_left_alone) {
  chmod(dir.c_str(), 01777);
  const std::string victim_dir = testutil::make_temp_dir("result-kind-victim");
  const std::string victim = victim_dir + "/secret";
  write_file(victim, "nobody else's\r\n");
  chmod(victim.c_str(), 0600);
  const std::string planted_link = dir + "/" + old_side_name;
  const std::string planted_fifo = dir + "/Result.dat.partial.1.0000000000000000";
  const std::string planted_folder = dir + "/Result.dat.partial.2.0000000000000000";
  const std::string planted_new_link = dir + "/Result.dat.partial.3.0000000000000000";
  ASSERT_EQ(0, symlink(victim.c_str(), planted_link.c_str()));
  ASSERT_EQ(0, mkfifo(planted_fifo.c_str(), 0666));
  ASSERT_EQ(0, mkdir(planted_folder.c_str(), 0777));
  ASSERT_EQ(0, symlink(victim.c_str(), planted_new_link.c_str()));
  if (getuid() == 0) {
    for (const std::string& planted : {planted_link, planted_fifo, planted_folder, planted_new_link})
      ASSERT_EQ(0, lchown(planted.c_str(), 65534, 65534));
  }
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  // Held open, the old file keeps its inode: a later snapshot cannot be
  // given the same number once the old one is replaced.
  const int held = open((dir + "/Result.dat").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const ino_t before = inode_of(dir + "/Result.dat");
  const testutil::run_result r = run();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, read_file(dir + "/Result.dat"));
  EXPECT_NE(before, inode_of(dir + "/Result.dat")) << "written in place, not replaced";
  char kept[32] = {};
  EXPECT_EQ(14, pread(held, kept, sizeof kept, 0));
  EXPECT_STREQ("old snapshot\r\n", kept) << "the old file was written";
  close(held);
  EXPECT_EQ("nobody else's\r\n", read_file(victim));
  struct stat st;
  ASSERT_EQ(0, lstat(planted_link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, lstat(planted_fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(0, lstat(planted_folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(0, lstat(planted_new_link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(4u, testutil::side_files_of(dir + "/Result.dat").size());
}

}  // namespace
