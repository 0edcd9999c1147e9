// The platform's rule for the names the program opens, and the files built
// on it: where a name leads (resolve_name), reading a file back
// (open_existing), a stream written from its start (create_stream), a lock
// file held by one process at a time (hold_lock), and what a replacement
// says when its folder or its side file went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "util/run_program.hpp"

namespace {

using platform::io_status;
using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const uid_t nobody = 65534;

std::string resolved(const std::string& name, io_status expected = io_status::ok) {
  std::string target = "(unchanged)";
  EXPECT_EQ(expected, platform::resolve_name(name.c_str(), target)) << name;
  return target;
}

TEST(resolve_name, follows_the_users_own_links_to_their_end) {
  const std::string dir = testutil::make_temp_dir("names-chain");
  write_file(dir + "/real", "x");
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0777));
  ASSERT_EQ(0, symlink("../real", (dir + "/sub/up").c_str()));
  ASSERT_EQ(0, symlink("sub/up", (dir + "/first").c_str()));
  ASSERT_EQ(0, symlink((dir + "/first").c_str(), (dir + "/absolute").c_str()));
  ASSERT_EQ(0, symlink("missing", (dir + "/dangling").c_str()));
  EXPECT_EQ(dir + "/real", resolved(dir + "/real"));
  EXPECT_EQ(dir + "/sub/../real", resolved(dir + "/first"));
  EXPECT_EQ(dir + "/sub/../real", resolved(dir + "/absolute"));
  // A missing name, and a dangling link's missing end.
  EXPECT_EQ(dir + "/none", resolved(dir + "/none"));
  EXPECT_EQ(dir + "/missing", resolved(dir + "/dangling"));
  // A loop.
  ASSERT_EQ(0, symlink("loop-b", (dir + "/loop-a").c_str()));
  ASSERT_EQ(0, symlink("loop-a", (dir + "/loop-b").c_str()));
  resolved(dir + "/loop-a", io_status::link_loop);
}

// The system's link of a pipe names no path: the chain ends at it, and it
// still leads where it leads.
TEST(resolve_name, a_link_of_the_system_that_names_no_path_ends_the_chain) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(name, resolved(name));
  close(ends[0]);
  close(ends[1]);
}

// In a sticky folder every user may write, another user's link is not
// followed, wherever it stands in the chain; the user's own and the folder
// owner's are.
TEST(resolve_name, a_link_planted_by_another_user_in_a_sticky_folder_is_refused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make links of other users";
  const std::string dir = testutil::make_temp_dir("names-sticky");
  chmod(dir.c_str(), 01777);
  const std::string plain = testutil::make_temp_dir("names-plain");
  write_file(plain + "/real", "x");
  ASSERT_EQ(0, symlink((plain + "/real").c_str(), (dir + "/planted").c_str()));
  ASSERT_EQ(0, lchown((dir + "/planted").c_str(), nobody, nobody));
  ASSERT_EQ(0, symlink((plain + "/real").c_str(), (dir + "/own").c_str()));
  // The user's own link, in a plain folder, to the planted one.
  ASSERT_EQ(0, symlink((dir + "/planted").c_str(), (plain + "/via").c_str()));
  resolved(dir + "/planted", io_status::planted_link);
  resolved(plain + "/via", io_status::planted_link);
  EXPECT_EQ(plain + "/real", resolved(dir + "/own"));
  // The folder owner's link.
  ASSERT_EQ(0, chown(dir.c_str(), nobody, nobody));
  EXPECT_EQ(plain + "/real", resolved(dir + "/planted"));
}

TEST(open_existing, refuses_what_is_not_a_regular_file_without_waiting) {
  const std::string dir = testutil::make_temp_dir("names-existing");
  ASSERT_EQ(0, mkfifo((dir + "/pipe").c_str(), 0666));
  ASSERT_EQ(0, mkdir((dir + "/folder").c_str(), 0777));
  write_file(dir + "/file", "content");
  for (const std::string& name : {dir + "/pipe", dir + "/folder", std::string("/dev/null")}) {
    platform::file f;
    EXPECT_EQ(io_status::not_regular, platform::open_existing(name.c_str(), f)) << name;
  }
  platform::file f;
  EXPECT_EQ(io_status::not_found, platform::open_existing((dir + "/none").c_str(), f));
  ASSERT_EQ(io_status::ok, platform::open_existing((dir + "/file").c_str(), f));
  char text[16] = {};
  EXPECT_EQ(7, platform::read_file(f, text, sizeof text));
  EXPECT_STREQ("content", text);
  platform::close_file(f);
}

