#include "run/history.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "textio/error.hpp"

namespace run {

namespace {

// Large enough that a step costs no system call between two reports.
constexpr std::size_t buffer_bytes = 1 << 16;

[[noreturn]] void cannot_write(const history_file& history, int error) {
  const std::string message = "cavity: CAVITY_HISTORY: cannot write \"" + history.name + "\" (" +
                              std::strerror(error) + ")";
  textio::fatal_usage(message.c_str());
}

}  // namespace

void open_history(history_file& history, const std::string& name) {
  if (name.empty()) return;
  history.name = name;
  // Binary: the same bytes, LF line ends, on every platform.
  history.file = std::fopen(name.c_str(), "wb");
  if (history.file == nullptr) cannot_write(history, errno);
  std::setvbuf(history.file, nullptr, _IOFBF, buffer_bytes);
  history.start = std::chrono::steady_clock::now();
}

void write_history_header(history_file& history, float tolerance, const char* isa, int threads) {
  if (history.file == nullptr) return;
  char bound[32];
  const std::size_t length =
      static_cast<std::size_t>(std::to_chars(bound, bound + sizeof bound, tolerance).ptr - bound);
  const std::string lines = "# tolerance=" + std::string(bound, length) + " isa=" + isa +
                            " threads=" + std::to_string(threads) + "\nstep,residual,seconds\n";
  if (std::fputs(lines.c_str(), history.file) < 0) cannot_write(history, errno);
}

void start_history_clock(history_file& history) {
  history.start = std::chrono::steady_clock::now();
}

void record_history(history_file& history, std::int32_t step, float residual) {
  if (history.file == nullptr) return;
  char line[96];
  char* at = std::to_chars(line, line + 16, step).ptr;
  *at++ = ',';
  at = std::to_chars(at, at + 32, residual).ptr;
  *at++ = ',';
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - history.start;
  at = std::to_chars(at, at + 32, seconds.count(), std::chars_format::fixed, 6).ptr;
  *at++ = '\n';
  if (std::fwrite(line, 1, static_cast<std::size_t>(at - line), history.file) !=
      static_cast<std::size_t>(at - line))
    cannot_write(history, errno);
}

void flush_history(history_file& history) {
  if (history.file != nullptr && std::fflush(history.file) != 0) cannot_write(history, errno);
}

void close_history(history_file& history) {
  if (history.file == nullptr) return;
  flush_history(history);
  if (std::fclose(history.file) != 0) {
    history.file = nullptr;
    cannot_write(history, errno);
  }
  history.file = nullptr;
}

}  // namespace run
