// Every finite float's real item text against the exact reference (printf's
// exact digits, rounded on the digit string). Usage: real_form_sweep [threads]
// (default: the machine's cores, at most 8). Exits 1 on any mismatch.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "textio/real_form.hpp"
#include "util/exact_real_text.hpp"

namespace {

// Worker threads claim blocks of bit patterns from a shared counter, format each finite float and
// compare the text with one built from its exact decimal expansion. Results gather in atomic
// counters, while a separate thread reports progress until the last block is claimed. The totals
// and the exit status are read only after every thread has been joined.
constexpr std::uint64_t all_patterns = 1ull << 32;
constexpr std::uint64_t chunk = 1ull << 16;

std::atomic<std::uint64_t> next_chunk{0};
std::atomic<std::uint64_t> checked{0};
std::atomic<std::uint64_t> mismatches{0};
// Floats for which the 17-digit step changes the seven digits.
std::atomic<std::uint64_t> seventeen_digit_cases{0};
// Keeps report lines from workers and the progress thread apart; the counters are atomic and don't
// need it.
std::mutex report_lock;

void check_range(std::uint64_t begin, std::uint64_t end) {
  std::uint64_t local_checked = 0;
  // The counter must be 64-bit: the last range ends at 2^32, which a 32-bit value would wrap past
  // without ever reaching.
  for (std::uint64_t b = begin; b < end; ++b) {
    const auto bits = static_cast<std::uint32_t>(b);
    if (((bits >> 23) & 0xFF) == 0xFF) continue;  // infinities and NaNs
    const float v = std::bit_cast<float>(bits);
    char buffer[64];
    const std::string got(buffer, textio::format_real(v, buffer));
    std::string want = "0.000000E+00";
    // Masking off the sign bit gives both zeros the same unsigned text.
    if ((bits & 0x7FFFFFFF) != 0) {
      const testutil::decimal_expansion x = testutil::exact_expansion(v);
      // Rounding twice can differ from rounding once: 1234567 4999999999 5 becomes 1234567
      // 5000000000 at 17 digits, then 1234568, while direct rounding gives 1234567.
      const auto seven = testutil::round_half_up(testutil::round_half_up(x, 17), 7);
      const auto direct = testutil::round_half_up(x, 7);
      if (seven.digits != direct.digits || seven.exponent != direct.exponent) {
        seventeen_digit_cases.fetch_add(1);
        std::lock_guard<std::mutex> guard(report_lock);
        std::printf("17-digit step matters: 0x%08X\n", bits);
      }
      // The exponent from before rounding goes in too, since a carry may have raised the one in
      // seven.
      want = testutil::layout_real(seven, x.exponent);
    }
    ++local_checked;
    if (got != want) {
      // fetch_add returns the old value, so each mismatch gets its own number and only the first
      // 20 are printed.
      const std::uint64_t n = mismatches.fetch_add(1) + 1;
      if (n <= 20) {
        std::lock_guard<std::mutex> guard(report_lock);
        std::printf("mismatch 0x%08X: %s, expected %s\n", bits, got.c_str(), want.c_str());
      }
    }
  }
  checked.fetch_add(local_checked);
}

void worker() {
  for (;;) {
    // Each call yields a distinct block; the counter ends beyond all_patterns, as every worker
    // adds once more before stopping.
    const std::uint64_t begin = next_chunk.fetch_add(chunk);
    if (begin >= all_patterns) return;
    check_range(begin, std::min(begin + chunk, all_patterns));
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  // Non-numeric text parses as 0 and becomes one thread; the cap of 8 doesn't apply here.
  if (argc > 1) threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  std::printf("real form sweep: all 2^32 bit patterns on %u threads\n", threads);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);

  std::thread progress([&] {
    for (;;) {
      // Reports come about every 30 s (300 waits of 100 ms), yet the end is noticed within roughly
      // one wait.
      for (int i = 0; i < 300 && next_chunk.load() < all_patterns; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (next_chunk.load() >= all_patterns) return;
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard<std::mutex> guard(report_lock);
      // The percentage counts claimed blocks, including those still being checked.
      std::printf("  %5.1f%% after %.0f s, %llu mismatches\n",
                  100.0 * static_cast<double>(next_chunk.load()) / static_cast<double>(all_patterns),
                  seconds, static_cast<unsigned long long>(mismatches.load()));
      std::fflush(stdout);
    }
  });
  for (std::thread& t : pool) t.join();
  progress.join();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("17-digit step changed the result of %llu floats\n",
              static_cast<unsigned long long>(seventeen_digit_cases.load()));
  std::printf("real form sweep: %llu checked, %llu mismatches (%.0f s)\n",
              static_cast<unsigned long long>(checked.load()),
              static_cast<unsigned long long>(mismatches.load()), seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
