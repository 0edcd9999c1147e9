// Failures a user provokes through the files themselves (a folder, a full
// disk, a pipe, missing permissions) end with their exact report on standard
// error and exit status 1, and leave no file half-written. The faults of
// typed input and of the parameter file's text are rows of the fault matrix.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "util/error_report.hpp"
#include "util/planted_links.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"
#include "util/side_files.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const std::string transcript_head =
    "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=";

// The end of the parameter file says what the file must hold.
const std::string parameter_file_end =
    "end of file encountered: the second line of the parameter file must hold the Reynolds "
    "number (the first is a title)";

const auto report = testutil::error_report;

TEST(fault_files, missing_parameter_file_is_created_empty_then_end_of_file) {
  const std::string dir = testutil::make_temp_dir("fault-missing-parameters");
  testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", false);
  EXPECT_EQ(report("F6501: READ(Input_Parameters.Input)", parameter_file_end), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(testutil::same_text(transcript_head + "\r\n", r.out));
  ASSERT_TRUE(file_exists(dir + "/Input_Parameters.Input"));
  EXPECT_EQ("", read_file(dir + "/Input_Parameters.Input"));
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));
}

TEST(fault_files, parameter_file_that_is_a_folder_cannot_be_opened) {
  const std::string dir = testutil::make_temp_dir("fault-parameters-folder");
  ASSERT_EQ(0, mkdir((dir + "/Input_Parameters.Input").c_str(), 0777));
  testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", false);
  EXPECT_EQ(report("F6414: OPEN(Input_Parameters.Input)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
}

// A name that is a loop of symbolic links is refused with F6414, and the
// message says why instead of claiming that access was denied.
TEST(fault_files, symbolic_link_loops_say_so) {
  const std::string loop_message = "too many levels of symbolic links (a loop of links)";
  struct loop_case {
    const char* name;   // the file made a loop
    const char* typed;
    const char* report_place;
  };
  const loop_case cases[] = {
      {"Input_Parameters.Input", "4\n4\n\n", "F6414: OPEN(Input_Parameters.Input)"},
      // 2 x 1 converges at step 2: finish_run's snapshot opens the result file.
      {"Result.dat", "2\n1\n\n", "F6414: OPEN(Result.dat)"},
  };
  for (const loop_case& c : cases) {
    const std::string dir = testutil::make_temp_dir("fault-link-loop");
    if (std::string(c.name) != "Input_Parameters.Input")
      write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
    ASSERT_EQ(0, symlink("loop-b", (dir + "/loop-a").c_str()));
    ASSERT_EQ(0, symlink("loop-a", (dir + "/loop-b").c_str()));
    ASSERT_EQ(0, symlink("loop-a", (dir + "/" + c.name).c_str()));
    testutil::run_result r = testutil::run_cavity(dir, c.typed, false);
    EXPECT_EQ(report(c.report_place, loop_message), r.err) << c.name;
    EXPECT_EQ(1, r.status) << c.name;
  }
}

TEST(fault_files, result_file_on_a_full_disk) {
  const std::string dir = testutil::make_temp_dir("fault-full-disk");
  write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
  ASSERT_EQ(0, symlink("/dev/full", (dir + "/Result.dat").c_str()));
  // 2 x 1 stops at step 2, so the only snapshot is the final one.
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
  EXPECT_EQ(report("F6422: WRITE(Result.dat)", "disk full"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("Solution Has Finished!"));
}

TEST(fault_files, result_file_that_is_a_pipe_is_written_without_the_cut) {
  const std::string dir = testutil::make_temp_dir("fault-pipe");
  write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
  const std::string pipe_path = dir + "/Result.dat";
  ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0666));
  // The test holds the reading end open, so what the program writes stays
  // in the pipe until it is read after the run.
  const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  std::string collected;
  char buffer[4096];
  ssize_t got;
  while ((got = read(reader, buffer, sizeof buffer)) > 0) collected.append(buffer, static_cast<std::size_t>(got));
  close(reader);
  EXPECT_EQ(read_file(testutil::fixture_path("golden/cases/grid-2x1-re10/Result.dat.expected")),
            collected);
}

class unprivileged_files : public testing::Test {
 protected:
  void SetUp() override {
    dir = testutil::make_temp_dir("fault-perm");
    chmod(dir.c_str(), 0777);
    write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
    chmod((dir + "/Input_Parameters.Input").c_str(), 0444);
  }
  std::string dir;
};

TEST_F(unprivileged_files, read_only_working_folder_cannot_create_the_result_file) {
  chmod(dir.c_str(), 0555);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", true);
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(report("F6414: OPEN(Result.dat)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));
}

TEST_F(unprivileged_files, read_only_result_file_fails_at_its_first_write_and_keeps_its_text) {
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  chmod((dir + "/Result.dat").c_str(), 0444);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", true);
  EXPECT_EQ(report("F6421: WRITE(Result.dat)", "write to a read-only or locked file"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("old snapshot\r\n", read_file(dir + "/Result.dat"));
  EXPECT_TRUE(testutil::side_files_of(dir + "/Result.dat").empty());
}

// The report comes before the line end that the shutdown writes for a
// pending console line: seen where standard error shares the stream of the
// transcript.
TEST(fault_order, report_before_the_pending_line_end) {
  const std::string prompt = "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
  const std::string stars(78, '*');
  const std::string dimension_prompt = "* Please Enter Dimensions(n And m Respectively).*\r\n";
  struct order_case {
    const char* what;
    bool terminal;           // standard input, output and error on one terminal, else one pipe
    const char* input;
    const char* parameters;
    std::string transcript;  // standard output and standard error together
  };
  const order_case cases[] = {
      {"pipe, bad n", false, "x\n", "Re\r\n100\r\n",
       dimension_prompt + "n=" + report("F6101: READ(CON)", "invalid integer") + "\r\n"},
      {"pipe, end of input at the pause", false, "4\n4\n", "Re\r\n100\r\n",
       transcript_head + "\r\n" + prompt + report("F6501: READ(CON)", "end of file encountered") + "\r\n"},
      // The grid-size message is no report: it has no line end in front,
      // so the transcript's line is ended before it.
      {"pipe, grid size zero", false, "0\n5\n", "Re\r\n100\r\n",
       transcript_head + "\r\ncavity: the grid needs n >= 1 and m >= 1 (n=0, m=5)\r\n"},
      {"pipe, parameter file", false, "4\n4\n\n", "Re\r\nabc\r\n",
       transcript_head + report("F6103: READ(Input_Parameters.Input)", "invalid real") + "\r\n"},
      {"terminal, trap after the banner", true, "4\n4\n\n", "Re\r\n-1\r\n",
       transcript_head + "\r\n" + prompt + "*************************\r\n* Please Waite...       *\r\n" +
           stars + "\r\nStep==          1\r\nResidual of Flow==   5.799507E-03\r\n" + stars +
           testutil::math_report("M6104", "overflow") + "\r\n"},
      // The typed line has ended the prompt's line: nothing is pending.
      {"terminal, bad n", true, "x\n", "Re\r\n100\r\n",
       dimension_prompt + "n=\r\n" + report("F6101: READ(CON)", "invalid integer")},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options options;
    options.dir = testutil::make_temp_dir("fault-order");
    write_file(options.dir + "/Input_Parameters.Input", c.parameters);
    options.input = c.input;
    options.pty = c.terminal;
    options.unset_env = {"COMSPEC"};
    options.args = {"-c", std::string("exec '") + CAVITY_BINARY + "' 2>&1"};
    testutil::run_result r = testutil::run_program("/bin/sh", options);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(testutil::same_text(c.transcript, r.out));
    EXPECT_EQ("", r.err);
  }
}

// A standard stream closed at the start stays closed for the whole run: no
// file opened later takes its descriptor, so neither a report nor the
// transcript ever lands in the parameter file or in Result.dat.
TEST(fault_files, closed_standard_streams_are_never_reused) {
  const std::string golden = testutil::fixture_path("golden/cases/grid-2x1-re10");
  struct closed_case {
    const char* what;
    const char* redirect;
    const char* input;
    const char* parameters;
    int status;
    std::string out;
    std::string err;
    std::string result;  // the whole of Result.dat, or empty: none
  };
  const closed_case cases[] = {
      {"standard error, a fault in the parameter file", "2>&-", "4\n4\n\n", "Re\r\nabc\r\n", 1,
       transcript_head + "\r\n", "", ""},
      {"standard error, a whole run", "2>&-", "2\n1\n\n", "Reynolds number\r\n10\r\n", 0,
       read_file(golden + "/stdout"), "", read_file(golden + "/Result.dat.expected")},
      // The transcript cannot be written: the first record ends the run.
      {"standard output, a whole run", ">&-", "2\n1\n\n", "Reynolds number\r\n10\r\n", 1, "",
       report("F6421: WRITE(CON)", "write to a read-only or locked file"), ""},
      // Reading a closed stream is a read error, not the end of input.
      {"standard input", "<&-", "", "Re\r\n100\r\n", 1,
       "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", report("F6500: READ(CON)", "read error"), ""},
  };
  for (const closed_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options options;
    options.dir = testutil::make_temp_dir("fault-closed");
    write_file(options.dir + "/Input_Parameters.Input", c.parameters);
    options.input = c.input;
    options.unset_env = {"COMSPEC"};
    options.args = {"-c", std::string("exec '") + CAVITY_BINARY + "' " + c.redirect};
    testutil::run_result r = testutil::run_program("/bin/sh", options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(testutil::same_text(c.out, r.out));
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.parameters, read_file(options.dir + "/Input_Parameters.Input"));
    if (c.result.empty()) EXPECT_FALSE(file_exists(options.dir + "/Result.dat"));
    else EXPECT_EQ(c.result, read_file(options.dir + "/Result.dat"));
  }
}

// In a sticky folder that every user may write (as /tmp), a symbolic link
// planted by another user is not followed, for the result file and the
// parameter file alike: F6414, the file it points to untouched. Links of
// the running user or of the folder's owner are followed as anywhere.
TEST(fault_files, planted_links_in_a_sticky_folder_are_not_followed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make links of other users and run as one";
  const auto& cases = testutil::planted_link_cases;
  const std::string golden = testutil::fixture_path("golden/cases/grid-2x1-re10");
  const std::string parameters = "Reynolds number\r\n10\r\n";
  for (const testutil::link_case& c : cases) {
    for (const bool result_file : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (result_file ? ", Result.dat" : ", the parameter file"));
      const std::string dir = testutil::make_temp_dir("fault-planted-link");
      chmod(dir.c_str(), 01777);
      ASSERT_EQ(0, chown(dir.c_str(), c.folder_owner, c.folder_owner));
      const std::string elsewhere = testutil::make_temp_dir("fault-planted-target");
      chmod(elsewhere.c_str(), 0777);
      const std::string target = elsewhere + "/target";
      const std::string old_text = result_file ? "precious\r\n" : parameters;
      write_file(target, old_text);
      chmod(target.c_str(), 0666);
      const std::string name = dir + (result_file ? "/Result.dat" : "/Input_Parameters.Input");
      ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
      ASSERT_EQ(0, lchown(name.c_str(), c.link_owner, c.link_owner));
      if (result_file) {
        write_file(dir + "/Input_Parameters.Input", parameters);
        chmod((dir + "/Input_Parameters.Input").c_str(), 0644);
      }
      const testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", c.run_as_nobody);
      if (c.refused) {
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(report(std::string("F6414: OPEN(") +
                             (result_file ? "Result.dat" : "Input_Parameters.Input") + ")",
                         "access denied"),
                  r.err);
        EXPECT_EQ(old_text, read_file(target));
      } else {
        // Followed: the snapshot lands where the link points, or the value comes from there.
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(read_file(golden + "/Result.dat.expected"),
                  read_file(result_file ? target : dir + "/Result.dat"));
      }
    }
  }
}

// A dangling link planted by another user creates nothing where it points.
// Another user's pipe at the parameter file or at "Result.dat", in a sticky
// folder every user may write, would hold the run for as long as they like
// (or take its snapshots): refused before the dialogue with one line, and
// nothing made. The folder owner's pipe is used as one's own.
TEST(fault_files, another_users_pipe_in_a_sticky_folder_is_refused_before_the_dialogue) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make a pipe of another user";
  for (const char* name : {"Input_Parameters.Input", "Result.dat"}) {
    SCOPED_TRACE(name);
    const std::string dir = testutil::make_temp_dir("fault-foreign-pipe");
    chmod(dir.c_str(), 01777);
    if (std::string(name) != "Input_Parameters.Input")
      write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
    const std::string pipe = dir + "/" + name;
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0666));
    ASSERT_EQ(0, chown(pipe.c_str(), 65534, 65534));
    // Held open both ways: a run that went ahead would read its end, or fill it.
    const int holder = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    const testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", false);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::string("cavity: \"") + name +
                  "\" is a pipe that another user made in a folder every user may write: it is "
                  "not opened\r\n",
              r.err);
    char byte = 0;
    EXPECT_EQ(-1, read(holder, &byte, 1)) << "something was written into the pipe";
    close(holder);
    // The folder's owner's pipe: the run goes ahead with it.
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
    if (std::string(name) == "Result.dat") {
      const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      const testutil::run_result owned = testutil::run_cavity(dir, "4\n4\n\n", false);
      EXPECT_EQ(0, owned.status) << owned.err;
      EXPECT_GT(read(reader, &byte, 1), 0) << "the snapshots did not reach the pipe";
      close(reader);
    }
  }
}

