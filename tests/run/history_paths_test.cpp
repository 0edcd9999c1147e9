// Where the residual history goes (CAVITY_HISTORY), as "Result.dat" goes: a
// link the running user (or the folder's owner) made is followed, one that
// another user planted in a sticky folder every user may write is not, and
// what is not a regular file (a pipe, a device, a folder) is refused before
// the dialogue, without waiting on it; whatever is refused stays as it was,
// byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/planted_links.hpp"
#include "util/run_program.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const char parameters[] = "Reynolds number\r\n100\r\n";
const uid_t nobody = 65534;

testutil::run_result run_in(const std::string& dir, const std::string& history,
                            bool unprivileged = false) {
  write_file(dir + "/Input_Parameters.Input", parameters);
  chmod((dir + "/Input_Parameters.Input").c_str(), 0644);
  testutil::run_options options;
  options.dir = dir;
  options.input = "12\n10\n\n";
  options.unset_env = {"COMSPEC", "CAVITY_HISTORY", "CAVITY_TOLERANCE", "CAVITY_CHECKPOINT"};
  options.env = {{"CAVITY_HISTORY", history}};
  options.unprivileged = unprivileged;
  // A run that waited on a pipe would run into this.
  options.timeout_seconds = 60;
  return testutil::run_program(CAVITY_BINARY, options);
}

// The history's lines without the header and the seconds: what a run of
// the same grid always writes.
std::string steps_and_residuals(const std::string& history) {
  std::string out;
  std::size_t at = history.find('\n');
  while (at != std::string::npos && at + 1 < history.size()) {
    const std::size_t end = history.find('\n', at + 1);
    const std::string line = history.substr(at + 1, end - at - 1);
    out += line.substr(0, line.rfind(',')) + "\n";
    at = end;
  }
  return out;
}

TEST(history_paths, a_link_planted_by_another_user_in_a_sticky_folder_is_not_followed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make links of other users and run as one";
  const auto& cases = testutil::planted_link_cases;
  const std::string reference = [] {
    const std::string dir = testutil::make_temp_dir("history-paths-plain");
    const testutil::run_result r = run_in(dir, "history.csv");
    EXPECT_EQ(0, r.status) << r.err;
    return steps_and_residuals(read_file(dir + "/history.csv"));
  }();
  ASSERT_FALSE(reference.empty());
  for (const testutil::link_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testutil::make_temp_dir("history-paths-planted");
    chmod(dir.c_str(), 01777);
    ASSERT_EQ(0, chown(dir.c_str(), c.folder_owner, c.folder_owner));
    const std::string elsewhere = testutil::make_temp_dir("history-paths-target");
    chmod(elsewhere.c_str(), 0777);
    const std::string target = elsewhere + "/victim";
    write_file(target, "precious\r\n");
    chmod(target.c_str(), 0666);
    const std::string name = dir + "/h.csv";
    ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
    ASSERT_EQ(0, lchown(name.c_str(), c.link_owner, c.link_owner));
    const testutil::run_result r = run_in(dir, name, c.run_as_nobody);
    if (c.refused) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("", r.out);  // before the dialogue
      EXPECT_EQ("cavity: CAVITY_HISTORY: \"" + name +
                    "\" is a symbolic link that another user made in a folder every user may "
                    "write: it is not followed\r\n",
                r.err);
      EXPECT_EQ("precious\r\n", read_file(target));
      EXPECT_FALSE(file_exists(dir + "/Result.dat"));
    } else {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(reference, steps_and_residuals(read_file(target)));
    }
    struct stat st;
    ASSERT_EQ(0, lstat(name.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  }
}

// A dangling link planted by another user creates nothing where it points.
TEST(history_paths, a_planted_dangling_link_creates_nothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user";
  const std::string dir = testutil::make_temp_dir("history-paths-dangling");
  chmod(dir.c_str(), 01777);
  const std::string target = testutil::make_temp_dir("history-paths-nowhere") + "/made";
  const std::string name = dir + "/h.csv";
  ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
  ASSERT_EQ(0, lchown(name.c_str(), nobody, nobody));
  const testutil::run_result r = run_in(dir, name);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is not followed")) << r.err;
  EXPECT_FALSE(file_exists(target));
}

// A named pipe (which another user can make in /tmp), with or without a
// reader, a device and a folder: refused at once, nothing written to them.
TEST(history_paths, what_is_not_a_regular_file_is_refused_without_waiting) {
  const std::string dir = testutil::make_temp_dir("history-paths-kinds");
  const std::string fifo = dir + "/fifo.csv";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  ASSERT_EQ(0, mkdir((dir + "/folder.csv").c_str(), 0777));
  ASSERT_EQ(0, symlink("fifo.csv", (dir + "/link-to-fifo.csv").c_str()));
  const std::string line_end = "\" (not a regular file: a pipe, a device or a folder)\r\n";
  for (const char* name : {"fifo.csv", "link-to-fifo.csv", "folder.csv", "/dev/null"}) {
    SCOPED_TRACE(name);
    const testutil::run_result r = run_in(dir, name);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::string("cavity: CAVITY_HISTORY: cannot write \"") + name + line_end, r.err);
  }
  // A reader waiting on the pipe gets nothing either.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const testutil::run_result r = run_in(dir, "fifo.csv");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("cavity: CAVITY_HISTORY: cannot write \"fifo.csv" + line_end, r.err);
  char byte = 0;
  EXPECT_EQ(0, read(reader, &byte, 1)) << "something was written into the pipe";
  close(reader);
  struct stat st;
  ASSERT_EQ(0, lstat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// In a sticky folder every user may write, another user's regular file or
// pipe at the history's path is theirs: refused before the dialogue with one
// line and left as it was (as the kernel's protected_regular and
// protected_fifos have it). The folder owner's file is written as one's own.
TEST(history_paths, another_users_file_or_pipe_in_a_sticky_folder_is_refused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  struct owned_case {
    const char* what;
    bool pipe;
    uid_t folder_owner;
    bool refused;
  };
  const owned_case cases[] = {
      {"another user's file", false, 0, true},
      {"another user's pipe", true, 0, true},
      {"the folder owner's file", false, nobody, false},
  };
  for (const owned_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testutil::make_temp_dir("history-paths-owned");
    chmod(dir.c_str(), 01777);
    ASSERT_EQ(0, chown(dir.c_str(), c.folder_owner, c.folder_owner));
    const std::string name = dir + "/h.csv";
    if (c.pipe) {
      ASSERT_EQ(0, mkfifo(name.c_str(), 0666));
    } else {
      write_file(name, "precious\r\n");
      chmod(name.c_str(), 0666);
    }
    ASSERT_EQ(0, chown(name.c_str(), nobody, nobody));
    // A reader on the pipe: a run that wrongly went ahead would not wait.
    const int reader = c.pipe ? open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const testutil::run_result r = run_in(dir, name);
    if (c.refused) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("", r.out);
      EXPECT_EQ("cavity: CAVITY_HISTORY: \"" + name +
                    "\" belongs to another user, in a folder every user may write: it is neither "
                    "written nor waited on\r\n",
                r.err);
      if (!c.pipe) {
        EXPECT_EQ("precious\r\n", read_file(name));
      }
      EXPECT_FALSE(file_exists(dir + "/Result.dat"));
    } else {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(0u, read_file(name).rfind("# tolerance=", 0));
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_EQ(0, read(reader, &byte, 1)) << "something was written into the pipe";
      close(reader);
    }
  }
}

}  // namespace