TEST(open_existing, another_users_file_in_a_sticky_folder_is_not_read_back) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  const std::string dir = testutil::make_temp_dir("names-foreign");
  chmod(dir.c_str(), 01777);
  write_file(dir + "/theirs", "planted");
  ASSERT_EQ(0, chown((dir + "/theirs").c_str(), nobody, nobody));
  write_file(dir + "/mine", "mine");
  platform::file f;
  EXPECT_EQ(io_status::foreign_file, platform::open_existing((dir + "/theirs").c_str(), f));
  ASSERT_EQ(io_status::ok, platform::open_existing((dir + "/mine").c_str(), f));
  platform::close_file(f);
  // In a folder that is not sticky, or the folder owner's: read back.
  ASSERT_EQ(0, chown(dir.c_str(), nobody, nobody));
  ASSERT_EQ(io_status::ok, platform::open_existing((dir + "/theirs").c_str(), f));
  platform::close_file(f);
  chmod(dir.c_str(), 0777);
  ASSERT_EQ(0, chown(dir.c_str(), 0, 0));
  ASSERT_EQ(io_status::ok, platform::open_existing((dir + "/theirs").c_str(), f));
  platform::close_file(f);
}

TEST(create_stream, cuts_a_regular_file_and_refuses_anything_else_untouched) {
  const std::string dir = testutil::make_temp_dir("names-stream");
  write_file(dir + "/old", "a longer old content");
  ASSERT_EQ(0, symlink("old", (dir + "/link").c_str()));
  io_status status = io_status::failed;
  std::FILE* stream = platform::create_stream((dir + "/link").c_str(), status);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(io_status::ok, status);
  std::fputs("new", stream);
  std::fclose(stream);
  EXPECT_EQ("new", read_file(dir + "/old"));
  struct stat st;
  ASSERT_EQ(0, lstat((dir + "/link").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(0, mkfifo((dir + "/pipe").c_str(), 0666));
  const int reader = open((dir + "/pipe").c_str(), O_RDONLY | O_NONBLOCK);
  for (const std::string& name : {dir + "/pipe", dir, std::string("/dev/null")}) {
    EXPECT_EQ(nullptr, platform::create_stream(name.c_str(), status)) << name;
    EXPECT_EQ(io_status::not_regular, status) << name;
  }
  close(reader);
  EXPECT_EQ(nullptr, platform::create_stream((dir + "/none/file").c_str(), status));
  EXPECT_EQ(io_status::not_found, status);
}

// Another user's pipe in a sticky folder every user may write is neither
// opened nor waited on by any opening, and for a file written whole from
// its start (the history) neither is their regular file: refused, looked at
// first without touching anything, and left as it was. One's own pipe, the
// folder owner's, and a pipe in a folder that is not sticky stay usable.
TEST(foreign_files, another_users_pipe_or_file_in_a_sticky_folder_is_refused_untouched) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  struct foreign_case {
    const char* what;
    bool pipe;
    uid_t owner, folder_owner;
    mode_t folder_mode;
    bool through_link;  // reached by the running user's own link from a plain folder
    io_status any_use, whole_file;  // look_at_name(name, false) and (name, true)
  };
  const foreign_case cases[] = {
      {"another user's pipe in a sticky folder", true, nobody, 0, 01777, false,
       io_status::foreign_file, io_status::foreign_file},
      {"another user's file in a sticky folder", false, nobody, 0, 01777, false, io_status::ok,
       io_status::foreign_file},
      {"another user's pipe there through one's own link", true, nobody, 0, 01777, true,
       io_status::foreign_file, io_status::foreign_file},
      {"the folder owner's pipe", true, nobody, nobody, 01777, false, io_status::ok,
       io_status::not_regular},
      {"another user's pipe in a folder that is not sticky", true, nobody, 0, 0777, false,
       io_status::ok, io_status::not_regular},
      {"one's own pipe in a sticky folder", true, 0, 0, 01777, false, io_status::ok,
       io_status::not_regular},
      {"one's own file in a sticky folder", false, 0, 0, 01777, false, io_status::ok,
       io_status::ok},
  };
  for (const foreign_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testutil::make_temp_dir("names-foreign-kinds");
    ASSERT_EQ(0, chmod(dir.c_str(), c.folder_mode));
    ASSERT_EQ(0, chown(dir.c_str(), c.folder_owner, c.folder_owner));
    const std::string file = dir + "/theirs";
    if (c.pipe) {
      ASSERT_EQ(0, mkfifo(file.c_str(), 0666));
    } else {
      write_file(file, "theirs");
    }
    ASSERT_EQ(0, chown(file.c_str(), c.owner, c.owner));
    std::string name = file;
    if (c.through_link) {
      name = testutil::make_temp_dir("names-foreign-link") + "/mine";
      ASSERT_EQ(0, symlink(file.c_str(), name.c_str()));
    }
    // Held open for writing, so that an opening that wrongly goes ahead
    // does not wait for a writer: it is seen by its status instead.
    const int holder = c.pipe ? open(file.c_str(), O_RDWR | O_NONBLOCK) : -1;
    EXPECT_EQ(c.any_use, platform::look_at_name(name.c_str(), false));
    EXPECT_EQ(c.whole_file, platform::look_at_name(name.c_str(), true));
    const io_status opened = c.any_use == io_status::foreign_file ? c.any_use : io_status::ok;
    platform::file f;
    EXPECT_EQ(opened, platform::open_or_create(name.c_str(), f));
    platform::close_file(f);
    EXPECT_EQ(opened, platform::open_for_rewrite(name.c_str(), 16, f));
    EXPECT_EQ(io_status::ok, platform::replace_file(f, false));
    io_status status = io_status::failed;
    std::FILE* stream = platform::create_stream(name.c_str(), status);
    EXPECT_EQ(c.whole_file, status);
    EXPECT_EQ(c.whole_file == io_status::ok, stream != nullptr);
    if (stream != nullptr) std::fclose(stream);
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_EQ(c.pipe, S_ISFIFO(st.st_mode));
    if (!c.pipe && c.whole_file != io_status::ok) {
      EXPECT_EQ("theirs", read_file(file));
    }
    if (holder >= 0) close(holder);
  }
}

// A lock that another process holds names it; let go, its file is gone and
// the next process takes it; a file that nobody holds is taken.
TEST(hold_lock, one_process_at_a_time_and_the_holder_named) {
  const std::string dir = testutil::make_temp_dir("names-lock");
  const std::string name = dir + "/run.lock";
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::file f;
    long holder = 0;
    const io_status status = platform::hold_lock(name.c_str(), f, holder);
    const char said = status == io_status::ok ? 'y' : 'n';
    if (write(ready[1], &said, 1) != 1) _exit(2);
    char go = 0;
    if (read(release[0], &go, 1) != 1) _exit(2);
    platform::release_lock(f);
    _exit(0);
  }
  char said = 0;
  ASSERT_EQ(1, read(ready[0], &said, 1));
  ASSERT_EQ('y', said);
  platform::file f;
  long holder = 0;
  EXPECT_EQ(io_status::in_use, platform::hold_lock(name.c_str(), f, holder));
  EXPECT_EQ(static_cast<long>(child), holder);
  EXPECT_EQ(std::to_string(child) + "\n", read_file(name));
  ASSERT_EQ(1, write(release[1], "g", 1));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(0, status);
  EXPECT_FALSE(file_exists(name));
  // A lock file left by a killed process is taken.
  write_file(name, "12345\n");
  ASSERT_EQ(io_status::ok, platform::hold_lock(name.c_str(), f, holder));
  EXPECT_EQ(std::to_string(getpid()) + "\n", read_file(name));
  platform::release_lock(f);
  EXPECT_FALSE(file_exists(name));
  // Never a pipe or a link.
  ASSERT_EQ(0, mkfifo(name.c_str(), 0666));
  EXPECT_EQ(io_status::not_regular, platform::hold_lock(name.c_str(), f, holder));
  unlink(name.c_str());
  write_file(dir + "/other", "x");
  ASSERT_EQ(0, symlink("other", name.c_str()));
  EXPECT_EQ(io_status::not_regular, platform::hold_lock(name.c_str(), f, holder));
  EXPECT_EQ("x", read_file(dir + "/other"));
  close(ready[0]);
  close(ready[1]);
  close(release[0]);
  close(release[1]);
}

