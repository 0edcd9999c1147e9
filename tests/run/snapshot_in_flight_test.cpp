// Snapshots written while the steps go on, seen from outside: every run,
// with its snapshot held back until something waits for it, must show the
// reference kernel's bytes (transcript, standard error, exit status and
// "Result.dat"). A fault a few steps after a report then surely comes
// while that report's snapshot is in flight: its report must follow the
// report's records, or give way to the snapshot's own failure.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"
#include "util/side_files.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

// How the snapshots of the run are made to fail.
enum class failure {
  none,
  device_full,  // "Result.dat" is a link to /dev/full
  small_disk,   // the folder is a tmpfs too small for one snapshot
  read_only,    // "Result.dat" may not be written by the (unprivileged) run
};

struct flight_case {
  const char* name;
  const char* typed;
  const char* reynolds;
  failure fails;
  int reports;         // progress reports in the reference's transcript
  const char* ending;  // the start of the reference's report ("" for none)
  std::vector<std::pair<std::string, std::string>> env;
};

void PrintTo(const flight_case& c, std::ostream* os) { *os << c.name; }

const flight_case cases[] = {
    // Faults a few steps after a report, the snapshot whole.
    {"overflow_after_the_first_report", "32\n32\n\n", "-100", failure::none, 1,
     "\r\nrun-time error M6104", {}},
    {"overflow_after_the_second_report", "8\n6\n\n", "-100", failure::none, 2,
     "\r\nrun-time error M6104", {}},
    {"overflow_after_the_third_report", "20\n12\n\n", "1e5", failure::none, 3,
     "\r\nrun-time error M6104", {}},
    {"overflow_on_a_banded_grid", "64\n64\n\n", "-7", failure::none, 2,
     "\r\nrun-time error M6104", {}},
    // The same fault while the snapshot in flight fails: the snapshot's report.
    {"overflow_behind_a_full_device", "32\n32\n\n", "-100", failure::device_full, 0,
     "\r\nrun-time error F6422", {}},
    {"overflow_behind_a_full_disk", "32\n32\n\n", "-100", failure::small_disk, 0,
     "\r\nrun-time error F6422", {}},
    {"overflow_behind_a_read_only_file", "32\n32\n\n", "-100", failure::read_only, 0,
     "\r\nrun-time error F6421", {}},
    // Runs to the end: every report's records in order, checkpoints after them.
    {"converges", "20\n12\n\n", "200", failure::none, 89, "", {}},
    {"converges_with_a_checkpoint_at_every_report", "20\n12\n\n", "200", failure::none, 89, "",
     {{"CAVITY_CHECKPOINT", "run.ckpt"}, {"CAVITY_CHECKPOINT_EVERY", "0"}}},
};

// What one run left.
struct outcome {
  testutil::run_result run;
  bool result_exists = false;
  std::string result;
  std::vector<std::string> side_files;
};

// Runs the case in a fresh folder with the variant's environment; false,
// with the reason, where the failure cannot be set up here.
bool run_case(const flight_case& c, const testutil::kernel_variant& variant, outcome& out,
              std::string& why) {
  const std::string dir = testutil::make_temp_dir(std::string("in-flight-") + c.name);
  bool mounted = false;
  if (c.fails == failure::small_disk) {
    // A 32 x 32 snapshot takes 91 kB.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=48k,mode=0777") != 0) {
      why = std::string("cannot mount a tmpfs here (needs root): ") + std::strerror(errno);
      return false;
    }
    mounted = true;
  }
  if (c.fails == failure::read_only && geteuid() != 0) {
    why = "needs root, to run the program as another user than the file's owner";
    return false;
  }
  write_file(dir + "/Input_Parameters.Input", std::string("Re\r\n") + c.reynolds + "\r\n");
  const std::string result = dir + "/Result.dat";
  if (c.fails == failure::device_full && symlink("/dev/full", result.c_str()) != 0) {
    why = "cannot make a link to /dev/full";
    return false;
  }
  testutil::run_options options;
  options.dir = dir;
  options.input = c.typed;
  options.unset_env = {"COMSPEC"};
  options.env = variant.env;
  options.env.push_back({"CAVITY_TEST_SNAPSHOT_HOLD", "1"});
  for (const auto& e : c.env) options.env.push_back(e);
  if (c.fails == failure::read_only) {
    write_file(result, "an earlier snapshot\r\n");
    chmod(result.c_str(), 0444);
    chmod(dir.c_str(), 0777);
    options.unprivileged = true;
  }
  out.run = testutil::run_program(CAVITY_BINARY, options);
  if (c.fails != failure::device_full) {
    out.result_exists = file_exists(result);
    if (out.result_exists) out.result = read_file(result);
  }
  out.side_files = testutil::side_files_of(result);
  if (mounted) umount2(dir.c_str(), MNT_DETACH);
  return true;
}

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class snapshot_in_flight : public testing::TestWithParam<flight_case> {};

TEST_P(snapshot_in_flight, every_row_code_shows_the_reference_bytes) {
  const flight_case& c = GetParam();
  const std::vector<testutil::kernel_variant> variants = testutil::kernel_variants({1, 4});
  ASSERT_EQ("reference", variants.front().name);
  outcome reference;
  std::string why;
  if (!run_case(c, variants.front(), reference, why)) GTEST_SKIP() << why;
  // The case is what it says: its fault or its end comes after that many reports.
  ASSERT_EQ(c.reports, count_of(reference.run.out, "Step=="));
  ASSERT_EQ(0, reference.run.err.rfind(c.ending, 0)) << reference.run.err;
  ASSERT_EQ(*c.ending == '\0' ? 0 : 1, reference.run.status) << reference.run.err;
  EXPECT_TRUE(reference.side_files.empty());

  for (std::size_t k = 1; k < variants.size(); ++k) {
    const testutil::kernel_variant& variant = variants[k];
    outcome fast;
    ASSERT_TRUE(run_case(c, variant, fast, why)) << why;
    EXPECT_TRUE(testutil::same_text(reference.run.out, fast.run.out)) << variant.name;
    EXPECT_EQ(reference.run.err, fast.run.err) << variant.name;
    EXPECT_EQ(reference.run.status, fast.run.status) << variant.name;
    EXPECT_EQ(reference.result_exists, fast.result_exists) << variant.name;
    EXPECT_TRUE(reference.result == fast.result) << variant.name << ": Result.dat differs";
    EXPECT_TRUE(fast.side_files.empty()) << variant.name << ": a side file was left";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, snapshot_in_flight, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<flight_case>& param) {
                           return std::string(param.param.name);
                         });

// The hold is a setting like the others: anything but 0 or 1 is refused
// before the dialogue.
TEST(snapshot_in_flight_setting, refuses_anything_but_0_or_1) {
  const std::string dir = testutil::make_temp_dir("in-flight-setting");
  testutil::run_options options;
  options.dir = dir;
  options.input = "8\n6\n\n";
  options.env = {{"CAVITY_TEST_SNAPSHOT_HOLD", "yes"}};
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("cavity: CAVITY_TEST_SNAPSHOT_HOLD must be 0 or 1 (it is \"yes\")\r\n", r.err);
}

}  // namespace
