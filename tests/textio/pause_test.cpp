// The console pause: its prompt and the pending line, the reply read from
// redirected or typed standard input, and the command handed to the
// interpreter named by COMSPEC (here a script that records its arguments).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "textio/reader_probe_run.hpp"
#include "util/error_report.hpp"
#include "util/run_program.hpp"

namespace {

const std::string prompt = "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
const std::string end_of_file_report =
    testutil::read_report("F6501", "CON", "end of file encountered");

// The body of an interpreter that appends one line per call to args.log
// in the folder above its own: each argument in brackets.
const std::string recording_body =
    "log=\"$(dirname \"$0\")/../args.log\"\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$log\"\n"
    "echo >> \"$log\"\n";

// Writes an interpreter script into dir/bin and returns its path.
std::string write_interpreter(const std::string& dir, const std::string& name, const std::string& text,
                              mode_t mode = 0755) {
  mkdir((dir + "/bin").c_str(), 0755);
  const std::string path = dir + "/bin/" + name;
  testutil::write_file(path, text);
  chmod(path.c_str(), mode);
  return path;
}

// A folder with the recording interpreter as COMSPEC.
testutil::run_options recording_session(const std::string& tag) {
  testutil::run_options o;
  o.dir = testutil::make_temp_dir(tag);
  o.env = {{"COMSPEC", write_interpreter(o.dir, "record.sh", "#!/bin/sh\n" + recording_body)}};
  o.timeout_seconds = 600;
  return o;
}

std::string recorded(const testutil::run_options& o) {
  const std::string log = o.dir + "/args.log";
  return testutil::file_exists(log) ? testutil::read_file(log) : "";
}

struct reply_case {
  const char* what;
  std::string reply;     // the bytes on standard input
  std::string command;   // what the interpreter was given, or empty
};

const std::string a126(126, 'a');
const std::string a128(128, 'a');

// Both sources take these replies alike.
const std::vector<reply_case> common_replies = {
    {"empty reply", "\n", ""},
    {"blanks and tabs only", " \t  \t\n", ""},
    {"one character", "y\n", ""},
    {"one character and blanks", "y   \n", ""},
    {"one character after blanks", "  y\n", "[/c][  y]\n"},
    {"two characters", "ab\n", "[/c][ab]\n"},
    {"command", "dir\n", "[/c][dir]\n"},
    {"trailing blanks and tabs trimmed", "dir  \t \n", "[/c][dir]\n"},
    {"leading blanks kept", "   dir /w\n", "[/c][   dir /w]\n"},
    {"leading tab kept", "\tdir\n", "[/c][\tdir]\n"},
    {"carriage return ends the reply", "dir\r\n", "[/c][dir]\n"},
    {"126 characters", a126 + "\n", "[/c][" + a126 + "]\n"},
};

// Each reply runs the pause alone: the prompt, then exactly the command recorded.
void expect_replies(const std::vector<reply_case>& cases, bool typed, const char* tag) {
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o = recording_session(tag);
    o.pty = typed;
    o.input = c.reply;
    o.args = {"pause"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(recorded(o), c.command);
  }
}

TEST(Pause, RedirectedReplies) {
  std::vector<reply_case> cases = common_replies;
  cases.push_back({"no line end at the end of input", "dir", "[/c][dir]\n"});
  cases.push_back({"long reply cut to 128", std::string(200, 'a') + "\n", "[/c][" + a128 + "]\n"});
  expect_replies(cases, false, "pause-redirected");
}

TEST(Pause, TypedReplies) {
  std::vector<reply_case> cases = common_replies;
  // Only 126 characters of a typed line are taken.
  cases.push_back({"long typed reply cut to 126", std::string(130, 'a') + "\n", "[/c][" + a126 + "]\n"});
  expect_replies(cases, true, "pause-typed");
}

TEST(Pause, WhatFollowsTheReply) {
  // The rest of a long redirected line is skipped; the next statement reads
  // the next line.
  {
    testutil::run_options o = recording_session("pause-rest");
    o.input = std::string(200, 'b') + "\n7\n";
    o.args = {"pause", "con", "int", "end"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "i=7\n");
  }
  {
    testutil::run_options o = recording_session("pause-crlf");
    o.input = "dir\r\n8\r\n";
    o.args = {"pause", "con", "int", "end"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.err, "i=8\n");
    EXPECT_EQ(recorded(o), "[/c][dir]\n");
  }
  // What a typed line holds beyond the reply stays unread.
  {
    testutil::run_options o = recording_session("pause-typed-rest");
    o.pty = true;
    o.input = a126 + "42\n";
    o.args = {"pause", "con", "int", "end"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(recorded(o), "[/c][" + a126 + "]\n");
    EXPECT_EQ(r.err, "i=42\n");
  }
  // A piped session: what the reader read ahead reaches the pause.
  {
    testutil::run_options o = recording_session("pause-piped");
    o.input = "10\n20\nls\n";
    o.args = {"con", "int", "end", "con", "int", "end", "pause"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "i=10\ni=20\n");
    EXPECT_EQ(recorded(o), "[/c][ls]\n");
  }
}

TEST(Pause, EndOfInput) {
  struct end_case {
    const char* what;
    std::string input;
    bool pty;
    std::vector<std::string> args;
    std::string values;
  };
  const end_case cases[] = {
      {"redirected, nothing", "", false, {"pause"}, ""},
      {"redirected, used up by the reader", "5\n", false, {"con", "int", "end", "pause"}, "i=5\n"},
      {"typed Ctrl-D", "\x04", true, {"pause"}, ""},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o = recording_session("pause-end");
    o.input = c.input;
    o.pty = c.pty;
    o.args = c.args;
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, c.values + end_of_file_report);
    EXPECT_EQ(recorded(o), "");
  }
  // Standard input closed altogether.
  testutil::run_options o = recording_session("pause-closed");
  o.close_stdin = true;
  o.args = {"pause"};
  const testutil::run_result r = testutil::run_program(READER_PROBE, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, end_of_file_report);
}

// The pause ends a pending line but leaves it pending. When both standard
// streams are the console, the read before it has already ended the line;
// otherwise an empty line follows the prompt.
TEST(Pause, PendingLine) {
  const std::string probe = READER_PROBE;
  struct pending_case {
    const char* what;
    bool pty;
    std::string program;  // run by /bin/sh, so that one stream can be a file
    std::string input;
    std::string transcript;
    bool in_file;  // the transcript is in out.txt, not on standard output
  };
  const pending_case cases[] = {
      {"record before the pause, redirected", false, "'" + probe + "' say:m= pause say:next", "\n",
       "m=\r\n" + prompt + "\r\nnext\r\n", false},
      {"read before the pause, redirected", false, "'" + probe + "' say:m= con int end pause say:banner",
       "4\n\n", "m=\r\n" + prompt + "\r\nbanner\r\n", false},
      {"read before the pause, typed", true, "'" + probe + "' say:m= con int end pause say:banner", "4\n\n",
       "m=\r\n" + prompt + "banner\r\n", false},
      {"typed, output to a file", true,
       "'" + probe + "' say:m= con int end pause say:banner > out.txt", "4\n\n",
       "m=\r\n" + prompt + "\r\nbanner\r\n", true},
      {"input from a file, output typed", true,
       "printf '4\\n\\n' > in.txt; '" + probe + "' say:m= con int end pause say:banner < in.txt", "",
       "m=\r\n" + prompt + "\r\nbanner\r\n", false},
  };
  for (const pending_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o = recording_session("pause-pending");
    o.pty = c.pty;
    o.input = c.input;
    o.args = {"-c", c.program};
    const testutil::run_result r = testutil::run_program("/bin/sh", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(c.in_file ? testutil::read_file(o.dir + "/out.txt") : r.out, c.transcript);
  }
}

TEST(Pause, StandardShellRunsTheCommand) {
  struct shell_case {
    const char* what;
    bool comspec_missing;  // otherwise COMSPEC names a program that does not exist
  };
  for (const shell_case& c : {shell_case{"no COMSPEC", true}, shell_case{"COMSPEC not startable", false}}) {
    SCOPED_TRACE(c.what);
    testutil::run_options o;
    o.dir = testutil::make_temp_dir("pause-shell");
    if (c.comspec_missing) o.unset_env = {"COMSPEC"};
    else o.env = {{"COMSPEC", o.dir + "/no-such-interpreter"}};
    // The command's output is shown; its failure is not reported.
    o.input = "echo hello; exit 3\n5\n";
    o.args = {"pause", "con", "int", "end"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt + "hello\n");
    EXPECT_EQ(r.err, "i=5\n");
  }
}

}  // namespace

namespace {

// The program named by COMSPEC is found and started as a shell would start
// it; only one that cannot be found or started at all gives way to the
// standard shell, which runs under the name sh.
TEST(Pause, InterpreterLookup) {
  enum class comspec { unset, echo, on_path, without_hash_bang, not_executable, not_on_path };
  struct lookup_case {
    const char* what;
    comspec kind;
    std::string reply;
    std::string shown;     // the command's output after the prompt
    std::string command;   // what the recording interpreter was given
  };
  const std::string shell_name = "echo \"[$0]\"\n";
  const lookup_case cases[] = {
      {"no COMSPEC: the shell is named sh", comspec::unset, shell_name, "[sh]\n", ""},
      {"a program found on the search path", comspec::echo, "dir\n", "/c dir\n", ""},
      {"a script found on the search path", comspec::on_path, "dir /w\n", "", "[/c][dir /w]\n"},
      {"a script without #! runs through /bin/sh", comspec::without_hash_bang, "dir\n", "", "[/c][dir]\n"},
      {"a file that may not be run", comspec::not_executable, shell_name, "[sh]\n", ""},
      {"a name found nowhere", comspec::not_on_path, shell_name, "[sh]\n", ""},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o;
    o.dir = testutil::make_temp_dir("pause-lookup");
    o.timeout_seconds = 600;
    const char* path = std::getenv("PATH");
    o.env = {{"PATH", o.dir + "/bin:" + (path ? path : "/usr/bin:/bin")}};
    switch (c.kind) {
      case comspec::unset: o.unset_env = {"COMSPEC"}; break;
      case comspec::echo: o.env.push_back({"COMSPEC", "echo"}); break;
      case comspec::on_path:
        write_interpreter(o.dir, "record", "#!/bin/sh\n" + recording_body);
        o.env.push_back({"COMSPEC", "record"});
        break;
      case comspec::without_hash_bang:
        o.env.push_back({"COMSPEC", write_interpreter(o.dir, "plain.sh", recording_body)});
        break;
      case comspec::not_executable:
        o.env.push_back({"COMSPEC", write_interpreter(o.dir, "record.sh", "#!/bin/sh\n" + recording_body, 0644)});
        break;
      case comspec::not_on_path: o.env.push_back({"COMSPEC", "no-such-interpreter-anywhere"}); break;
    }
    o.input = c.reply;
    o.args = {"pause"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt + c.shown);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(recorded(o), c.command);
  }
  // The shell's own messages name it sh too.
  testutil::run_options o;
  o.dir = testutil::make_temp_dir("pause-shell-name");
  o.unset_env = {"COMSPEC"};
  o.input = "no-such-command-xyz\n";
  o.args = {"pause"};
  o.timeout_seconds = 600;
  const testutil::run_result r = testutil::run_program(READER_PROBE, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, 4), "sh: ") << r.err;
  EXPECT_NE(r.err.find("no-such-command-xyz"), std::string::npos) << r.err;
}

}  // namespace