TEST(fault_files, planted_dangling_link_creates_nothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user";
  for (const char* file : {"Result.dat", "Input_Parameters.Input"}) {
    SCOPED_TRACE(file);
    const std::string dir = testutil::make_temp_dir("fault-planted-dangling");
    chmod(dir.c_str(), 01777);
    const std::string target = testutil::make_temp_dir("fault-planted-nowhere") + "/made";
    if (std::string(file) == "Result.dat")
      write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "/" + file).c_str()));
    ASSERT_EQ(0, lchown((dir + "/" + file).c_str(), 65534, 65534));
    const testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(report(std::string("F6414: OPEN(") + file + ")", "access denied"), r.err);
    EXPECT_FALSE(file_exists(target));
  }
}

// A parameter file that is a named pipe is read like a file: what its
// writer wrote up to closing it is the whole file, so the run goes on with
// the value, or ends with F6501 when the second record never came.
TEST(fault_files, parameter_file_that_is_a_pipe_ends_where_its_writer_closes) {
  struct pipe_case {
    const char* what;
    const char* written;
    int status;
    std::string err;
  };
  const pipe_case cases[] = {
      {"both records", "Reynolds number\r\n10\r\n", 0, ""},
      {"the title alone", "Reynolds number\r\n", 1,
       report("F6501: READ(Input_Parameters.Input)", parameter_file_end)},
      {"nothing", "", 1, report("F6501: READ(Input_Parameters.Input)", parameter_file_end)},
  };
  const std::string golden = testutil::fixture_path("golden/cases/grid-2x1-re10");
  for (const pipe_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testutil::make_temp_dir("fault-parameter-pipe");
    const std::string pipe_path = dir + "/Input_Parameters.Input";
    ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0666));
    std::thread writer([&] {
      // Opens once the run opens its end, writes and closes.
      const int fd = open(pipe_path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string text = c.written;
      if (!text.empty() && write(fd, text.data(), text.size()) < 0) {
      }
      close(fd);
    });
    testutil::run_options options;
    options.dir = dir;
    options.input = "2\n1\n\n";
    options.unset_env = {"COMSPEC"};
    options.timeout_seconds = 120;
    options.timeout_throws = false;  // the writer is freed first, below
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
    if (r.status == -2) {
      // Stopped by the timeout while the pipe still waited: free the writer.
      const int fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (fd >= 0) close(fd);
    } else {
      writer.join();
    }
    EXPECT_NE(-2, r.status) << "timed out after " << options.timeout_seconds
                            << " s: the run waited on the parameter pipe";
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.status == 0) {
      EXPECT_EQ(read_file(golden + "/Result.dat.expected"), read_file(dir + "/Result.dat"));
    }
  }
}

