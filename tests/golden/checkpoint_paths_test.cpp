// Where a checkpoint lives (CAVITY_CHECKPOINT), as a careless user and
// another user meet it, with the real program. By the one rule of every file
// the run opens ("Result.dat" keeps it too): a link that another user
// planted in a sticky folder every user may write is not followed, nor a file
// another user owns there trusted; a link of the user's own is written
// through, where it points. What is not a regular file is refused without
// waiting on it; a second run on a checkpoint that a run holds is refused at
// the start, naming it, and the first goes on untouched. Whatever is refused
// stays as it was, byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "util/checkpoint_runs.hpp"
#include "util/planted_links.hpp"
#include "util/run_program.hpp"

namespace {

using testutil::checkpoint_name;
using testutil::checkpoint_step;
using testutil::converging;
using testutil::expect_golden_end;
using testutil::file_exists;
using testutil::four_threads;
using testutil::fresh_case;
using testutil::golden_run;
using testutil::lock_name;
using testutil::options_in;
using testutil::read_file;
using testutil::side_name;
using testutil::write_file;

const uid_t nobody = 65534;

const char planted_why[] =
    "is a symbolic link that another user made in a folder every user may write: it is not "
    "followed";
const char foreign_why[] =
    "belongs to another user, in a folder every user may write: no run of yours wrote it, and it "
    "is not resumed from";
const char not_regular_why[] = "is not a regular file (a pipe, a device or a folder): it is not read";

std::string refusal(const std::string& path, const std::string& why) {
  return "cavity: checkpoint " + path + " " + why + "\r\n";
}

// A real checkpoint of report 5 of the converging run, made once.
const std::string& real_checkpoint() {
  static const std::string bytes = [] {
    const golden_run& g = converging();
    const std::string dir = fresh_case("paths-source", g);
    testutil::hold_and_kill(dir, options_in(dir, g, four_threads.env), g.result.size(), 5, 250);
    return read_file(dir + "/" + checkpoint_name);
  }();
  return bytes;
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A run folder that user nobody can work in too.
std::string open_case(const std::string& tag, const golden_run& g, mode_t mode = 0777) {
  const std::string dir = fresh_case(tag, g);
  chmod(dir.c_str(), mode);
  chmod((dir + "/Input_Parameters.Input").c_str(), 0644);
  return dir;
}

// A link at the checkpoint's path in a sticky folder, to a real checkpoint
// elsewhere: followed (and resumed from) only when it is the running user's
// or the folder owner's; else refused before the dialogue, the checkpoint it
// points to untouched.
TEST(checkpoint_paths, a_link_planted_by_another_user_in_a_sticky_folder_is_not_followed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make links of other users and run as one";
  const auto& cases = testutil::planted_link_cases;
  const golden_run& g = converging();
  for (const testutil::link_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = open_case("paths-planted", g, 01777);
    ASSERT_EQ(0, chown(dir.c_str(), c.folder_owner, c.folder_owner));
    const std::string elsewhere = testutil::make_temp_dir("paths-planted-target");
    chmod(elsewhere.c_str(), 0777);
    const std::string target = elsewhere + "/victim.ckpt";
    write_file(target, real_checkpoint());
    chmod(target.c_str(), 0666);
    if (c.run_as_nobody) {
      ASSERT_EQ(0, chown(target.c_str(), nobody, nobody));
    }
    const std::string path = dir + "/" + checkpoint_name;
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    ASSERT_EQ(0, lchown(path.c_str(), c.link_owner, c.link_owner));
    testutil::env_list env = four_threads.env;
    env.emplace_back("CAVITY_CHECKPOINT", path);
    testutil::run_options options = options_in(dir, g, env, "3600");
    options.unprivileged = c.run_as_nobody;
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
    EXPECT_TRUE(is_link(path)) << "the link stays a link";
    if (c.refused) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("", r.out);  // before the dialogue
      EXPECT_EQ(refusal(path, planted_why), r.err);
      EXPECT_TRUE(real_checkpoint() == read_file(target)) << "the checkpoint it points to changed";
      EXPECT_FALSE(file_exists(target + ".partial"));
      EXPECT_FALSE(file_exists(target + ".lock"));
      EXPECT_FALSE(file_exists(dir + "/Result.dat"));
    } else {
      // Resumed from where it points, written there, and removed there at the end.
      expect_golden_end(dir, r, g, c.what);
      EXPECT_FALSE(file_exists(target));
      EXPECT_FALSE(file_exists(target + ".partial"));
      EXPECT_FALSE(file_exists(target + ".lock"));
    }
  }
}

// A checkpoint that another user left in a sticky folder is not resumed
// from, nor deleted: its checksum says nothing of who wrote it. The folder
// owner's is trusted, as its links are.
TEST(checkpoint_paths, another_users_checkpoint_in_a_sticky_folder_is_refused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  const golden_run& g = converging();
  for (const uid_t folder_owner : {uid_t{0}, nobody}) {
    SCOPED_TRACE(folder_owner == 0 ? "root's folder" : "the file owner's folder");
    const std::string dir = open_case("paths-foreign", g, 01777);
    ASSERT_EQ(0, chown(dir.c_str(), folder_owner, folder_owner));
    const std::string path = dir + "/" + checkpoint_name;
    write_file(path, real_checkpoint());
    chmod(path.c_str(), 0644);
    ASSERT_EQ(0, chown(path.c_str(), nobody, nobody));
    const testutil::run_result r =
        testutil::run_program(CAVITY_BINARY, options_in(dir, g, four_threads.env, "3600"));
    if (folder_owner == 0) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("", r.out);
      EXPECT_EQ(refusal(checkpoint_name, foreign_why), r.err);
      EXPECT_TRUE(real_checkpoint() == read_file(path)) << "the checkpoint was changed";
      EXPECT_FALSE(file_exists(dir + "/" + side_name));
      EXPECT_FALSE(file_exists(dir + "/" + lock_name));
    } else {
      expect_golden_end(dir, r, g, "the folder owner's checkpoint");
    }
  }
}

