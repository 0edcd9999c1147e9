// Nanoseconds per real item text (textio::format_real), on one core, for
// three mixes of values. Prints figures only; it checks nothing.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "textio/real_form.hpp"

namespace {

double ns_per_call(const std::vector<float>& values, std::uint64_t& sink) {
  char buffer[64];
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sum = 0;
    for (const float v : values) {
      const std::size_t n = textio::format_real(v, buffer);
      sum += n + static_cast<unsigned char>(buffer[n - 1]);
    }
    const auto stop = std::chrono::steady_clock::now();
    sink += sum;
    best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() /
                              static_cast<double>(values.size()));
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::size_t count = 1 << 20;
  std::mt19937 random(12345);
  std::vector<float> any, field, fixed;
  while (any.size() < count) {
    const auto bits = static_cast<std::uint32_t>(random());
    if (((bits >> 23) & 0xFF) != 0xFF) any.push_back(std::bit_cast<float>(bits));
  }
  // What a result file holds: coordinates and velocities near [0, 1],
  // stream function values down to 1e-8.
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> decade(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    float v = unit(random);
    for (int d = decade(random); d > 0; --d) v /= 10.0f;
    field.push_back(v);
  }
  std::uniform_real_distribution<float> big(1.0f, 9999999.0f);
  for (std::size_t i = 0; i < count; ++i) fixed.push_back(big(random));

  std::uint64_t sink = 0;
  std::printf("format_real, ns per call (best of 7 passes over %zu values):\n", count);
  std::printf("  result-file mix (|v| 1e-9..1): %6.2f\n", ns_per_call(field, sink));
  std::printf("  fixed form (1..1e7):           %6.2f\n", ns_per_call(fixed, sink));
  std::printf("  all finite bit patterns:       %6.2f\n", ns_per_call(any, sink));
  std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