// A transcript that the system refuses to take ends the run with the write
// report naming the console and exit status 1, never as a success with the
// transcript cut or gone: a full disk (F6422) and /dev/full say there is no
// room, a stream open only for reading refuses (F6421).
TEST(fault_console, refused_transcript_ends_with_the_write_report) {
  const std::string disk = testutil::make_temp_dir("fault-console-disk");
  // A file system of one page, filled but for nothing.
  const bool small_disk = mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k,mode=0777") == 0;
  const std::string mount_error = small_disk ? "" : std::strerror(errno);
  if (small_disk) write_file(disk + "/filler", std::string(4096, 'x'));
  struct console_case {
    const char* what;
    std::string redirect;
    bool needs_small_disk;
    std::string err;
  };
  const console_case cases[] = {
      {"/dev/full", ">/dev/full", false, report("F6422: WRITE(CON)", "disk full")},
      {"a full disk", ">'" + disk + "/transcript'", true, report("F6422: WRITE(CON)", "disk full")},
      {"opened for reading only", "1</dev/null", false,
       report("F6421: WRITE(CON)", "write to a read-only or locked file")},
  };
  for (const console_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_small_disk && !small_disk) {
      std::cout << "[  SKIPPED ] " << c.what << ": cannot mount a tmpfs here (needs root): "
                << mount_error << "\n";
      continue;
    }
    testutil::run_options options;
    options.dir = testutil::make_temp_dir("fault-console");
    write_file(options.dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
    options.input = "2\n1\n\n";
    options.unset_env = {"COMSPEC"};
    options.args = {"-c", std::string("exec '") + CAVITY_BINARY + "' " + c.redirect};
    const testutil::run_result r = testutil::run_program("/bin/sh", options);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
    // The first record is refused: the run goes no further.
    EXPECT_FALSE(file_exists(options.dir + "/Result.dat"));
  }
  if (small_disk) umount2(disk.c_str(), MNT_DETACH);
}

