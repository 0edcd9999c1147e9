// The few services of the operating system that the program uses, behind one
// small interface: one implementation per platform, split by concept
// (src/platform/posix/*.cpp, src/platform/windows/*.cpp: streams, files, side
// files, lock files, stop signals, the pause's command, floating-point traps,
// control groups, memory, processors, threads).
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Standard streams, numbered as the C runtime numbers them.
constexpr int std_in = 0;
constexpr int std_out = 1;
constexpr int std_err = 2;

// To be called first at start: a standard stream that the process was
// started without is held by a stand-in that fails every read or write as
// the missing stream would, so that no file opened later takes its place
// (a report must never land in the parameter file or the result file).
void guard_standard_streams();

// Whether the stream is an interactive console (a terminal).
bool is_console(int stream);

// Reads at most `size` bytes; returns the count, 0 at the end of input, -1 on error.
long read_stream(int stream, char* buffer, std::size_t size);

enum class io_status {
  ok,
  access_denied,
  not_found,
  too_many_open,
  disk_full,
  link_loop,
  failed,
  // A symbolic link on the way that another user planted in a sticky folder
  // every user may write (the rule of resolve_name): not followed.
  planted_link,
  // A pipe, a device or a folder where only a regular file will do.
  not_regular,
  // A file to be read back that belongs to neither this user nor the owner of
  // the sticky, world-writable folder it lies in: no run of this user wrote it.
  foreign_file,
  // The folder of a file being put in place was removed meanwhile.
  folder_gone,
  // The new content written beside a file was removed before it took its place.
  side_gone,
  // Held by another process (hold_lock).
  in_use,
};

// Writes all bytes; what the system said when it refused.
io_status write_stream(int stream, const char* data, std::size_t size);

struct file {
  std::intptr_t handle = -1;
  bool regular = false;   // only a regular file is ever cut
  bool writable = false;  // opened read-only when writing was refused
  bool full = false;      // no room for the content announced: every write is refused
  // A whole new content written beside the file: `side` is written, and
  // replace_file renames it onto `target`. Both empty when writing in place.
  std::string side;
  std::string target;
  bool target_existed = false;
  std::uint64_t reserved = 0;  // bytes of room taken for the side file
};

// The one rule for every name the program opens, reads back or writes beside
// (the parameter file, "Result.dat" and its side files, the residual history,
// the checkpoint, its side file and its lock): in a sticky folder that every
// user may write (such as /tmp), a symbolic link owned by neither this user
// nor the folder's owner is not followed (planted_link), as where the system
// itself protects such links (fs.protected_symlinks). `target` is where the
// name leads: the name itself, or the end of its chain of links (a link's
// text read from its own folder), missing or not; a link of the system's own
// that names no path (/proc/self/fd/1 of a pipe) ends the chain. link_loop
// for a loop. On Windows the name itself.
io_status resolve_name(const char* name, std::string& target);

// Opens an existing file or creates it empty, positioned at its start. A
// pipe is opened for reading alone, so that its writer's end is seen. Links
// are followed by the rule of resolve_name: a planted one is refused
// (planted_link), as access denied is.
io_status open_or_create(const char* name, file& out);
long read_file(const file& f, char* buffer, std::size_t size);
io_status write_file(const file& f, const char* data, std::size_t size);
// Cuts the file off at its start (a no-op for what is not a regular file).
io_status cut_file(const file& f);
// Closes the file; a side file is removed, leaving its target as it was.
void close_file(file& f);

// Opens the named file for a whole new content of `size` bytes, so that a
// reader or a killed process only ever sees the old content or the new one:
// a regular file (or a missing one) is written as a side file in the folder
// of the file, or of a symbolic link's target, which replace_file puts in
// its place. Each opening makes a side file of its own under a name no
// other run uses, with the file's mode from its creation, and holds it
// locked until the replacement, so that runs side by side in one folder
// never touch each other's; side files that no live run holds (a killed
// run's) are removed, and an interrupt or a termination removes the one
// being written before the process ends the default way. Links are
// followed as open_or_create follows them. Where that cannot work or is not wanted (no room for two
// contents, a folder where nothing can be created; a read-only, hard-linked,
// another user's or non-regular file, or one mounted on its name) the file
// is opened as open_or_create opens it and written in place; with no room
// either way, `full` is set and the first write reports a full disk, the
// file left as it was. On Windows every file is written in place.
io_status open_for_rewrite(const char* name, std::uint64_t size, file& out);
// Closes the file; a side file replaces its target when `written` (or when
// the target did not exist, which an opening creates) and is removed
// otherwise. On failure the side file is removed and the target kept.
io_status replace_file(file& f, bool written);

// Files that must survive a crash of the machine: `side` is created empty
// (a stale one replaced, a link there not followed) and written; then
// commit_file puts it on the disk, renames it over `target` and puts the
// folder's new entry on the disk too. On failure the side file is removed
// and the target kept. An interrupt or a termination while it is written
// removes it (see the stop signals below).
io_status create_file(const char* side, file& out);
io_status commit_file(file& f, const char* target);

// Opens an existing file to read back what a run wrote, for reading only,
// by the rule of resolve_name: not_found when there is none; not_regular,
// without waiting on it, for a pipe, a device or a folder; foreign_file for
// a file in a sticky folder that every user may write that belongs to
// neither this user nor the folder's owner (on Windows: never).
io_status open_existing(const char* name, file& out);