// A pipe (another user can make one in /tmp), a device or a folder at the
// checkpoint's path, or at its lock file's: refused at once with one line,
// never waited on, and left as it was.
TEST(checkpoint_paths, what_is_not_a_regular_file_is_refused_without_waiting) {
  const golden_run& g = converging();
  const std::string dir = open_case("paths-kinds", g);
  ASSERT_EQ(0, mkfifo((dir + "/pipe.ckpt").c_str(), 0666));
  ASSERT_EQ(0, mkdir((dir + "/folder.ckpt").c_str(), 0777));
  ASSERT_EQ(0, symlink("pipe.ckpt", (dir + "/link-to-pipe.ckpt").c_str()));
  for (const char* path : {"pipe.ckpt", "link-to-pipe.ckpt", "folder.ckpt", "/dev/null"}) {
    SCOPED_TRACE(path);
    testutil::run_options options = options_in(dir, g, {{"CAVITY_CHECKPOINT", path}});
    options.timeout_seconds = 60;  // a run that waited on the pipe would run into this
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(refusal(path, not_regular_why), r.err);
  }
  // A pipe with a reader waiting on it gets nothing either.
  const int reader = open((dir + "/pipe.ckpt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testutil::run_options options = options_in(dir, g, {{"CAVITY_CHECKPOINT", "pipe.ckpt"}});
  options.timeout_seconds = 60;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(refusal("pipe.ckpt", not_regular_why), r.err);
  char byte = 0;
  EXPECT_EQ(0, read(reader, &byte, 1)) << "something was written into the pipe";
  close(reader);
  struct stat st;
  ASSERT_EQ(0, lstat((dir + "/pipe.ckpt").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(file_exists(dir + "/pipe.ckpt.lock"));
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));

  // The lock file's name taken by a pipe or a link: the checkpoint cannot be locked.
  const std::string victim = dir + "/victim";
  write_file(victim, "untouched\r\n");
  ASSERT_EQ(0, mkfifo((dir + "/" + lock_name).c_str(), 0666));
  ASSERT_EQ(0, symlink("victim", (dir + "/other.ckpt.lock").c_str()));
  for (const char* path : {checkpoint_name, "other.ckpt"}) {
    SCOPED_TRACE(path);
    testutil::run_options locked = options_in(dir, g, {{"CAVITY_CHECKPOINT", path}});
    locked.timeout_seconds = 60;
    const testutil::run_result l = testutil::run_program(CAVITY_BINARY, locked);
    EXPECT_EQ(1, l.status);
    EXPECT_EQ("", l.out);
    EXPECT_EQ(refusal(path, std::string("cannot be locked: ") + path +
                                ".lock is not a regular file"),
              l.err);
  }
  EXPECT_EQ("untouched\r\n", read_file(victim));
  ASSERT_EQ(0, lstat((dir + "/" + lock_name).c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(is_link(dir + "/other.ckpt.lock"));
}

// A link of the user's own at the checkpoint's path: every checkpoint is
// written where it points (the side file beside it), the link stays, and
// the run resumed through it ends as the run never stopped.
TEST(checkpoint_paths, the_users_own_link_is_written_through) {
  const golden_run& g = converging();
  const std::string dir = open_case("paths-own-link", g);
  ASSERT_EQ(0, mkdir((dir + "/keep").c_str(), 0777));
  const std::string path = dir + "/" + checkpoint_name;
  ASSERT_EQ(0, symlink("keep/real.ckpt", path.c_str()));
  testutil::hold_and_kill(dir, options_in(dir, g, four_threads.env), g.result.size(), 5, 250);
  EXPECT_TRUE(is_link(path)) << "the link was replaced";
  EXPECT_EQ(250, checkpoint_step(dir + "/keep/real.ckpt"));
  EXPECT_FALSE(file_exists(dir + "/keep/real.ckpt.partial"));
  EXPECT_FALSE(file_exists(dir + "/" + side_name));
  const testutil::piped_run p = testutil::run_reading_snapshots(
      dir, options_in(dir, g, testutil::reference.env), g.result.size());
  expect_golden_end(dir, p.r, g, "resumed through the link");
  EXPECT_TRUE(is_link(path));
  EXPECT_FALSE(file_exists(dir + "/keep/real.ckpt"));
  EXPECT_FALSE(file_exists(dir + "/keep/real.ckpt.lock"));
}

// Two runs on one checkpoint: the second to start is refused at once with
// one line naming the process of the first, and touches nothing; the first
// goes on to the end of the run that was never disturbed. A lock file that
// a killed run left holds no one back.
TEST(checkpoint_paths, a_second_run_on_a_held_checkpoint_is_refused_at_the_start) {
  const golden_run& g = converging();
  const std::string dir = open_case("paths-shared", g);
  const std::string other = open_case("paths-shared-other", g);
  const std::string path = dir + "/" + checkpoint_name;
  testutil::held_run first =
      testutil::start_piped(dir, options_in(dir, g, four_threads.env), 4096);
  ASSERT_GE(first.pid, 0);
  ASSERT_TRUE(testutil::read_piped(first, 5 * g.result.size()));
  // Held in its sixth snapshot, with the checkpoint of the fifth report in place.
  for (int wait = 0; wait < 30000 && checkpoint_step(path) != 250; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(250, checkpoint_step(path));
  const std::string held = read_file(path);
  const std::string expected_err = refusal(
      path, "is in use by another run (process " + std::to_string(first.pid) + "), which holds " +
                path + ".lock: two runs cannot share one checkpoint");
  // In the first run's folder, and in another folder by the same path.
  for (const std::string& where : {dir, other}) {
    SCOPED_TRACE(where);
    const testutil::run_result second = testutil::run_program(
        CAVITY_BINARY, options_in(where, g, {{"CAVITY_CHECKPOINT", path}}));
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("", second.out);
    EXPECT_EQ(expected_err, second.err);
  }
  EXPECT_TRUE(held == read_file(path)) << "the held checkpoint was changed";
  EXPECT_FALSE(file_exists(other + "/Result.dat"));
  const testutil::piped_run end = testutil::finish_piped(first, dir, g.result.size());
  expect_golden_end(dir, end.r, g, "the first run");

  // Killed, the run leaves its lock file; the next run takes it.
  testutil::hold_and_kill(dir, options_in(dir, g, four_threads.env), g.result.size(), 3, 150);
  EXPECT_TRUE(file_exists(dir + "/" + lock_name));
  const testutil::run_result next =
      testutil::run_program(CAVITY_BINARY, options_in(dir, g, four_threads.env));
  expect_golden_end(dir, next, g, "after a killed run");
}

// Whether the history is that of one whole run: its two header lines, then
// every step once and in order up to the last, nothing cut or zeroed.
void expect_whole_history(const std::string& history, const std::string& what) {
  ASSERT_EQ(0u, history.rfind("# tolerance=", 0)) << what << ": the history lost its start";
  EXPECT_EQ(std::string::npos, history.find('\0')) << what;
  std::size_t at = history.find('\n');
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(0u, history.compare(at + 1, 22, "step,residual,seconds\n")) << what;
  at += 23;
  int expected = 1;
  for (; at < history.size(); ++expected) {
    const std::size_t end = history.find('\n', at);
    ASSERT_NE(std::string::npos, end) << what << ": a cut line";
    ASSERT_EQ(std::to_string(expected) + ",", history.substr(at, history.find(',', at) - at + 1))
        << what;
    at = end + 1;
  }
  EXPECT_GT(expected, 1) << what;
}

// A second run with the same history and checkpoint as a live one is
// refused by the checkpoint's lock before it touches anything: the live
// run's history keeps every line from its start, and a history of its own
// the refused run would have made is not made.
TEST(checkpoint_paths, a_refused_second_run_leaves_the_live_runs_history_as_it_was) {
  const golden_run& g = converging();
  const std::string dir = open_case("paths-shared-history", g);
  const std::string path = dir + "/" + checkpoint_name;
  const std::string elsewhere = open_case("paths-shared-history-other", g);
  const std::string history = dir + "/h.csv";
  testutil::env_list env = four_threads.env;
  env.emplace_back("CAVITY_HISTORY", history);
  testutil::held_run first = testutil::start_piped(dir, options_in(dir, g, env), 4096);
  ASSERT_GE(first.pid, 0);
  ASSERT_TRUE(testutil::read_piped(first, 5 * g.result.size()));
  for (int wait = 0; wait < 30000 && checkpoint_step(path) != 250; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(250, checkpoint_step(path));
  const std::string so_far = read_file(history);
  ASSERT_FALSE(so_far.empty());
  for (const std::string& second_history : {history, elsewhere + "/other.csv"}) {
    SCOPED_TRACE(second_history);
    const testutil::run_result second = testutil::run_program(
        CAVITY_BINARY,
        options_in(elsewhere, g,
                   {{"CAVITY_CHECKPOINT", path}, {"CAVITY_HISTORY", second_history}}));
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("", second.out);
    EXPECT_EQ(0u, second.err.find("cavity: checkpoint " + path + " is in use by another run"))
        << second.err;
    EXPECT_EQ(0u, read_file(history).rfind(so_far, 0)) << "the live run's history was changed";
  }
  EXPECT_FALSE(file_exists(elsewhere + "/other.csv"));
  EXPECT_FALSE(file_exists(elsewhere + "/Result.dat"));
  const testutil::piped_run end = testutil::finish_piped(first, dir, g.result.size());
  expect_golden_end(dir, end.r, g, "the first run");
  expect_whole_history(read_file(history), "the first run's history");
}

// Every name in the folder with its kind and content (a pipe's is empty).
std::map<std::string, std::string> folder_state(const std::string& dir) {
  std::map<std::string, std::string> state;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return state;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "stdin.txt") continue;
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    state[name] = S_ISREG(st.st_mode)   ? "file:" + read_file(dir + "/" + name)
                  : S_ISFIFO(st.st_mode) ? std::string("pipe")
                  : S_ISLNK(st.st_mode)  ? std::string("link")
                                         : std::string("other");
  }
  closedir(listing);
  return state;
}

// A run with a history and a checkpoint that is refused for any of its
// paths, in a sticky folder every user may write, touches nothing there:
// no history cut or made, no lock file, nothing of "Result.dat".
TEST(checkpoint_paths, a_run_refused_for_a_path_touches_nothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make files and links of another user";
  enum class plant { result_link, result_pipe, history_file, history_folder };
  struct refused_case {
    const char* what;
    plant planted;
  };
  const refused_case cases[] = {
      {"another user's link at Result.dat", plant::result_link},
      {"another user's pipe at Result.dat", plant::result_pipe},
      {"another user's file at the history", plant::history_file},
      {"a folder at the history", plant::history_folder},
  };
  const golden_run& g = converging();
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = open_case("paths-refused", g, 01777);
    write_file(dir + "/" + checkpoint_name, real_checkpoint());
    const std::string elsewhere = testutil::make_temp_dir("paths-refused-target");
    switch (c.planted) {
      case plant::result_link:
        ASSERT_EQ(0, symlink((elsewhere + "/target").c_str(), (dir + "/Result.dat").c_str()));
        ASSERT_EQ(0, lchown((dir + "/Result.dat").c_str(), nobody, nobody));
        break;
      case plant::result_pipe:
        ASSERT_EQ(0, mkfifo((dir + "/Result.dat").c_str(), 0666));
        ASSERT_EQ(0, chown((dir + "/Result.dat").c_str(), nobody, nobody));
        break;
      case plant::history_file:
        write_file(dir + "/h.csv", "theirs\n");
        ASSERT_EQ(0, chown((dir + "/h.csv").c_str(), nobody, nobody));
        break;
      case plant::history_folder:
        ASSERT_EQ(0, mkdir((dir + "/h.csv").c_str(), 0777));
        break;
    }
    const auto before = folder_state(dir);
    testutil::env_list env = four_threads.env;
    env.emplace_back("CAVITY_HISTORY", "h.csv");
    testutil::run_options options = options_in(dir, g, env, "0");
    // A run that went ahead on the pipe would wait on it.
    options.timeout_seconds = 60;
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out) << "refused after the dialogue began";
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(before == folder_state(dir)) << "the folder changed: " << r.err;
    EXPECT_FALSE(file_exists(elsewhere + "/target"));
  }
}

// The run folder removed while the run goes on: the report says so (or that
// the path is gone), never that a file was read-only or locked.
TEST(checkpoint_paths, a_removed_run_folder_is_reported_as_such) {
  for (const int delay_ms : {150, 400, 700, 1000}) {
    SCOPED_TRACE(delay_ms);
    const std::string dir = testutil::make_temp_dir("paths-removed");
    write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
    testutil::run_options options;
    options.dir = dir;
    options.input = "96\n96\n\n";
    options.unset_env = {"COMSPEC", "CAVITY_HISTORY"};
    options.env = {{"CAVITY_CHECKPOINT", checkpoint_name}, {"CAVITY_CHECKPOINT_EVERY", "0"}};
    testutil::run_result r;
    std::thread run([&] { r = testutil::run_program(CAVITY_BINARY, options); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // The run may make a file in the folder while rm empties it: rm again until it is gone.
    int removed = -1;
    for (int attempt = 0; attempt < 100 && removed != 0; ++attempt)
      removed = std::system(("rm -rf '" + dir + "' 2>/dev/null").c_str());
    run.join();
    ASSERT_EQ(0, removed);
    if (r.status == 0) continue;  // it finished first
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("read-only or locked")) << r.err;
    // rm may take the side file out before the folder: that is said as it happened too.
    const bool said =
        r.err.find("- path not found\r\n") != std::string::npos ||
        r.err.find("- the file's folder was removed while the run went on") !=
            std::string::npos ||
        r.err.find("- the new content written beside the file was removed by another program") !=
            std::string::npos;
    EXPECT_TRUE(said) << r.err;
  }
}

}  // namespace