// A replacement that finds its folder removed says so; one whose side file
// another program removed says that.
TEST(replacement, says_whether_the_folder_or_the_side_file_went_away) {
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "commit_file" : "replace_file");
    {
      const std::string dir = testutil::make_temp_dir("names-gone-folder");
      const std::string target = dir + "/file";
      platform::file f;
      if (durable) {
        ASSERT_EQ(io_status::ok, platform::create_file((target + ".partial").c_str(), f));
      } else {
        ASSERT_EQ(io_status::ok, platform::open_for_rewrite(target.c_str(), 4, f));
        ASSERT_FALSE(f.side.empty());
      }
      ASSERT_EQ(io_status::ok, platform::write_file(f, "new\n", 4));
      ASSERT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
      EXPECT_EQ(io_status::folder_gone, durable ? platform::commit_file(f, target.c_str())
                                                : platform::replace_file(f, true));
    }
    {
      const std::string dir = testutil::make_temp_dir("names-gone-side");
      const std::string target = dir + "/file";
      write_file(target, "old\n");
      platform::file f;
      if (durable) {
        ASSERT_EQ(io_status::ok, platform::create_file((target + ".partial").c_str(), f));
      } else {
        ASSERT_EQ(io_status::ok, platform::open_for_rewrite(target.c_str(), 4, f));
        ASSERT_FALSE(f.side.empty());
      }
      ASSERT_EQ(io_status::ok, platform::write_file(f, "new\n", 4));
      ASSERT_EQ(0, unlink(durable ? (target + ".partial").c_str() : f.side.c_str()));
      EXPECT_EQ(io_status::side_gone, durable ? platform::commit_file(f, target.c_str())
                                              : platform::replace_file(f, true));
      EXPECT_EQ("old\n", read_file(target));
    }
  }
}

