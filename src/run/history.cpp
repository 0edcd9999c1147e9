#include "run/history.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/platform.hpp"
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

// Why the file could not be made: what the rule of the platform refused, or
// what the system said.
[[noreturn]] void cannot_open(const history_file& history, platform::io_status status,
                              int error) {
  if (status == platform::io_status::planted_link) {
    const std::string message = "cavity: CAVITY_HISTORY: \"" + history.name +
                                "\" is a symbolic link that another user made in a folder every "
                                "user may write: it is not followed";
    textio::fatal_usage(message.c_str());
  }
  if (status == platform::io_status::foreign_file) {
    const std::string message = "cavity: CAVITY_HISTORY: \"" + history.name +
                                "\" belongs to another user, in a folder every user may write: "
                                "it is neither written nor waited on";
    textio::fatal_usage(message.c_str());
  }
  if (status == platform::io_status::not_regular) {
    const std::string message = "cavity: CAVITY_HISTORY: cannot write \"" + history.name +
                                "\" (not a regular file: a pipe, a device or a folder)";
    textio::fatal_usage(message.c_str());
  }
  cannot_write(history, error);
}

}  // namespace

void check_history(const std::string& name) {
  if (name.empty()) return;
  history_file named;
  named.name = name;
  const platform::io_status status = platform::look_at_name(name.c_str(), true);
  if (status != platform::io_status::ok)
    cannot_open(named, status, status == platform::io_status::link_loop ? ELOOP : EACCES);
}

void open_history(history_file& history, const std::string& name) {
  if (name.empty()) return;
  history.name = name;
  // Binary: the same bytes, LF line ends, on every platform. Links are
  // followed as for every file of the run, and only to a regular file.
  platform::io_status status = platform::io_status::ok;
  history.file = platform::create_stream(name.c_str(), status);
  if (history.file == nullptr) cannot_open(history, status, errno);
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
