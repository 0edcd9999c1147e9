// The corrected quotient against the true division on a large random sample
// of its whole range, on one thread: dividends built next to midpoints
// (where a wrong correction shows), dividends uniform over the binades, and
// divisors near those a run uses. Usage: corrected_quotient_sweep [millions]
// (default 1200). Exits 1 on any difference in bits or in the trapped flags.
#include <bit>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "lattice/corrected_quotient.hpp"
#include "quotient_cases.hpp"

namespace {

constexpr int chunk = 4096;

struct tally {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t product_misses = 0;  // cases only the correction gets right
};

// One divisor, `chunk` dividends: bits per case, flags per chunk (in the
// range neither way raises a trapped flag, outside it both divide).
void check_chunk(float tau, const double* a, tally& t) {
  volatile double vt = tau;
  const double td = vt;
  const double y = 1.0 / td;
  double got[chunk], want[chunk];
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int i = 0; i < chunk; ++i) got[i] = lattice::corrected_quotient(a[i], td, y);
  const int got_flags = std::fetestexcept(quotient_test::trapped);
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int i = 0; i < chunk; ++i) want[i] = a[i] / td;
  const int want_flags = std::fetestexcept(quotient_test::trapped);
  if (got_flags != want_flags) {
    ++t.mismatches;
    std::printf("flags differ for tau %a: %d, division %d\n", static_cast<double>(tau),
                got_flags, want_flags);
  }
  for (int i = 0; i < chunk; ++i) {
    const std::uint64_t w = std::bit_cast<std::uint64_t>(want[i]);
    if (std::bit_cast<std::uint64_t>(got[i]) != w) {
      if (++t.mismatches <= 20)
        std::printf("mismatch: %a / %a gives %a, division %a\n", a[i], static_cast<double>(tau),
                    got[i], want[i]);
    }
    if (std::bit_cast<std::uint64_t>(a[i] * y) != w) ++t.product_misses;
  }
  t.checked += chunk;
}

}  // namespace

int main(int argc, char** argv) {
  const double millions = argc > 1 ? std::atof(argv[1]) : 1200.0;
  const std::uint64_t chunks = static_cast<std::uint64_t>(millions * 1e6 / chunk / 3) + 1;
  std::printf("corrected quotient sweep: %llu x 3 x %d quotients\n",
              static_cast<unsigned long long>(chunks), chunk);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  std::mt19937_64 gen(20270103);
  std::uniform_int_distribution<int> binade(-1020, 1021);
  std::uniform_int_distribution<std::uint64_t> dividend_bits(0x0820000000000000ull,
                                                             0x77F0000000000000ull);
  // Divisors as a run makes them, 3 (m 0.1 / Re) + 0.5: 0.5 to a few.
  std::uniform_real_distribution<float> run_divisor(0.5f, 4.0f);
  tally near, uniform, run_like;
  double a[chunk];
  for (std::uint64_t c = 0; c < chunks; ++c) {
    float tau = quotient_test::random_divisor(gen);
    for (double& x : a) x = quotient_test::near_midpoint_dividend(tau, binade(gen), gen);
    check_chunk(tau, a, near);

    tau = quotient_test::random_divisor(gen);
    for (double& x : a) {
      x = std::bit_cast<double>(dividend_bits(gen));
      if (gen() & 1) x = -x;
    }
    check_chunk(tau, a, uniform);

    tau = run_divisor(gen);
    for (double& x : a) x = quotient_test::near_midpoint_dividend(tau, binade(gen) / 8, gen);
    check_chunk(tau, a, run_like);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const struct {
    const char* name;
    const tally& t;
  } rows[] = {{"next to midpoints", near}, {"uniform", uniform}, {"run-like divisors", run_like}};
  std::uint64_t mismatches = 0;
  for (const auto& r : rows) {
    std::printf("%-18s %12llu checked, %10llu only by the correction, %llu mismatches\n", r.name,
                static_cast<unsigned long long>(r.t.checked),
                static_cast<unsigned long long>(r.t.product_misses),
                static_cast<unsigned long long>(r.t.mismatches));
    mismatches += r.t.mismatches;
  }
  std::printf("%.1f s\n", seconds);
  // A sample that never needed the correction would prove nothing.
  if (near.product_misses == 0 || run_like.product_misses == 0) {
    std::printf("no case needed the correction\n");
    return 1;
  }
  return mismatches == 0 ? 0 : 1;
}