// Looks at a name the run will open, without opening, creating or cutting
// anything, so that a run refused for it has touched nothing: planted_link
// by the rule of resolve_name; foreign_file for a pipe at the end of its
// links that belongs to neither this user nor the owner of the sticky folder
// every user may write that it lies in (the run would wait on it, or write
// for that user: the kernel's protected_fifos refuses it where that is on),
// and, for a `whole_file` that the run writes from its start, for another
// user's regular file there too (protected_regular), and not_regular for a
// pipe, a device or a folder. ok for a missing name and for everything else.
// open_or_create, open_for_rewrite and create_stream keep the same rule when
// they open (on Windows: never refused).
io_status look_at_name(const char* name, bool whole_file);

// Creates the file, or cuts an existing one to nothing, for a content
// written from its start through a C stream (binary): links followed by the
// rule of resolve_name; a pipe, a device or a folder is refused
// (not_regular) without waiting on it and untouched. Null on failure, with
// `status` saying why (and errno set where the system refused).
std::FILE* create_stream(const char* name, io_status& status);

// Holds the lock file `name` (created when missing; by the rule of
// resolve_name, a regular file only) for this process until release_lock or
// the end of the process, so that one process at a time uses what it
// stands for: in_use, with the holder's process id in `holder` (0 when
// unknown), where another process holds it. The file is removed when it is
// let go and when the process ends (on POSIX systems by exit_process or a
// stop signal; a killed process leaves it, unheld, for the next to take).
io_status hold_lock(const char* name, file& out, long& holder);
void release_lock(file& f);
// The size of an open file in bytes.
std::uint64_t file_size(const file& f);
// Removes the name, when there is one.
void remove_file(const char* name);

// The stop signals: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the closing of the console). Each ends the process the
// default way, after removing the side file being written (open_for_rewrite,
// create_file) and the lock file held; a signal ignored when the process
// started stays ignored. While deferred, the first one is only noted, for
// the program to end itself when it is ready (stop_signal, then
// end_by_stop_signal); a second one ends the process at once, as above.
void defer_stop_signals(bool deferred);
// The stop signal noted while deferred, 0 for none.
int stop_signal();
// Ends the process as the noted stop signal ends it, side and lock files
// removed first.
[[noreturn]] void end_by_stop_signal();
// The noted stop signal, taken by the program to end itself now: the watch
// below stands down, since the program no longer waits on anything but its
// own last writes. 0 for none.
int take_stop_signal();
// While deferred, a noted stop signal that the program has not taken ends
// the process once the process is held up for about a second (no write got
// anywhere, no thread ran or waited for a processor: it waits on a pipe that
// nobody reads, a disk that does not answer; ten seconds while a checkpoint
// is written, create_file to commit_file), the way the signal ends it, side
// and lock files removed, after writing this line on standard error: what
// the run leaves (at most 510 bytes, a line end added; empty: none). On
// Windows there is no such watch: a second event ends a held-up run.
void set_stop_line(const std::string& line);

// Runs one command line through the command interpreter and waits for it.
void run_command(const char* line);

// Kinds of trapped floating-point faults.
enum class fp_fault { invalid, divide_by_zero, overflow };

// Round to nearest, traps for invalid, divide by zero and overflow; a trap
// ends in report_fault with its kind (fp_flags.hpp). Must be called on every
// thread that does arithmetic of the run, the first through start_fp_traps.
// The first call finds out whether the traps take: trapping is optional on
// some processors (most ARM cores and emulators ignore the enable bits), and
// where they do not take, the faults are found from the exception flags
// instead (platform/fp_flags.hpp).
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

// The memory in bytes this process can still get: the least of the free
// memory the system reports, the room under a memory cgroup limit and the
// room under the address-space and data limits. Asking for more would get
// the process killed when it touches the memory, or refused half-way.
std::uint64_t available_memory();

// Whether the named file (through a link), or the folder it would be made
// in, lies on a file system that keeps its files in memory (tmpfs, ramfs):
// a snapshot written there takes memory as the fields do.
bool memory_backed(const char* name);

// How many processors the process may run on: those of its affinity mask
// (taskset, a container's cpuset), and no more than a CPU quota of its
// control group allows, rounded up; at least 1.
int usable_processors();

// How many tasks of other processes are running on a processor or waiting
// for one right now (the kernel's count of runnable tasks, less this
// process's own threads); 0 where that is not known.
int other_running_tasks();

// The system's own sleep on a word: sleeps while `word` holds `value`, and
// may return early. wake_all wakes every thread asleep on the word. The
// system compares the word as it puts a thread to sleep, so a change made
// before wake_all is never slept through.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value);
void wake_all(std::atomic<std::uint32_t>& word);

// Starts a thread that runs body(argument) until the process ends, with the
// stack of thread_stack_bytes, so that what startable_threads found holds for
// it; false where the system would not start it.
bool start_detached_thread(void (*body)(int), int argument);

// The stack size in bytes of each thread the OpenMP runtime starts:
// OMP_STACKSIZE or GOMP_STACKSIZE as the runtime reads them, else the
// system's default for a new thread.
std::uint64_t thread_stack_bytes();

// How many threads' stacks fit in a quarter of the address space the
// process may use (ulimit -v); a large number where there is no limit.
int threads_within_address_limit();

// Whether the process runs under an address-space limit (ulimit -v).
bool address_space_limited();

// How many of `wanted` threads, counting the caller, the system lets the
// process hold at once with the OpenMP runtime's stack size (a process
// limit, an address-space limit, a stack too large for memory): at least 1.
// The runtime ends the process when it cannot start a thread, so its team
// is sized by this before it is ever asked for.
int startable_threads(int wanted);

// Lowers the calling thread's scheduling priority to the least the system
// gives: it then runs on what other threads of the process leave idle.
void lower_thread_priority();

// Ends the process at once with the status; no destructors run. A held lock
// file is removed first, and a side file that could not be removed when it
// was let go is named on standard error, one line each.
[[noreturn]] void exit_process(int status);

}  // namespace platform
