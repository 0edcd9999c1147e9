// What the parts of the POSIX platform layer (src/platform/posix/*.cpp)
// share among themselves; not for the rest of the program, which has
// platform.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.hpp"

namespace platform::posix {

// What the system's refusal (an errno value) means for the program (streams.cpp).
io_status status_of(int error);

// Files (files.cpp). An open descriptor as a file of the layer; folders are refused.
io_status adopt(int fd, bool writable, file& out);
// The folder a path names its file in ("." for a bare name), and the file's own name.
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);
bool is_link(const char* name);
// Whether the file `st` at the end of a chain of links (`target`) is
// another user's pipe in a sticky folder every user may write (or, with
// `regular_too`, their regular file there): owned by neither this user nor
// the folder's owner.
bool another_users_at(const std::string& target, const struct stat& st, bool regular_too);
// Whether the open descriptor is a regular file; the pipe's non-blocking
// opening undone for it.
bool regular_descriptor(int fd, struct stat& st);

// Whether the name still leads to the open file (side_files.cpp).
bool names_file(int fd, const std::string& name);

// The names a stop signal removes before the process ends: the side file of
// a snapshot and that of a checkpoint being written, and the lock file
// held. `set` is false while a name changes (stop_signals.cpp).
struct noted_name {
  char path[4096];
  std::atomic<bool> set{false};
};
extern noted_name snapshot_side, checkpoint_side, held_lock;
void note_name(noted_name& slot, const std::string& name);
// The name is no longer one to remove (it took its target's place, or is gone).
void forget_name(const std::string& name);
// A side file found gone while a stop signal ends the process was removed
// for that end: the calling thread waits for it to come.
void wait_if_ending();
// Around the making of a named file a stop signal removes: an end that
// begins meanwhile waits until the file exists, so that it removes it too;
// one that has begun keeps the file from being made (the caller waits for
// the end).
void begin_making_noted_file();
void end_making_noted_file();
// An interrupt, a termination or a hang-up removes the noted names before
// the process ends; a signal that was ignored at the start stays ignored.
void install_stop_handlers();
// The side file of a snapshot being written, for the stop signals.
void note_side_file(const std::string& side);
// A write of a file or a stream got somewhere: what the watch on a noted
// stop signal looks at to tell a slow run from one held up for good.
void note_write();
// A side file that could not be removed (`error` the system's reason):
// named on standard error when the process ends (exit_process).
void note_left_behind(const std::string& name, int error);

// The number after `key` in a file of "key value" lines (/proc/meminfo,
// memory.stat), or of the whole file when `key` is null (cgroups.cpp).
bool read_number(const std::string& path, const char* key, std::uint64_t& value);
// The process's control groups, from /proc/self/cgroup: the unified (v2)
// group and the v1 group of one controller; false when the file is missing.
struct cgroup_groups {
  std::string unified, v1;
  bool has_unified = false, has_v1 = false;
};
bool read_cgroup_groups(const char* controller, cgroup_groups& groups);

}  // namespace platform::posix