// A transcript that fits and a disk that fills later: the record that does
// not fit ends the run, and what came before is all there.
TEST(fault_console, disk_filling_in_the_middle_of_the_transcript) {
  const std::string disk = testutil::make_temp_dir("fault-console-middle");
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  // Two pages: one for the transcript, the rest taken.
  write_file(disk + "/filler", std::string(4096, 'x'));
  const std::string golden = testutil::fixture_path("golden/cases/grid-20x12-re200");
  testutil::run_options options;
  options.dir = testutil::make_temp_dir("fault-console-middle-run");
  write_file(options.dir + "/Input_Parameters.Input", read_file(golden + "/Input_Parameters.Input"));
  options.input = read_file(golden + "/stdin");
  options.unset_env = {"COMSPEC"};
  options.args = {"-c", std::string("exec '") + CAVITY_BINARY + "' >'" + disk + "/transcript'"};
  const testutil::run_result r = testutil::run_program("/bin/sh", options);
  const std::string written = read_file(disk + "/transcript");
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(report("F6422: WRITE(CON)", "disk full"), r.err);
  const std::string whole = read_file(golden + "/stdout");
  ASSERT_LT(written.size(), whole.size());
  EXPECT_EQ(whole.substr(0, written.size()), written);
}

// A reader that went away: the transcript's write ends the run as the
// system ends any program writing to a broken pipe.
TEST(fault_console, broken_pipe_ends_the_default_way) {
  const std::string dir = testutil::make_temp_dir("fault-console-pipe");
  write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
  write_file(dir + "/stdin.txt", "2\n1\n\n");
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  close(ends[0]);  // nobody reads
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int in = open((dir + "/stdin.txt").c_str(), O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(ends[1], 1);
    unsetenv("COMSPEC");
    execl(CAVITY_BINARY, CAVITY_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  EXPECT_EQ(128 + SIGPIPE, testutil::wait_program(child));
}

}  // namespace