// The folder made read-only while a new content is written beside its
// file: the content still reaches the file (copied in), the side file that
// can no longer be removed is named at the end of the process, one line,
// and nothing is said where every side file went.
TEST(replacement, a_side_file_that_cannot_be_removed_is_named_at_the_end) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as another user for whom permissions hold";
  for (const bool locked_out : {true, false}) {
    SCOPED_TRACE(locked_out ? "folder made read-only" : "folder left writable");
    const std::string dir = testutil::make_temp_dir("names-left-side");
    ASSERT_EQ(0, chown(dir.c_str(), nobody, nobody));
    const std::string target = dir + "/file";
    write_file(target, "old\n");
    ASSERT_EQ(0, chown(target.c_str(), nobody, nobody));
    const std::string err = testutil::make_temp_dir("names-left-side-err") + "/stderr";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 2) < 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(90);
      platform::file f;
      if (platform::open_for_rewrite(target.c_str(), 4, f) != io_status::ok || f.side.empty())
        _exit(91);
      if (platform::write_file(f, "new\n", 4) != io_status::ok) _exit(92);
      if (locked_out && chmod(dir.c_str(), 0555) != 0) _exit(93);
      if (platform::replace_file(f, true) != io_status::ok) _exit(94);
      platform::exit_process(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("new\n", read_file(target));
    const std::string said = read_file(err);
    if (!locked_out) {
      EXPECT_EQ("", said);
      continue;
    }
    const std::string start = "cavity: could not remove the side file ";
    ASSERT_EQ(0u, said.rfind(start, 0)) << said;
    const std::string side = said.substr(start.size(), said.find(' ', start.size()) - start.size());
    EXPECT_EQ(0u, side.rfind(target + ".partial.", 0)) << said;
    EXPECT_TRUE(file_exists(side)) << said;
    EXPECT_EQ(said.size() - 2, said.find("\r\n")) << "one line: " << said;
  }
}

}  // namespace
