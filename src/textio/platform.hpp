// The few services of the operating system that the program uses, behind one
// small interface: one implementation per platform (platform_posix.cpp,
// platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Standard streams, numbered as the C runtime numbers them.
constexpr int std_in = 0;
constexpr int std_out = 1;
constexpr int std_err = 2;

// Whether the stream is an interactive console (a terminal).
bool is_console(int stream);

// Reads at most `size` bytes; returns the count, 0 at the end of input, -1 on error.
long read_stream(int stream, char* buffer, std::size_t size);

// Writes all bytes; false when the system refuses.
bool write_stream(int stream, const char* data, std::size_t size);

enum class io_status { ok, access_denied, not_found, too_many_open, disk_full, failed };

struct file {
  std::intptr_t handle = -1;
  bool regular = false;   // only a regular file is ever cut
  bool writable = false;  // opened read-only when writing was refused
};

// Opens an existing file or creates it empty, positioned at its start.
io_status open_or_create(const char* name, file& out);
long read_file(const file& f, char* buffer, std::size_t size);
io_status write_file(const file& f, const char* data, std::size_t size);
// Cuts the file off at its start (a no-op for what is not a regular file).
io_status cut_file(const file& f);
void close_file(file& f);

// Runs one command line through the command interpreter and waits for it.
void run_command(const char* line);

// Kinds of trapped floating-point faults.
enum class fp_fault { invalid, divide_by_zero, overflow };

// Round to nearest, traps for invalid, divide by zero and overflow; a trap
// calls textio::fatal_math with its kind. Must be called on every thread
// that does arithmetic of the run. The first call finds out whether the
// traps take: trapping is optional on some processors (most ARM cores and
// emulators ignore the enable bits), and where they do not take, the faults
// are found from the exception flags instead (textio/fp_flags.hpp).
void enable_fp_traps();

// Whether the first enable_fp_traps() found that the traps do not take, so
// that faults must be found from the flags; false before that call. For
// tests, CAVITY_NO_FP_TRAPS=1 in the environment at that call makes it true
// on any machine, so that the flag checks run where the traps would work.
bool fp_traps_missing();

// Whether the exception flag of the kind is raised on the calling thread.
bool fp_flag_raised(fp_fault kind);

// Whether any of the three kinds' flags is raised on the calling thread.
bool fp_any_flag_raised();

// Lowers every exception flag of the calling thread.
void clear_fp_flags();

// The machine's memory in bytes: fields larger than it cannot be held, and
// asking for them would only get the process killed when it touches them.
std::uint64_t physical_memory();

// Ends the process at once with the status; no destructors run.
[[noreturn]] void exit_process(int status);

}  // namespace platform
