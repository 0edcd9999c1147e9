// Runs under an address-space limit (ulimit -v), from outside: the fields
// and every snapshot's scratch are checked against what the process may
// still get before anything is touched, so a run either ends at once with
// F6772 or gets through its snapshots; it never computes its first steps
// and then fails for a scratch array, and never aborts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "util/run_program.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const std::string dialogue_head = "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n";
const std::string no_memory =
    "\r\nrun-time error F6772\r\n- insufficient memory for the solution fields\r\n";

// A sanitized program reserves terabytes of shadow memory at its start,
// which no address-space limit of these tests lets it have.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

enum class outcome { refused, first_report, other };

struct limited_run {
  outcome how = outcome::other;
  std::string detail;  // what happened, for a failure message
};

// Starts the grid under the limit and waits for the end or for the first
// progress report (which comes after the first snapshot), then stops it.
limited_run run_limited(const std::string& dir, int size, unsigned long long limit_mb,
                        const char* kernel, const char* threads) {
  testutil::run_options options;
  options.dir = dir;
  options.input = std::to_string(size) + "\n" + std::to_string(size) + "\n\n";
  options.unset_env = {"COMSPEC"};
  // Unset: as many threads as the limit leaves room for.
  if (threads) options.env = {{"CAVITY_THREADS", threads}};
  if (kernel) options.env.emplace_back("CAVITY_KERNEL", kernel);
  options.address_space_limit = limit_mb << 20;
  unlink((dir + "/Result.dat").c_str());
  const int pid = testutil::start_program(CAVITY_BINARY, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool reported = false;
  int status = -1;
  for (;;) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    reported = read_file(dir + "/stdout.txt").find("Step==") != std::string::npos;
    if (reported || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      status = testutil::wait_program(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  limited_run r;
  const std::string out = read_file(dir + "/stdout.txt");
  const std::string err = read_file(dir + "/stderr.txt");
  r.detail = std::to_string(limit_mb) + " MB: status " + std::to_string(status) + ", stderr [" +
             err + "]";
  if (reported && err.empty())
    r.how = outcome::first_report;
  else if (status == 1 && err == no_memory && out == dialogue_head &&
           !file_exists(dir + "/Result.dat"))
    r.how = outcome::refused;
  return r;
}

struct limit_case {
  const char* name;
  const char* kernel;
  const char* threads;  // CAVITY_THREADS; null: the default
  int size;
  int from_mb, step_mb, to_mb;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

// The steps cross the band where the fields fit but a snapshot's scratch
// does not (and, with the plain kernel, the equilibrium array of a step).
const limit_case limit_cases[] = {
    {"fast_kernel_1024", nullptr, "1", 1024, 48, 4, 128},
    {"reference_kernel_512", "reference", "1", 512, 12, 4, 72},
    // Every thread's stack takes address space too.
    {"fast_kernel_1024_default_threads", nullptr, nullptr, 1024, 60, 20, 400},
};

class address_space_limit : public testing::TestWithParam<limit_case> {};

TEST_P(address_space_limit, refuses_at_once_or_gets_through_the_first_snapshot) {
  if (sanitized) GTEST_SKIP() << "the sanitized program cannot start under an address-space limit";
  const limit_case& c = GetParam();
  const std::string dir = testutil::make_temp_dir(std::string("limit-") + c.name);
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  int refused = 0, reported = 0;
  for (int mb = c.from_mb; mb <= c.to_mb && reported < 3; mb += c.step_mb) {
    const limited_run r =
        run_limited(dir, c.size, static_cast<unsigned long long>(mb), c.kernel, c.threads);
    EXPECT_NE(outcome::other, r.how) << r.detail;
    if (r.how == outcome::refused) {
      ++refused;
      EXPECT_EQ(0, reported) << "refused with a larger limit than one that ran: " << r.detail;
    }
    if (r.how == outcome::first_report) ++reported;
  }
  // The limits cross from too little to enough.
  EXPECT_GT(refused, 0);
  EXPECT_GT(reported, 0);
  unlink((dir + "/Result.dat").c_str());
}

INSTANTIATE_TEST_SUITE_P(cases, address_space_limit, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case>& param) {
                           return std::string(param.param.name);
                         });

// A small grid under a tight limit runs to its end with the usual result.
TEST(address_space_limit_small, small_grid_runs_to_the_end) {
  if (sanitized) GTEST_SKIP() << "the sanitized program cannot start under an address-space limit";
  const std::string dir = testutil::make_temp_dir("limit-small");
  write_file(dir + "/Input_Parameters.Input", "Re\r\n20\r\n");
  testutil::run_options options;
  options.dir = dir;
  options.input = "8\n6\n\n";
  options.unset_env = {"COMSPEC"};
  options.env = {{"CAVITY_THREADS", "1"}};
  options.address_space_limit = 64ull << 20;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(read_file(testutil::fixture_path("golden/cases/grid-8x6-re20/Result.dat.expected")),
            read_file(dir + "/Result.dat"));
}

}  // namespace
